// The launch block's shared-memory segment against another user of the machine. As root the
// other user is an unprivileged uid (setpriv); otherwise the test's own user stands in where
// only the name matters.
#include "quillon/CMaterialRequestHandler.h"
#include "quillon/LaunchBlock.h"
#include "quillon/LaunchSegment.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace
{
// An unprivileged uid for the other user; "nobody" where it exists.
constexpr int kOtherUid = 65534;

bool AsRoot()
{
    return geteuid() == 0;
}

// Runs the peer as the other user (or as ourselves when we are not root); its one output line.
QString Peer(const QStringList& listArgs)
{
    QString strPeer = QCoreApplication::applicationDirPath() + QStringLiteral("/materiallib-segmentpeer");
    // The other user runs a copy in a folder it can enter: the build tree may be only ours.
    QTemporaryDir stage(QStringLiteral("/tmp/ml-segmentpeer-XXXXXX"));
    QProcess process;
    if (AsRoot())
    {
        const QString strCopy = stage.filePath(QStringLiteral("materiallib-segmentpeer"));
        if (!stage.isValid() || ::chmod(QFile::encodeName(stage.path()).constData(), 0755) != 0 ||
            !QFile::copy(strPeer, strCopy))
        {
            return QString();
        }
        strPeer = strCopy;
        const QString strId = QString::number(kOtherUid);
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=") + strId, QStringLiteral("--regid=") + strId,
                                  QStringLiteral("--clear-groups"), strPeer} +
                          listArgs);
    }
    else
    {
        process.start(strPeer, listArgs);
    }
    if (!process.waitForFinished(10000))
    {
        process.kill();
        process.waitForFinished(5000);
        return QString();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// An object that the other user planted; removed however the test ends.
class CPlanted final
{
public:
    explicit CPlanted(const QString& strKey)
        : m_strKey(strKey)
    {
    }
    ~CPlanted() { shm_unlink(QByteArray("/" + m_strKey.toUtf8()).constData()); }

private:
    QString m_strKey;
};
} // namespace

class TestLaunchSegment final : public QObject
{
    Q_OBJECT

private slots:
    void keysAreFreshAndRandom();
    void precreatedNameIsNeverUsed();
    void otherUserCannotOpen_data();
    void otherUserCannotOpen();
    void viewRefusesSegmentOfAnotherUser();
    void handlerLaunchesBesidePrecreatedSegments();
    void removedSegmentIsGone();
    void fullSharedMemoryIsAnError_data();
    void fullSharedMemoryIsAnError();
};

void TestLaunchSegment::keysAreFreshAndRandom()
{
    QSet<QString> setKeys;
    const QRegularExpression pattern(QStringLiteral("^materiallib-launch-[0-9a-f]{32}$"));
    for (int i = 0; i < 200; ++i)
    {
        const QString strKey = quillon::NewLaunchKey();
        QVERIFY2(pattern.match(strKey).hasMatch(), qPrintable(strKey));
        setKeys.insert(strKey);
    }
    QCOMPARE(setKeys.size(), 200);
}

// Another user made an object under the name first: creation fails with the reason, and the
// other user's object is neither written nor taken over.
void TestLaunchSegment::precreatedNameIsNeverUsed()
{
    const QString strKey = quillon::NewLaunchKey();
    const CPlanted planted(strKey);
    QCOMPARE(Peer({QStringLiteral("create"), strKey, QStringLiteral("cGxhbnRlZA==")}), QStringLiteral("OK"));
    CLaunchSegment segment;
    QVERIFY(!segment.CreateNamed(strKey, 4096));
    QCOMPARE(segment.Error(), QSharedMemory::AlreadyExists);
    QVERIFY2(segment.ErrorString().contains(QStringLiteral("already exists")),
             qPrintable(segment.ErrorString()));
    QVERIFY(!segment.IsCreated());
    QVERIFY(!segment.Write(QByteArray("secret")) || segment.Key() != strKey);
    QCOMPARE(Peer({QStringLiteral("read"), strKey}), QStringLiteral("READ planted"));
}

void TestLaunchSegment::otherUserCannotOpen_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("read") << QStringLiteral("read");
    QTest::newRow("write") << QStringLiteral("write");
}

void TestLaunchSegment::otherUserCannotOpen()
{
    QFETCH(QString, command);
    if (!AsRoot())
    {
        QSKIP("needs root to act as a second user");
    }
    CLaunchSegment segment;
    QVERIFY(segment.Create(4096));
    QVERIFY(segment.Write(QByteArray("token")));
    QVERIFY2(Peer({command, segment.Key()}).startsWith(QStringLiteral("DENIED")), qPrintable(segment.Key()));
}

