// An attacker (one unprivileged uid) prepares the shared temporary folder or a shared folder the
// victim (another uid) was told to use; the victim then copies textures. Whatever was planted, the victim's
// own files stay as they were, no copy is readable by the attacker, and the copies keep working. Needs root
// to take both uids.

#include "Unprivileged.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Both ids are used as plain numbers, for chown and for setpriv, so no account with these ids has
// to exist. RunAs and WriteOwned use the same number as group id too.
constexpr uid_t kVictim = 64101;
constexpr uid_t kAttacker = 64102;
const QByteArray kShellSetup = "the victim's shell setup\n";

// Gives 32 lowercase hex digits: the 128-bit XXH3 hash is first put into canonical form, whose
// byte order does not depend on the machine. The planting scripts use this name, so it has to
// agree with the name the copying program picks; otherwise the planted entries would sit beside
// the copy and those rows would test nothing.
QString ContentName(const QByteArray& bytes)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.constData(), static_cast<size_t>(bytes.size())));
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(canonical.digest), sizeof(canonical.digest)).toHex());
}

// A file that cannot be opened gives a marker text instead of an empty array, so a missing file
// fails a comparison visibly.
QByteArray ReadBytes(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool WriteOwned(const QString& strPath, const QByteArray& bytes, int nMode)
{
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    {
        return false;
    }
    // Closing flushes the buffered bytes before owner and mode change. The chmod comes last and
    // sets the exact mode, whatever the umask gave the new file.
    file.close();
    const QByteArray path = QFile::encodeName(strPath);
    return ::chown(path.constData(), kVictim, kVictim) == 0 &&
           ::chmod(path.constData(), static_cast<mode_t>(nMode)) == 0;
}
} // namespace

class TestTwoUsers final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void plantedBeforeTheCopy_data();
    void plantedBeforeTheCopy();
    void writtenFolders_data();
    void writtenFolders();

private:
    struct CRun
    {
        // Stays -1 when the program did not start, timed out or crashed, so a comparison with 0
        // fails in those cases.
        int nExit = -1;
        QString strOut;
    };
    CRun RunAs(uid_t nUid, const QString& strProgram, const QStringList& listArgs) const;
    QString Expand(QString strScript, const QString& strFolder) const;

    std::unique_ptr<QTemporaryDir> m_pBase;
    // The peer and the libraries it needs, where the other uids can run them even when the build
    // lies in a folder only root can enter.
    QTemporaryDir m_stage;
    QString m_strPeer;
    QString m_strTemp;
    QString m_strHome;
    QByteArray m_source;
};

void TestTwoUsers::initTestCase()
{
    if (::geteuid() != 0)
    {
        QSKIP("acting as two users needs root (the CI runs the suite as root)");
    }
    QVERIFY(m_stage.isValid());
    QVERIFY(mltest::StageForOtherUser(m_stage.path(), {QStringLiteral("materiallib-filepeer")}));
    m_strPeer = m_stage.filePath(QStringLiteral("materiallib-filepeer"));
}

void TestTwoUsers::init()
{
    // A skip inside init() also keeps the test function from running for that row.
    if (::geteuid() != 0)
    {
        QSKIP("acting as two users needs root (the CI runs the suite as root)");
    }
    m_pBase = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pBase->isValid());
    // QTemporaryDir creates its folder with mode 0700. Without this change neither of the two uids
    // could reach anything below it.
    QCOMPARE(::chmod(QFile::encodeName(m_pBase->path()).constData(), 0755), 0);
    m_strTemp = m_pBase->path() + QStringLiteral("/tmp");
    m_strHome = m_pBase->path() + QStringLiteral("/victim");
    QVERIFY(QDir().mkpath(m_strTemp));
    QVERIFY(QDir().mkpath(m_strHome));
    // World-writable with the sticky bit, as /tmp usually is: both uids can create entries, but
    // neither can delete or rename those of the other. Set by chmod because mkpath is subject to
    // the umask.
    QCOMPARE(::chmod(QFile::encodeName(m_strTemp).constData(), 01777), 0);
    QCOMPARE(::chown(QFile::encodeName(m_strHome).constData(), kVictim, kVictim), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_strHome).constData(), 0755), 0);
    QVERIFY(WriteOwned(m_strHome + QStringLiteral("/.bashrc"), kShellSetup, 0644));
    // Fresh random bytes, so the content name differs from row to row. They form no real picture;
    // just the suffix says png. The length 8000 is repeated in the "same-size file planted" script
    // and must change together with it.
    m_source = QByteArray(8000, Qt::Uninitialized);
    for (char& ch : m_source)
    {
        ch = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    QVERIFY(WriteOwned(m_strHome + QStringLiteral("/tex.png"), m_source, 0644));
    QVERIFY(WriteOwned(m_strHome + QStringLiteral("/private.png"), m_source, 0600));
    // WriteOwned hands the file to the victim's uid first; the chown that follows gives it to root
    // and leaves mode 0600, so the copying uid cannot open it.
    QVERIFY(WriteOwned(m_strHome + QStringLiteral("/root-only.png"), m_source, 0600));
    QCOMPARE(::chown(QFile::encodeName(m_strHome + QStringLiteral("/root-only.png")).constData(), 0, 0), 0);
}

