// Another user (one unprivileged uid) attacks the copy-data sockets of a victim (another uid)
// that runs the real dialog with the fake view. Whatever the attacker does, the victim's
// folder stays private, nothing of the victim's reaches the attacker, the victim's memory
// stays bounded, and the dialog still answers the view. Needs root to take both uids.

#include "Unprivileged.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Who runs the attacker: another user, the same with the right to pass folders of others
// (as if the owner-only folder were no obstacle), or the victim's user in a process that is
// not the view.
enum class EAttacker
{
    Stranger,
    StrangerPassingFolders,
    SameUser
};

// One process as one user, talked with line by line.
class CPeer
{
public:
    CPeer() { m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel); }
    ~CPeer() { Stop(); }

    void Start(uid_t nUid, bool bPassFolders, const QString& strProgram, const QStringList& listArgs,
               const QProcessEnvironment& environment)
    {
        QStringList listSetpriv{QStringLiteral("--reuid=%1").arg(nUid),
                                QStringLiteral("--regid=%1").arg(nUid), QStringLiteral("--clear-groups")};
        if (bPassFolders)
            listSetpriv << QStringLiteral("--inh-caps=+dac_override")
                        << QStringLiteral("--ambient-caps=+dac_override");
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(QStringLiteral("/"));
        m_process.start(QStringLiteral("setpriv"), listSetpriv << strProgram << listArgs);
        m_process.waitForStarted(10000);
    }
    // The next line of output, without its line end; empty when none came in time.
    QString Line(int nTimeoutMs = 30000)
    {
        QDeadlineTimer deadline(nTimeoutMs);
        while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(100);
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    QString Ask(const QByteArray& baCommand)
    {
        m_process.write(baCommand + "\n");
        return Line();
    }
    // Ends its input, then the process; its last line when it printed one.
    QString Stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return QString();
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(15000))
        {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        return QString::fromUtf8(m_process.readAllStandardOutput()).trimmed();
    }

private:
    QProcess m_process;
};

struct CEntry
{
    bool bExists = false;
    uid_t nOwner = 0;
    mode_t nMode = 0;
    ino_t nInode = 0;
    QStringList listEntries;
    bool operator==(const CEntry& other) const
    {
        return bExists == other.bExists && nOwner == other.nOwner && nMode == other.nMode &&
               nInode == other.nInode && listEntries == other.listEntries;
    }
};

CEntry EntryAt(const QString& strPath)
{
    CEntry entry;
    struct stat status
    {
    };
    entry.bExists = ::lstat(QFile::encodeName(strPath).constData(), &status) == 0;
    entry.nOwner = status.st_uid;
    entry.nMode = status.st_mode;
    entry.nInode = status.st_ino;
    if (entry.bExists && S_ISDIR(status.st_mode))
        entry.listEntries =
            QDir(strPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return entry;
}
} // namespace

class TestSocketAttacks final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void plantedSocketFolder_data();
    void plantedSocketFolder();
    void squatterOnViewSocket_data();
    void squatterOnViewSocket();
    void idleConnections_data();
    void idleConnections();
    void slowLargeFrames_data();
    void slowLargeFrames();

private:
    // Starts the victim; without a runtime folder it falls back to /tmp/materiallib-<uid>.
    bool StartVictim(bool bRuntimeFolder);
    void StartAttacker(CPeer& peer, EAttacker eAttacker, const QStringList& listArgs);
    QProcessEnvironment Environment() const;
    void RemoveSharedFolders();

    QString Bin(const QString& strName) const { return m_pStage->path() + QLatin1Char('/') + strName; }

    uid_t m_nVictim = 0;
    uid_t m_nAttacker = 0;
    std::unique_ptr<QTemporaryDir> m_pStage;
    std::unique_ptr<QTemporaryDir> m_pBase;
    QString m_strHome;
    QString m_strRuntime;
    QString m_strShared;
    std::unique_ptr<CPeer> m_pVictim;
    QString m_strDialogSocket;
    QString m_strViewSocket;
    QString m_strPrivate;
};

