/*
 * Checks the launch block and the handler that starts a library view with it, using a small peer
 * program in place of the real view. The block tests encode and decode bytes in memory or through
 * a segment. The handler tests pick the peer's behaviour with environment variables, call
 * CreateChildWindow, compare the window id it returns, and then read the JSON report the peer
 * leaves in a temporary folder. The variables have to be set before the launch, and the folder is
 * new for every test row. The last test needs no view: it looks up cached materials on disk.
 */
#include "ProcessGone.h"
#include "quillon/CMaterialRequestHandler.h"
#include "quillon/LaunchBlock.h"
#include "quillon/LaunchSegment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data fills
// the rows for the slot of the same name. init and cleanup run around each row, so rows share
// nothing but m_strPeer.
class TestRequestHandler final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void launchBlockRoundTrip();
    void launchBlockScreenMembers_data();
    void launchBlockScreenMembers();
    void launchBlockRefusesJunk_data();
    void launchBlockRefusesJunk();
    void launchBlockFromSharedMemory();

    void viewReportsWindow_data();
    void viewReportsWindow();
    void noView_data();
    void noView();
    void retryAfterRefusedView();
    void launchHandsOverItsData();
    void deletingEndsStubbornView();
    void viewEndIsTold_data();
    void viewEndIsTold();

    void cloudCacheLookUp_data();
    void cloudCacheLookUp();

private:
    // What the last started peer wrote about itself: its pid, its arguments and the block it
    // decoded. Without a readable report the object is empty, so its values read as empty text or
    // false.
    QJsonObject Report() const;
    // Full path of the peer program, set once by initTestCase and put into the environment again
    // by each init.
    QString m_strPeer;
    // Folder of the current row; init replaces it, which deletes the folder before it with its
    // report and marker files.
    std::unique_ptr<QTemporaryDir> m_pDir;
};

namespace
{
// Builds a block by hand: four bytes of magic, the length as a little-endian 32-bit number, then
// the JSON. The length is a separate argument so that a row can claim another size than the JSON
// has.
QByteArray Block(const QByteArray& json, quint32 nLength)
{
    QByteArray bytes("MLLB");
    char length[4];
    qToLittleEndian<quint32>(nLength, length);
    bytes.append(length, 4);
    return bytes + json;
}

// Text that is no number counts as not gone. A wait for the end of a view therefore times out when
// the report is missing, instead of passing without a process to look at.
bool ProcessGone(const QString& strPid)
{
    bool bOk = false;
    const qint64 nPid = strPid.toLongLong(&bOk);
    return bOk && mltest::ProcessGone(nPid);
}

bool WriteBytes(const QString& strPath, const QByteArray& bytes)
{
    // The result of mkpath needs no check of its own: without the folder the open below fails and
    // the function returns false.
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace

void TestRequestHandler::initTestCase()
{
    // ML_LAUNCH_PEER has to be defined by the build as a string literal, because it is joined to
    // the slash at compile time.
    m_strPeer = QCoreApplication::applicationDirPath() + QStringLiteral("/" ML_LAUNCH_PEER);
    // A failure here stops the whole run before its first test, so a peer that was not built shows
    // up once and not as a failure of every launch.
    QVERIFY2(QFileInfo(m_strPeer).isExecutable(), qPrintable(m_strPeer));
}

void TestRequestHandler::init()
{
    m_pDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pDir->isValid());
    // The peer inherits this environment when it is started, so the mode and the report path reach
    // it without being on its command line.
    qputenv("MATERIALLIB_VIEW_PROGRAM", m_strPeer.toLocal8Bit());
    qputenv("MATERIALLIB_PEER_REPORT", (m_pDir->path() + QStringLiteral("/report.json")).toLocal8Bit());
    qputenv("MATERIALLIB_LOCAL_DIR", (m_pDir->path() + QStringLiteral("/local")).toLocal8Bit());
    // Tests run with the handler's own start timeout unless they set one, even if the shell that
    // runs them has the variable set.
    qunsetenv("MATERIALLIB_VIEW_START_TIMEOUT_MS");
}

// Runs after a failed row too. A QVERIFY that fails returns from the test at once, so variables
// put back at the end of a test would leak into the next one.
void TestRequestHandler::cleanup()
{
    qunsetenv("MATERIALLIB_VIEW_PROGRAM");
    qunsetenv("MATERIALLIB_PEER_MODE");
    qunsetenv("MATERIALLIB_PEER_REPORT");
    qunsetenv("MATERIALLIB_LOCAL_DIR");
    qunsetenv("MATERIALLIB_VIEW_START_TIMEOUT_MS");
}

QJsonObject TestRequestHandler::Report() const
{
    QFile file(m_pDir->path() + QStringLiteral("/report.json"));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

void TestRequestHandler::launchBlockRoundTrip()
{
    CLaunchBlock block;
    block.strClientId = QStringLiteral("KVT");
    // 100000 characters need more than 16 bits of length, so a block length cut to two bytes would
    // not survive the round trip.
    block.strViewArgument = QString(100000, QLatin1Char('v'));
    block.strOptions = QStringLiteral(R"({"Theme":"dark"})");
    block.strEngineType = QStringLiteral("Engine");
    // The quote and the backslash must be escaped in JSON and the last two characters are not
    // ASCII, so this value fails if either escaping or UTF-8 is lost.
    block.strUserToken = QString::fromUtf8("tok\"en\\橡木");
    block.strCacheDir = QStringLiteral("cache");
    // Wider than 32 bits (48 bits set), so a window handle narrowed on the way would come back
    // different.
    block.nParentWindow = 0xFFFFFFFFFFFFull;
    block.dDevicePixelRatio = 1.5;
    block.strScreenName = QStringLiteral("DP-1");
    const QByteArray bytes = block.Encode();
    QVERIFY(bytes.startsWith("MLLB"));
    // The length counts the JSON alone, without the eight bytes of magic and length before it.
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 4), static_cast<quint32>(bytes.size() - 8));