TestTwoUsers::CRun TestTwoUsers::RunAs(uid_t nUid, const QString& strProgram,
                                       const QStringList& listArgs) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), m_strTemp);
    environment.insert(QStringLiteral("HOME"), m_strHome);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_strHome + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quillon.files=false"));
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), m_stage.path());
    process.setProcessEnvironment(environment);
    const QString strId = QString::number(nUid);
    process.start(QStringLiteral("setpriv"),
                  QStringList{QStringLiteral("--reuid=") + strId, QStringLiteral("--regid=") + strId,
                              QStringLiteral("--clear-groups"), strProgram} +
                      listArgs);
    CRun run;
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit)
    {
        run.nExit = process.exitCode();
        run.strOut = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }
    return run;
}

void TestTwoUsers::plantedBeforeTheCopy_data()
{
    // The attacker's shell script; %T the shared temporary folder, %U the victim's folder name
    // in it, %N the copy's file name (public: the content name), %H the victim's home.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("bCopied");
    // The -m option sets 0777 on both folders regardless of the umask. The folders belong to the
    // planting uid but are writable for the copying one, and the && makes a failed mkdir show in
    // the script's exit code.
    const QString strFolder = QStringLiteral("mkdir -m 0777 %T/%U %T/%U/textures && ");
    // Builds c0 to c44, where c0 points to .bashrc, c1 to c0 and so on, and leaves p at c44. The
    // link a row adds on top is the 46th. Linux gives up resolving a path after 40 links, so
    // opening it fails although the final target exists.
    const QString strChain = QStringLiteral(
        "p=%H/.bashrc; i=0; while [ $i -lt 45 ]; do ln -s $p %T/c$i; p=%T/c$i; i=$((i+1)); done; ");
    QTest::newRow("nothing planted, private source") << QString() << "project"
                                                     << "private.png" << true;
    // init() creates no .profile, so a write through this link would bring the file into being;
    // the test checks that it stays absent.
    QTest::newRow("dangling link in a folder made ahead")
        << strFolder + QStringLiteral("ln -s %H/.profile %T/%U/textures/%N") << "project"
        << "tex.png" << true;
    QTest::newRow("45-link chain in a folder made ahead")
        << strFolder + strChain + QStringLiteral("ln -s $p %T/%U/textures/%N") << "project"
        << "tex.png" << true;
    QTest::newRow("45-link chain at the old place")
        << strChain + QStringLiteral("ln -s $p %T/%N") << "project"
        << "tex.png" << true;
    // Same length as the source but other bytes: a check by size alone would take it for a
    // finished copy, and the comparison with m_source would then fail.
    QTest::newRow("same-size file planted")
        << strFolder +
               QStringLiteral("head -c 8000 /dev/urandom > %T/%U/textures/%N && chmod 0666 %T/%U/textures/%N")
        << "project"
        << "private.png" << true;
    QTest::newRow("link under a cloud texture's name")
        << strFolder + QStringLiteral("ln -s %H/.bashrc %T/%U/textures/wood.png") << "named"
        << "private.png" << true;
    QTest::newRow("link where a file is written atomically")
        << QStringLiteral("ln -s %H/.bashrc %T/fav.json") << "write" << QString() << false;
    // Root's private file: the victim cannot read it, so there is no copy and nothing half made.
    QTest::newRow("unreadable source") << QString() << "project"
                                       << "root-only.png" << false;
}