void TestSocketAttacks::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("acting as two users needs root (the CI runs the suite as root)");
    m_pStage = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/materiallib-stage-XXXXXX"));
    QVERIFY(m_pStage->isValid());
    // The build tree may sit in a folder that only its owner can enter (a clone in mktemp -d).
    QVERIFY(mltest::StageForOtherUser(m_pStage->path(), {QStringLiteral("materiallib-victimhost"),
                                                         QStringLiteral("materiallib-socketpeer"),
                                                         QStringLiteral("materiallib-fakeview")}));
    // The shared fallback folder is a fixed name in /tmp: pick users whose name no other run holds.
    for (uid_t nCandidate = 64300 + static_cast<uid_t>(::getpid() % 400) * 2;; nCandidate += 2)
    {
        const QString strShared = QStringLiteral("/tmp/materiallib-%1").arg(nCandidate);
        if (!QFileInfo::exists(strShared) && !QFileInfo(strShared).isSymLink())
        {
            m_nVictim = nCandidate;
            m_nAttacker = nCandidate + 1;
            m_strShared = strShared;
            break;
        }
    }
}

void TestSocketAttacks::init()
{
    m_pBase = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/materiallib-sockets-XXXXXX"));
    QVERIFY(m_pBase->isValid());
    QCOMPARE(::chmod(QFile::encodeName(m_pBase->path()).constData(), 0755), 0);
    m_strHome = m_pBase->path() + QStringLiteral("/victim");
    m_strRuntime = m_pBase->path() + QStringLiteral("/runtime");
    for (const QString& strFolder : {m_strHome, m_strRuntime})
    {
        QVERIFY(QDir().mkpath(strFolder));
        QCOMPARE(::chown(QFile::encodeName(strFolder).constData(), m_nVictim, m_nVictim), 0);
        QCOMPARE(::chmod(QFile::encodeName(strFolder).constData(), 0700), 0);
    }
    const QString strAttacker = m_pBase->path() + QStringLiteral("/attacker");
    QVERIFY(QDir().mkpath(strAttacker));
    QCOMPARE(::chown(QFile::encodeName(strAttacker).constData(), m_nAttacker, m_nAttacker), 0);
}

void TestSocketAttacks::cleanup()
{
    if (m_pVictim)
        m_pVictim->Stop();
    m_pVictim.reset();
    RemoveSharedFolders();
    m_pBase.reset();
}

void TestSocketAttacks::RemoveSharedFolders()
{
    const QString strName = QFileInfo(m_strShared).fileName();
    for (const QString& strEntry : QDir(QStringLiteral("/tmp"))
                                       .entryList({strName, strName + QStringLiteral("-*")},
                                                  QDir::AllEntries | QDir::System | QDir::Hidden))
    {
        const QString strPath = QStringLiteral("/tmp/") + strEntry;
        if (QFileInfo(strPath).isDir() && !QFileInfo(strPath).isSymLink())
            QDir(strPath).removeRecursively();
        else
            QFile::remove(strPath);
    }
}

QProcessEnvironment TestSocketAttacks::Environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_strHome);
    environment.insert(QStringLiteral("TMPDIR"), m_strHome);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("MATERIALLIB_LOCAL_DIR"), m_strHome + QStringLiteral("/local/"));
    environment.insert(QStringLiteral("MATERIALLIB_FAVORITES_DIR"),
                       m_strHome + QStringLiteral("/favorites/"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_strRuntime);
    // Ahead of the build tree's run path, which the other user may not enter.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), m_pStage->path());
    environment.insert(QStringLiteral("MATERIALLIB_TEST_BIN"), m_pStage->path());
    environment.remove(QStringLiteral("DISPLAY"));
    return environment;
}

bool TestSocketAttacks::StartVictim(bool bRuntimeFolder)
{
    QProcessEnvironment environment = Environment();
    if (!bRuntimeFolder)
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    m_pVictim = std::make_unique<CPeer>();
    m_pVictim->Start(m_nVictim, false, Bin(QStringLiteral("materiallib-victimhost")), {}, environment);
    const QStringList listReady = m_pVictim->Line().split(QLatin1Char(' '));
    if (listReady.size() != 4 || listReady.at(0) != QLatin1String("READY"))
    {
        qWarning() << "victim:" << listReady;
        return false;
    }
    m_strDialogSocket = listReady.at(1);
    m_strViewSocket = listReady.at(2);
    m_strPrivate = listReady.at(3) == QLatin1String("-") ? QString() : listReady.at(3);
    return true;
}