    CLaunchBlock decoded;
    // A segment is larger than its block; what follows the length is ignored.
    QVERIFY(CLaunchBlock::Decode(bytes + QByteArray(64, '\0'), decoded));
    QCOMPARE(decoded.strClientId, block.strClientId);
    QCOMPARE(decoded.strViewArgument, block.strViewArgument);
    QCOMPARE(decoded.strOptions, block.strOptions);
    QCOMPARE(decoded.strEngineType, block.strEngineType);
    QCOMPARE(decoded.strUserToken, block.strUserToken);
    QCOMPARE(decoded.strCacheDir, block.strCacheDir);
    QCOMPARE(decoded.nParentWindow, block.nParentWindow);
    QCOMPARE(decoded.dDevicePixelRatio, 1.5);
    QCOMPARE(decoded.strScreenName, QStringLiteral("DP-1"));
}

void TestRequestHandler::launchBlockScreenMembers_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("screen");
    // A ratio of 0.0 and an empty screen name stand for unknown. Decode still succeeds in every
    // row here: an unusable member is dropped, it does not spoil the block.
    QTest::newRow("left out: unknown") << QByteArray(R"({"ClientId":"KVT"})") << 0.0 << QString();
    QTest::newRow("2x on a named screen")
        << QByteArray(R"({"DevicePixelRatio":2,"ScreenName":"HDMI-1"})") << 2.0 << QStringLiteral("HDMI-1");
    QTest::newRow("ratio as text") << QByteArray(R"({"DevicePixelRatio":"2"})") << 0.0 << QString();
    QTest::newRow("negative ratio") << QByteArray(R"({"DevicePixelRatio":-1})") << 0.0 << QString();
    // 1e300 is a valid, finite double, so testing for a positive number is not enough; there has
    // to be an upper limit as well.
    QTest::newRow("absurd ratio") << QByteArray(R"({"DevicePixelRatio":1e300})") << 0.0 << QString();
    QTest::newRow("screen not text") << QByteArray(R"({"ScreenName":7})") << 0.0 << QString();
}

// A view reads what a dialog sent, or nothing it cannot use.
void TestRequestHandler::launchBlockScreenMembers()
{
    QFETCH(QByteArray, json);
    QFETCH(double, ratio);
    QFETCH(QString, screen);
    CLaunchBlock decoded;
    QVERIFY(CLaunchBlock::Decode(Block(json, static_cast<quint32>(json.size())), decoded));
    QCOMPARE(decoded.dDevicePixelRatio, ratio);
    QCOMPARE(decoded.strScreenName, screen);
    // An unknown ratio or screen is left out when the block is written again.
    const QByteArray again = decoded.Encode();
    QCOMPARE(again.contains("DevicePixelRatio"), ratio > 0);
    QCOMPARE(again.contains("ScreenName"), !screen.isEmpty());
}