void TestTwoUsers::plantedBeforeTheCopy()
{
    QFETCH(QString, script);
    QFETCH(QString, operation);
    QFETCH(QString, source);
    QFETCH(bool, bCopied);
    const QString strUserFolder = QStringLiteral("materiallib-") + QString::number(kVictim);
    const QString strName = ContentName(m_source) + QStringLiteral(".png");
    if (!script.isEmpty())
    {
        script.replace(QStringLiteral("%T"), m_strTemp)
            .replace(QStringLiteral("%U"), strUserFolder)
            .replace(QStringLiteral("%N"), strName)
            .replace(QStringLiteral("%H"), m_strHome);
        QCOMPARE(RunAs(kAttacker, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}).nExit, 0);
    }
    const QString strPeer = m_strPeer;
    const QString strSource = m_strHome + QLatin1Char('/') + source;
    const QStringList listArgs =
        operation == QLatin1String("write")
            ? QStringList{operation, m_strTemp + QStringLiteral("/fav.json"), QStringLiteral("{}")}
        : operation == QLatin1String("named") ? QStringList{operation, strSource, QStringLiteral("wood")}
                                              : QStringList{operation, strSource};
    for (int nRound = 0; nRound < 2; ++nRound)
    {
        const CRun run = RunAs(kVictim, strPeer, listArgs);
        QCOMPARE(run.nExit, 0);
        QCOMPARE(ReadBytes(m_strHome + QStringLiteral("/.bashrc")), kShellSetup);
        QVERIFY(!QFileInfo::exists(m_strHome + QStringLiteral("/.profile")));
        if (!bCopied)
        {
            // Refused rather than written through the link; or nothing to read.
            QCOMPARE(run.strOut, QString());
            const QString strCopies = m_strHome + QStringLiteral("/.cache/materiallib/project-textures");
            QVERIFY(
                !QFileInfo::exists(strCopies) ||
                QDir(strCopies).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
            continue;
        }
        const QString strCopy = run.strOut;
        // In the victim's own cache, which the other user cannot enter, whatever was planted in
        // the shared temporary folder.
        QVERIFY2(strCopy.startsWith(m_strHome + QStringLiteral("/.cache/materiallib/project-textures/")),
                 qPrintable(strCopy));
        QCOMPARE(ReadBytes(strCopy), m_source);
        // The copy and both folders above it are the victim's and closed to everyone else.
        QString strPath = strCopy;
        for (const int nMode : {0600, 0700, 0700})
        {
            struct stat st;
            QCOMPARE(::lstat(QFile::encodeName(strPath).constData(), &st), 0);
            QCOMPARE(st.st_uid, kVictim);
            QCOMPARE(static_cast<int>(st.st_mode & 07777), nMode);
            strPath = QFileInfo(strPath).path();
        }
        QVERIFY(RunAs(kAttacker, QStringLiteral("/bin/cat"), {strCopy}).nExit != 0);
    }
}

QString TestTwoUsers::Expand(QString strScript, const QString& strFolder) const
{
    return strScript.replace(QStringLiteral("%F"), strFolder)
        .replace(QStringLiteral("%P"), QFileInfo(strFolder).path())
        .replace(QStringLiteral("%H"), m_strHome)
        .replace(QStringLiteral("%V"), QString::number(kVictim))
        .replace(QStringLiteral("%A"), QString::number(kAttacker));
}

void TestTwoUsers::writtenFolders_data()
{
    // setup: root's shell script making the folder %F in %P; attack: the other user's script;
    // operation: a favourite stored in %F, a cloud texture fetched into %F's cache, or the
    // cached library file %F's cache hands on. %H the victim's home, %V and %A the two uids.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("attack");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("bAccepted");
    const QString strOwn = QStringLiteral("mkdir -m 0755 %P && mkdir -m 0755 %F && chown %V:%V %F");
    const QString strShared = QStringLiteral("mkdir -m 0755 %P && mkdir -m 0777 %F");
    const QString strLinkTextures = QStringLiteral("ln -s %H/.config/autostart '%F/UserLib Textures'");
    const QString strLinkCache = QStringLiteral(
        "mkdir -p %F/cache/cloud/lib && ln -s %H/.config/autostart %F/cache/cloud/lib/textures");
    const QString strLibrary =
        QStringLiteral("mkdir -p %F/cache/cloud/lib && echo '{}' > %F/cache/cloud/lib/library.json");

    QTest::newRow("favourites: the user's folder") << strOwn << QString() << "favorite" << true;
    QTest::newRow("favourites: shared, texture folder a link into the home")
        << strShared << strLinkTextures << "favorite" << false;
    QTest::newRow("favourites: shared sticky, texture folder a link into the home")
        << strShared + QStringLiteral(" && chmod 1777 %F") << strLinkTextures << "favorite" << false;
    QTest::newRow("favourites: the user's, open to the group")
        << strOwn + QStringLiteral(" && chmod 0775 %F") << QString() << "favorite" << false;
    QTest::newRow("favourites: the user's, open to all")
        << strOwn + QStringLiteral(" && chmod 1777 %F") << QString() << "favorite" << false;
    QTest::newRow("favourites: the user's in a shared folder, swapped for a link")
        << strOwn + QStringLiteral(" && chmod 0777 %P")
        << QStringLiteral("mv %F %F.old && ln -s %H/.config/autostart %F") << "favorite" << false;
    QTest::newRow("favourites: texture folder another user's")
        << strOwn +
               QStringLiteral(" && mkdir -m 0755 '%F/UserLib Textures' && chown %A:%A '%F/UserLib Textures'")
        << QString() << "favorite" << false;
    QTest::newRow("cache: the user's local folder") << strOwn << QString() << "fetch" << true;
    QTest::newRow("cache: shared local folder, textures a link into the home")
        << strShared << strLinkCache << "fetch" << false;
    QTest::newRow("cache: shared sticky local folder, cache a link into the home")
        << strShared + QStringLiteral(" && chmod 1777 %F")
        << QStringLiteral("ln -s %H/.config/autostart %F/cache") << "fetch" << false;
    QTest::newRow("cache: the user's own library file")
        << strOwn + QStringLiteral(" && ") + strLibrary + QStringLiteral(" && chown -R %V:%V %F/cache")
        << QString() << "cached" << true;
    QTest::newRow("cache: library file of another user in a shared folder")
        << strShared << strLibrary << "cached" << false;
    QTest::newRow("cache: library file of another user in the user's folder")
        << strOwn + QStringLiteral(" && ") + strLibrary +
               QStringLiteral(" && chown -R %V:%V %F/cache && chown %A:%A %F/cache/cloud/lib/library.json")
        << QString() << "cached" << false;
}