void TestSocketAttacks::StartAttacker(CPeer& peer, EAttacker eAttacker, const QStringList& listArgs)
{
    peer.Start(eAttacker == EAttacker::SameUser ? m_nVictim : m_nAttacker,
               eAttacker == EAttacker::StrangerPassingFolders, Bin(QStringLiteral("materiallib-socketpeer")),
               listArgs, Environment());
}

void TestSocketAttacks::plantedSocketFolder_data()
{
    // The attacker's shell script; %S the shared folder's name, %A a folder of the attacker's.
    QTest::addColumn<QString>("script");
    QTest::newRow("a folder of the attacker's") << "mkdir -m 0700 %S";
    QTest::newRow("a folder open to everyone") << "mkdir -m 0777 %S && chmod 0777 %S";
    QTest::newRow("a link to the attacker's open folder") << "chmod 0777 %A && ln -s %A %S";
    QTest::newRow("a dangling link") << "ln -s %A/none %S";
    QTest::newRow("a file") << "echo planted > %S && chmod 0666 %S";
}

void TestSocketAttacks::plantedSocketFolder()
{
    QFETCH(QString, script);
    const QString strAttackerFolder = m_pBase->path() + QStringLiteral("/attacker");
    script.replace(QStringLiteral("%S"), m_strShared).replace(QStringLiteral("%A"), strAttackerFolder);
    {
        CPeer attacker;
        attacker.Start(m_nAttacker, false, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script},
                       Environment());
        attacker.Stop();
    }
    const CEntry planted = EntryAt(m_strShared);
    const CEntry attackerFolder = EntryAt(strAttackerFolder);
    QVERIFY(planted.bExists);
    QCOMPARE(planted.nOwner, m_nAttacker);

    QVERIFY(StartVictim(false));
    // The victim listens in a private folder of its own, and its view found it there.
    QVERIFY2(m_strPrivate.startsWith(m_strShared + QStringLiteral("-")), qPrintable(m_strPrivate));
    QVERIFY(m_strDialogSocket.startsWith(m_strPrivate + QLatin1Char('/')));
    QVERIFY(m_strViewSocket.startsWith(m_strPrivate + QLatin1Char('/')));
    const CEntry privateFolder = EntryAt(m_strPrivate);
    QCOMPARE(privateFolder.nOwner, m_nVictim);
    QCOMPARE(privateFolder.nMode & 07777, mode_t(0700));
    QCOMPARE(m_pVictim->Ask("request"), QStringLiteral("ANSWER 1 EVENT"));

    // Nothing of the victim's went into what the attacker made; the attacker cannot look inside.
    QVERIFY(EntryAt(m_strShared) == planted);
    QVERIFY(EntryAt(strAttackerFolder) == attackerFolder);
    CPeer look;
    look.Start(m_nAttacker, false, QStringLiteral("/bin/ls"), {m_strPrivate}, Environment());
    QCOMPARE(look.Stop(), QString());
    QCOMPARE(m_pVictim->Ask("request"), QStringLiteral("ANSWER 1 EVENT"));
    // The private folder goes with the dialog; the planted entry stays as it was.
    m_pVictim->Stop();
    QVERIFY(!EntryAt(m_strPrivate).bExists);
    QVERIFY(EntryAt(m_strShared) == planted);
}

void TestSocketAttacks::squatterOnViewSocket_data()
{
    QTest::addColumn<int>("nAttacker");
    QTest::addColumn<bool>("bTakesName");
    QTest::newRow("another user") << int(EAttacker::Stranger) << false;
    QTest::newRow("another user passing folders") << int(EAttacker::StrangerPassingFolders) << true;
    QTest::newRow("the same user, not the view") << int(EAttacker::SameUser) << true;
}

void TestSocketAttacks::squatterOnViewSocket()
{
    QFETCH(int, nAttacker);
    QFETCH(bool, bTakesName);
    QVERIFY(StartVictim(true));
    // The view's name is taken over (removed and bound anew) before the dialog first sends to it.
    CPeer squatter;
    StartAttacker(squatter, static_cast<EAttacker>(nAttacker), {QStringLiteral("squat"), m_strViewSocket});
    const QString strSquat = squatter.Line();
    QVERIFY2(strSquat.startsWith(QStringLiteral("LISTENING")) == bTakesName, qPrintable(strSquat));
    // The view's request is still taken; its answer goes to the view or nowhere.
    QCOMPARE(m_pVictim->Ask("request"),
             bTakesName ? QStringLiteral("ANSWER 1 DROPPED") : QStringLiteral("ANSWER 1 EVENT"));
    if (bTakesName)
    {
        QCOMPARE(m_pVictim->Ask("request"), QStringLiteral("ANSWER 1 DROPPED"));
        QCOMPARE(squatter.Stop(), QStringLiteral("BYTES 0"));
    }
}