void TestRequestHandler::launchBlockRefusesJunk_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray json(R"({"ClientId":"KVT"})");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("magic only") << QByteArray("MLLB");
    // The explicit size keeps the zero byte, at which the literal would otherwise end. Only two of
    // the four length bytes are there.
    QTest::newRow("short length") << QByteArray("MLLB\x01\x00", 6);
    // mid(4) drops the right magic and keeps a correct length and JSON, so nothing but the magic
    // can be the reason for the refusal.
    QTest::newRow("bad magic") << QByteArray("MLLX") + Block(json, json.size()).mid(4);
    // The JSON has 18 bytes and the length says 19, one more than the block holds.
    QTest::newRow("length past the end") << Block(json, json.size() + 1);
    // Adding the eight header bytes to this length in 32 bits wraps round to 7, which would look
    // as if it fitted. The check must not be made with such a sum.
    QTest::newRow("huge length") << Block(json, 0xFFFFFFFFu);
    QTest::newRow("zeroed segment") << QByteArray(4096, '\0');
    // Here and in the next row the length is right, so the refusal has to come from the content:
    // the first is not JSON, the second is JSON but not an object.
    QTest::newRow("not json") << Block("not json", 8);
    QTest::newRow("json array") << Block("[1,2]", 5);
    // All 18 bytes are present but the length says 17, which leaves out the closing brace. Decode
    // must go by the length and not by what follows it.
    QTest::newRow("cut inside the json") << Block(json, json.size() - 1);
}

// A refused block must leave the caller's object as it was, so Decode may fill it only once
// everything has been accepted.
void TestRequestHandler::launchBlockRefusesJunk()
{
    QFETCH(QByteArray, bytes);
    CLaunchBlock block;
    block.strClientId = QStringLiteral("untouched");
    QVERIFY(!CLaunchBlock::Decode(bytes, block));
    QCOMPARE(block.strClientId, QStringLiteral("untouched"));
}

// The segment object stays alive while the block is read back. A key that names no segment and an
// empty key both have to give false.
void TestRequestHandler::launchBlockFromSharedMemory()
{
    CLaunchBlock block;
    block.strClientId = QStringLiteral("KVT");
    block.nParentWindow = 42;
    const QByteArray bytes = block.Encode();
    CLaunchSegment segment;
    QVERIFY(segment.Create(4096));
    QVERIFY(segment.Write(bytes));

    CLaunchBlock read;
    QVERIFY(CLaunchBlock::ReadFromSharedMemory(segment.Key(), read));
    QCOMPARE(read.strClientId, QStringLiteral("KVT"));
    QCOMPARE(read.nParentWindow, quint64(42));
    QVERIFY(!CLaunchBlock::ReadFromSharedMemory(segment.Key() + QStringLiteral("-other"), read));
    QVERIFY(!CLaunchBlock::ReadFromSharedMemory(QString(), read));
}

void TestRequestHandler::viewReportsWindow_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("windowId");
    QTest::newRow("plain id") << QByteArray("good") << QStringLiteral("12345");
    // 4294967295 is 2^32 - 1, the upper end of what is accepted; the "more than 32 bits" row of
    // noView covers the other side of the limit.
    QTest::newRow("largest 32-bit id") << QByteArray("max") << QStringLiteral("4294967295");
    QTest::newRow("blanks and CR trimmed") << QByteArray("padded") << QStringLiteral("777");
}

void TestRequestHandler::viewReportsWindow()
{
    QFETCH(QByteArray, mode);
    QFETCH(QString, windowId);
    qputenv("MATERIALLIB_PEER_MODE", mode);
    // Held by pointer so that the test can delete the handler at a chosen moment and then watch
    // the process end.
    auto pHandler = std::make_unique<CMaterialRequestHandler>(
        QStringLiteral("Engine"), QStringLiteral("token"), QStringLiteral("cache"), QString());
    // The constructor has already set up the shared memory, so a failure there shows here and is
    // not mistaken for a view that did not start.
    QCOMPARE(pHandler->GetSharedMemoryError(), QSharedMemory::NoError);
    QCOMPARE(pHandler->CreateChildWindow(QStringLiteral("KVT"), QStringLiteral("arg"), 99), windowId);
    const QString strPid = Report().value(QStringLiteral("pid")).toString();
    QVERIFY(!ProcessGone(strPid));
    pHandler.reset();
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(strPid), 10000);
}