void TestTwoUsers::writtenFolders()
{
    QFETCH(QString, setup);
    QFETCH(QString, attack);
    QFETCH(QString, operation);
    QFETCH(bool, bAccepted);
    const QString strFolder = m_pBase->path() + QStringLiteral("/place/folder");
    const QString strAutostart = m_strHome + QStringLiteral("/.config/autostart");
    QVERIFY(QDir().mkpath(strAutostart));
    for (const QString& strPath : {m_strHome + QStringLiteral("/.config"), strAutostart})
    {
        QCOMPARE(::chown(QFile::encodeName(strPath).constData(), kVictim, kVictim), 0);
    }
    QCOMPARE(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), Expand(setup, strFolder)}),
             0);
    if (!attack.isEmpty())
    {
        QCOMPARE(
            RunAs(kAttacker, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), Expand(attack, strFolder)})
                .nExit,
            0);
    }
    const QString strPeer = m_strPeer;
    const QByteArray served = "[Desktop Entry]\nExec=sh -c 'echo owned'\n";
    QProcess server;
    QStringList listArgs;
    if (operation == QLatin1String("favorite"))
    {
        listArgs = QStringList{operation, strFolder, m_strHome + QStringLiteral("/tex.png")};
    }
    else if (operation == QLatin1String("fetch"))
    {
        // The other user's server: whatever is asked, it sends a desktop entry.
        const QString strBody = m_pBase->path() + QStringLiteral("/served");
        QFile body(strBody);
        QVERIFY(body.open(QIODevice::WriteOnly) && body.write(served) == served.size());
        body.close();
        const QString strId = QString::number(kAttacker);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), m_stage.path());
        server.setProcessEnvironment(environment);
        server.start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=") + strId, QStringLiteral("--regid=") + strId,
                      QStringLiteral("--clear-groups"), strPeer, QStringLiteral("serve"), strBody});
        QVERIFY(server.waitForReadyRead(30000));
        const QString strPort = QString::fromLatin1(server.readLine()).trimmed();
        listArgs = QStringList{operation, strFolder,
                               QStringLiteral("http://127.0.0.1:") + strPort + QLatin1Char('/'),
                               QStringLiteral("lib"), QStringLiteral("evil.desktop")};
    }
    else
    {
        listArgs = QStringList{operation, strFolder, QStringLiteral("lib")};
    }
    const CRun run = RunAs(kVictim, strPeer, listArgs);
    server.kill();
    server.waitForFinished();
    QCOMPARE(run.nExit, 0);
    QCOMPARE(ReadBytes(m_strHome + QStringLiteral("/.bashrc")), kShellSetup);
    QCOMPARE(QDir(strAutostart).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    if (!bAccepted)
    {
        QCOMPARE(run.strOut, QString());
        QVERIFY(!QFileInfo::exists(strFolder + QStringLiteral("/f.json")));
        return;
    }
    QVERIFY2(run.strOut.startsWith(strFolder + QLatin1Char('/')), qPrintable(run.strOut));
    if (operation == QLatin1String("fetch"))
    {
        QCOMPARE(ReadBytes(run.strOut), served);
    }
    else if (operation == QLatin1String("favorite"))
    {
        QCOMPARE(ReadBytes(run.strOut), m_source);
        QCOMPARE(ReadBytes(strFolder + QStringLiteral("/f.json")), QByteArray("{}"));
    }
}

QTEST_GUILESS_MAIN(TestTwoUsers)
#include "TestTwoUsers.moc"