void TestSocketAttacks::idleConnections_data()
{
    QTest::addColumn<int>("nAttacker");
    QTest::addColumn<QString>("strConnected");
    QTest::newRow("another user") << int(EAttacker::Stranger) << "CONNECTED 0 FAILED 64 Permission denied";
    QTest::newRow("another user passing folders")
        << int(EAttacker::StrangerPassingFolders) << "CONNECTED 64 FAILED 0 -";
    QTest::newRow("the same user, not the view") << int(EAttacker::SameUser) << "CONNECTED 64 FAILED 0 -";
    // Connections that pass the peer check fill the cap; the longest idle gives way to the view.
    QTest::newRow("the dialog's own process, at the cap") << -1 << "HELD 64";
}

void TestSocketAttacks::idleConnections()
{
    QFETCH(int, nAttacker);
    QFETCH(QString, strConnected);
    QVERIFY(StartVictim(true));
    CPeer attacker;
    if (nAttacker < 0)
        QCOMPARE(m_pVictim->Ask("hold 64"), strConnected);
    else
    {
        StartAttacker(attacker, static_cast<EAttacker>(nAttacker),
                      {QStringLiteral("connect"), m_strDialogSocket, QStringLiteral("64")});
        QCOMPARE(attacker.Line(), strConnected);
        // Refused by who they are, not left waiting.
        QCOMPARE(attacker.Line(), QStringLiteral("CLOSED ") + strConnected.section(QLatin1Char(' '), 1, 1));
    }
    QCOMPARE(m_pVictim->Ask("request"), QStringLiteral("ANSWER 1 EVENT"));
    QCOMPARE(m_pVictim->Ask("request"), QStringLiteral("ANSWER 1 EVENT"));
}

void TestSocketAttacks::slowLargeFrames_data()
{
    QTest::addColumn<int>("nAttacker");
    QTest::addColumn<QString>("strConnected");
    QTest::newRow("another user") << int(EAttacker::Stranger) << "CONNECTED 0 FAILED 16 Permission denied";
    QTest::newRow("another user passing folders")
        << int(EAttacker::StrangerPassingFolders) << "CONNECTED 16 FAILED 0 -";
    QTest::newRow("the same user, not the view") << int(EAttacker::SameUser) << "CONNECTED 16 FAILED 0 -";
}

void TestSocketAttacks::slowLargeFrames()
{
    QFETCH(int, nAttacker);
    QFETCH(QString, strConnected);
    QVERIFY(StartVictim(true));
    const QString strBefore = m_pVictim->Ask("memory");
    QVERIFY2(strBefore.startsWith(QStringLiteral("MEMORY ")), qPrintable(strBefore));
    // Each claims 256 MiB, sends 16 MiB of it at once and the rest a byte at a time.
    CPeer attacker;
    StartAttacker(attacker, static_cast<EAttacker>(nAttacker),
                  {QStringLiteral("connect"), m_strDialogSocket, QStringLiteral("16"),
                   QString::number(256 * 1024 * 1024), QString::number(16 * 1024 * 1024)});
    QCOMPARE(attacker.Line(60000), strConnected);
    QCOMPARE(attacker.Line(), QStringLiteral("CLOSED ") + strConnected.section(QLatin1Char(' '), 1, 1));
    QCOMPARE(m_pVictim->Ask("request"), QStringLiteral("ANSWER 1 EVENT"));
    const QString strAfter = m_pVictim->Ask("memory");
    // The high-water mark: what the frames made the dialog hold at any time.
    const qint64 nGrowthKb = strAfter.section(QLatin1Char(' '), 2, 2).toLongLong() -
                             strBefore.section(QLatin1Char(' '), 2, 2).toLongLong();
    QVERIFY2(nGrowthKb < 24 * 1024, qPrintable(strBefore + QStringLiteral(" -> ") + strAfter));
}

QTEST_GUILESS_MAIN(TestSocketAttacks)
#include "TestSocketAttacks.moc"