void TestRequestHandler::noView_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("bProgramMissing");
    // The mode is "good", so the missing program is the only thing that can keep the window from
    // coming.
    QTest::newRow("program missing") << QByteArray("good") << true;
    QTest::newRow("exits without a line") << QByteArray("exit") << false;
    QTest::newRow("junk") << QByteArray("junk") << false;
    QTest::newRow("more than 32 bits") << QByteArray("big") << false;
    QTest::newRow("zero") << QByteArray("zero") << false;
    QTest::newRow("negative") << QByteArray("negative") << false;
    QTest::newRow("line never ended") << QByteArray("partial") << false;
    QTest::newRow("endless line") << QByteArray("long") << false;
    // This peer gives no answer to judge, so only the start timeout ends the wait.
    QTest::newRow("silent") << QByteArray("silent") << false;
}

// Whatever goes wrong with the view, CreateChildWindow answers "0", which is also why a view that
// reports zero as its window is refused.
void TestRequestHandler::noView()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, bProgramMissing);
    qputenv("MATERIALLIB_PEER_MODE", mode);
    // Shortened to two seconds so that rows which can only end by timeout do not hold up the run.
    qputenv("MATERIALLIB_VIEW_START_TIMEOUT_MS", "2000");
    if (bProgramMissing)
    {
        qputenv("MATERIALLIB_VIEW_PROGRAM", (m_pDir->path() + QStringLiteral("/no-such-view")).toLocal8Bit());
    }
    CMaterialRequestHandler handler(QStringLiteral("Engine"), QStringLiteral("token"),
                                    QStringLiteral("cache"), QString());
    QCOMPARE(handler.CreateChildWindow(QStringLiteral("KVT"), QStringLiteral("arg"), 99),
             QStringLiteral("0"));
    if (bProgramMissing)
    {
        // No report means that no peer ran at all, so there is no process to wait for either.
        QVERIFY(!QFileInfo::exists(m_pDir->path() + QStringLiteral("/report.json")));
        return;
    }
    // A refused view is ended while the handler lives, not left for the destructor (Wine takes
    // a moment to let a killed process go).
    const QString strPid = Report().value(QStringLiteral("pid")).toString();
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(strPid), 5000);
}

// A refused view does not use up the handler. Its limit of one view counts only a view that was
// accepted, as launchHandsOverItsData shows, so the same handler may try again.
void TestRequestHandler::retryAfterRefusedView()
{
    qputenv("MATERIALLIB_PEER_MODE", "junk");
    CMaterialRequestHandler handler(QStringLiteral("Engine"), QStringLiteral("token"),
                                    QStringLiteral("cache"), QString());
    QCOMPARE(handler.CreateChildWindow(QStringLiteral("KVT"), QStringLiteral("arg"), 99),
             QStringLiteral("0"));
    qputenv("MATERIALLIB_PEER_MODE", "good");
    QCOMPARE(handler.CreateChildWindow(QStringLiteral("KVT"), QStringLiteral("arg"), 99),
             QStringLiteral("12345"));
    QCOMPARE(Report().value(QStringLiteral("decoded")).toBool(), true);
}