// A segment that someone else made (open to all) is not taken as launch data, even under the
// key on the view's command line.
void TestLaunchSegment::viewRefusesSegmentOfAnotherUser()
{
    if (!AsRoot())
    {
        QSKIP("needs root to act as a second user");
    }
    CLaunchBlock block;
    block.strClientId = QStringLiteral("KVT");
    block.strUserToken = QStringLiteral("planted");
    const QString strKey = quillon::NewLaunchKey();
    const CPlanted planted(strKey);
    QCOMPARE(Peer({QStringLiteral("create"), strKey, QString::fromLatin1(block.Encode().toBase64())}),
             QStringLiteral("OK"));
    CLaunchBlock read;
    QVERIFY(!CLaunchBlock::ReadFromSharedMemory(strKey, read));
}

// Segments planted under launch-looking names do not stop a launch: the name is not theirs.
void TestLaunchSegment::handlerLaunchesBesidePrecreatedSegments()
{
    std::vector<std::unique_ptr<CPlanted>> vecPlanted;
    for (int i = 0; i < 20; ++i)
    {
        const QString strKey = quillon::NewLaunchKey();
        vecPlanted.push_back(std::make_unique<CPlanted>(strKey));
        QCOMPARE(Peer({QStringLiteral("create"), strKey, QStringLiteral("eA==")}), QStringLiteral("OK"));
    }
    CMaterialRequestHandler handler(QStringLiteral("Engine"), QStringLiteral("token"),
                                    QStringLiteral("cache"), QString());
    QCOMPARE(handler.GetSharedMemoryError(), QSharedMemory::NoError);
    QVERIFY(handler.GetSharedMemoryErrorString().isEmpty());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString strReport = dir.filePath(QStringLiteral("report.json"));
    qputenv(
        "MATERIALLIB_VIEW_PROGRAM",
        (QCoreApplication::applicationDirPath() + QStringLiteral("/materiallib-launchpeer")).toLocal8Bit());
    qputenv("MATERIALLIB_PEER_MODE", "good");
    qputenv("MATERIALLIB_PEER_REPORT", strReport.toLocal8Bit());
    QCOMPARE(handler.CreateChildWindow(QStringLiteral("KVT"), QStringLiteral("arg"), 99),
             QStringLiteral("12345"));
    QFile report(strReport);
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QJsonObject decoded = QJsonDocument::fromJson(report.readAll()).object();
    QVERIFY(decoded.value(QStringLiteral("decoded")).toBool());
    QCOMPARE(decoded.value(QStringLiteral("UserToken")).toString(), QStringLiteral("token"));
}

void TestLaunchSegment::removedSegmentIsGone()
{
    CLaunchSegment segment;
    QVERIFY(segment.Create(16));
    QVERIFY(segment.Write(QByteArray(100000, 'a')));
    QByteArray bytes;
    QVERIFY(CLaunchSegment::Read(segment.Key(), bytes));
    QVERIFY(bytes.startsWith(QByteArray(100000, 'a')));
    const QString strKey = segment.Key();
    segment.Remove();
    QVERIFY(!CLaunchSegment::Read(strKey, bytes));
}

void TestLaunchSegment::fullSharedMemoryIsAnError_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("segment written") << QStringList{QStringLiteral("segment"), QStringLiteral("65536")};
    QTest::newRow("dialog's handler") << QStringList{QStringLiteral("handler")};
}

void TestLaunchSegment::fullSharedMemoryIsAnError()
{
    QFETCH(QStringList, args);
    if (!AsRoot())
    {
        QSKIP("a private /dev/shm of its own (a mount namespace) needs root");
    }
    // A /dev/shm of four pages that another user has filled; the peer runs in that namespace.
    const QString strScript = QStringLiteral("mount -t tmpfs -o size=16k tmpfs /dev/shm && "
                                             "(head -c 16384 /dev/zero > /dev/shm/fill) 2>/dev/null; "
                                             "exec \"$0\" \"$@\"");
    QProcess process;
    process.start(
        QStringLiteral("unshare"),
        QStringList{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), strScript,
                    QCoreApplication::applicationDirPath() + QStringLiteral("/materiallib-blockpeer")} +
            args);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString strOut = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    QVERIFY2(strOut.startsWith(QLatin1String("ERROR ")) &&
                 strOut.contains(QString::fromLocal8Bit(strerror(ENOSPC))),
             qPrintable(strOut));
}

QTEST_GUILESS_MAIN(TestLaunchSegment)
#include "TestLaunchSegment.moc"