void TestRequestHandler::launchHandsOverItsData()
{
    qputenv("MATERIALLIB_PEER_MODE", "good");
    auto pHandler = std::make_unique<CMaterialRequestHandler>(
        QStringLiteral("Engine"), QStringLiteral("secret"), QStringLiteral("cache"), QString());
    const QString strOptions = QStringLiteral(R"({"Theme":"dark"})");
    // The blank, the semicolon and the $(x) would be changed or run if a shell ever saw this
    // argument. It must arrive letter for letter, and through the block.
    QCOMPARE(pHandler->CreateChildWindowWithOptions(QStringLiteral("KVT"),
                                                    QStringLiteral("view argument; $(x)"), strOptions, 4242),
             QStringLiteral("12345"));

    const QJsonObject report = Report();
    const QStringList arguments = report.value(QStringLiteral("args")).toVariant().toStringList();
    // Exactly six arguments: the client, the parent window and the launch key, each after its
    // switch. The token, the options and the view argument are thus not on the command line, where
    // other processes could list them.
    QCOMPARE(arguments.size(), 6);
    // The outer parentheses are needed: the preprocessor would otherwise take the commas inside
    // the braces as separators of the macro's arguments.
    QCOMPARE(arguments.mid(0, 5),
             (QStringList{QStringLiteral("--client"), QStringLiteral("KVT"), QStringLiteral("--parent"),
                          QStringLiteral("4242"), QStringLiteral("--launch-key")}));
    const QString strKey = arguments.at(5);
    QVERIFY2(QRegularExpression(QStringLiteral("^materiallib-launch-[0-9a-f]{32}$")).match(strKey).hasMatch(),
             qPrintable(strKey));
    QVERIFY(report.value(QStringLiteral("decoded")).toBool());
    QCOMPARE(report.value(QStringLiteral("ClientId")).toString(), QStringLiteral("KVT"));
    QCOMPARE(report.value(QStringLiteral("ViewArgument")).toString(), QStringLiteral("view argument; $(x)"));
    QCOMPARE(report.value(QStringLiteral("Options")).toString(), strOptions);
    QCOMPARE(report.value(QStringLiteral("EngineType")).toString(), QStringLiteral("Engine"));
    QCOMPARE(report.value(QStringLiteral("UserToken")).toString(), QStringLiteral("secret"));
    QCOMPARE(report.value(QStringLiteral("CacheDir")).toString(), QStringLiteral("cache"));
    QCOMPARE(report.value(QStringLiteral("ParentWindow")).toString(), QStringLiteral("4242"));
    // Once the view has its window up, the token no longer waits in the segment.
    CLaunchBlock leftOver;
    QVERIFY(!CLaunchBlock::ReadFromSharedMemory(strKey, leftOver));

    // One view per handler.
    QCOMPARE(pHandler->CreateChildWindow(QStringLiteral("KVT"), QStringLiteral("again"), 1),
             QStringLiteral("0"));
    const QString strPid = report.value(QStringLiteral("pid")).toString();
    QVERIFY(!ProcessGone(strPid));
    // A second peer would have written its own pid to the same report, so the unchanged pid shows
    // that the refused call started nothing.
    QVERIFY(Report().value(QStringLiteral("pid")).toString() == strPid);

    pHandler.reset();
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(strPid), 10000);
    // It left because its input ended, the way a view learns that the host is gone.
    QVERIFY(QFileInfo::exists(m_pDir->path() + QStringLiteral("/report.json.eof")));
}

// The peer in this mode does not go when its input ends, so the handler has to kill it. That must
// not block the thread that deletes the handler.
void TestRequestHandler::deletingEndsStubbornView()
{
    qputenv("MATERIALLIB_PEER_MODE", "stubborn");
    auto pHandler = std::make_unique<CMaterialRequestHandler>(
        QStringLiteral("Engine"), QStringLiteral("token"), QStringLiteral("cache"), QString());
    QCOMPARE(pHandler->CreateChildWindow(QStringLiteral("KVT"), QStringLiteral("arg"), 7),
             QStringLiteral("12345"));
    const QString strPid = Report().value(QStringLiteral("pid")).toString();
    QVERIFY(!ProcessGone(strPid));
    // Ended on the events, the destructor waits for none of it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("library view .* did not leave; it is killed"));
    QElapsedTimer timer;
    timer.start();
    pHandler.reset();
    // Far less than it takes to give a view time to leave, so a destructor that waits for the
    // process fails here.
    QVERIFY2(timer.elapsed() < 150, qPrintable(QString::number(timer.elapsed())));
    // The wait runs the event loop, and the kill that follows the destructor depends on it. The
    // warning announced above has to appear by the end of the test, or the test fails.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(strPid), 10000);
}

void TestRequestHandler::viewEndIsTold_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("told");
    // A bare literal becomes a QString in a data row, which suits the "end" column; "mode" is a
    // QByteArray column and needs the type written out.
    QTest::newRow("leaves by itself") << QByteArray("leave") << "leave" << QStringList{"exit 7"};
    QTest::newRow("ended by EndView") << QByteArray("good") << "EndView" << QStringList();
    QTest::newRow("ended by the destructor") << QByteArray("stubborn") << "destructor" << QStringList();
}

// Only an end the handler did not bring is told, once; a new view can start after EndView.
void TestRequestHandler::viewEndIsTold()
{
    QFETCH(QByteArray, mode);
    QFETCH(QString, end);
    QFETCH(QStringList, told);
    qputenv("MATERIALLIB_PEER_MODE", mode);
    auto pHandler = std::make_unique<CMaterialRequestHandler>(
        QStringLiteral("Engine"), QStringLiteral("token"), QStringLiteral("cache"), QString());
    QStringList listTold;
    // Set before the view starts, so that even a view which leaves at once is told.
    pHandler->SetViewEndedHandler([&listTold](const CViewExit& exit) {
        listTold << (exit.bCrashed ? QStringLiteral("crash") : QStringLiteral("exit %1").arg(exit.nExitCode));
    });
    QCOMPARE(pHandler->CreateChildWindow(QStringLiteral("KVT"), QStringLiteral("arg"), 7),
             QStringLiteral("12345"));
    const QString strPid = Report().value(QStringLiteral("pid")).toString();
    if (end == QLatin1String("leave"))
    {
        // The peer watches for this file and then exits with code 7, which is an end the handler
        // did not ask for.
        QVERIFY(WriteBytes(m_pDir->path() + QStringLiteral("/report.json.leave"), "leave"));
    }
    else if (end == QLatin1String("EndView"))
    {
        pHandler->EndView();
        // The handler lets go of the view at once; the process itself may take longer, which is
        // why its end is awaited separately below.
        QCOMPARE(pHandler->GetViewProcessId(), qint64(0));
    }
    else
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("library view .* did not leave; it is killed"));
        pHandler.reset();
    }
    // Reaped means its end was seen: a notice would have come by then.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(strPid), 10000);
    QTRY_COMPARE(listTold, told);
    // Null only in the destructor row. In the others the handler is used again, and the new pid
    // proves that a second process was started.
    if (pHandler)
    {
        qputenv("MATERIALLIB_PEER_MODE", "good");
        QCOMPARE(pHandler->CreateChildWindow(QStringLiteral("KVT"), QStringLiteral("arg"), 7),
                 QStringLiteral("12345"));
        QVERIFY(Report().value(QStringLiteral("pid")).toString() != strPid);
    }
}

void TestRequestHandler::cloudCacheLookUp_data()
{
    QTest::addColumn<QString>("libId");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("bFound");
    QTest::newRow("cached") << "lib1"
                            << "m1" << true;
    QTest::newRow("other library") << "lib2"
                                   << "m1" << false;
    QTest::newRow("not cached") << "lib1"
                                << "m2" << false;
    QTest::newRow("empty id") << "lib1"
                              << "" << false;
    QTest::newRow("empty library") << ""
                                   << "m1" << false;
    // From lib1/materials or lib1/textures, five steps up lead through lib1, cloud, cache and
    // local to the temporary folder, where secret.json and secret really exist. A lookup that
    // followed the path would find them.
    QTest::newRow("id climbs out") << "lib1"
                                   << "../../../../../secret" << false;
    QTest::newRow("library climbs out") << ".."
                                        << "m1" << false;
    // This path resolves to lib1, where m1 exists, so it is refused for its form and not because a
    // file is missing.
    QTest::newRow("library path") << "lib1/../lib1"
                                  << "m1" << false;
    QTest::newRow("absolute id") << "lib1"
                                 << "/secret" << false;
    QTest::newRow("backslash id") << "lib1"
                                  << "..\\secret" << false;
}

// Properties come back as the text of materials/<id>.json, and the resource as the full path of
// textures/<id>. Any id that is not a plain name in the cache gives an empty string from both.
void TestRequestHandler::cloudCacheLookUp()
{
    QFETCH(QString, libId);
    QFETCH(QString, name);
    QFETCH(bool, bFound);
    const QString strCloud = m_pDir->path() + QStringLiteral("/local/cache/cloud/");
    QVERIFY(WriteBytes(strCloud + QStringLiteral("lib1/materials/m1.json"), R"({"id":"m1","name":"Oak"})"));
    QVERIFY(WriteBytes(strCloud + QStringLiteral("lib1/textures/m1"), "image"));
    // What a climbing id would reach from either folder.
    QVERIFY(WriteBytes(m_pDir->path() + QStringLiteral("/secret.json"), R"({"id":"secret","name":"x"})"));
    QVERIFY(WriteBytes(m_pDir->path() + QStringLiteral("/secret"), "secret"));
    QVERIFY(WriteBytes(strCloud + QStringLiteral("secret"), "secret"));

    CMaterialRequestHandler handler(QStringLiteral("Engine"), QStringLiteral("token"),
                                    QStringLiteral("cache"), QString());
    QCOMPARE(handler.GetMaterialProperties(libId, name),
             bFound ? QStringLiteral(R"({"id":"m1","name":"Oak"})") : QString());
    QCOMPARE(handler.GetMaterialResourcePath(libId, name),
             bFound ? strCloud + QStringLiteral("lib1/textures/m1") : QString());
}

// Makes a QCoreApplication, so the tests have an event loop and applicationDirPath but need no
// display. The moc file is included after it because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestRequestHandler)
#include "TestRequestHandler.moc"
