// The dialog on real desktops: an X server of its own for each case, with a window manager or
// without, the dialog in a process of its own and the real pointer and keyboard (xdotool).

#include "XServer.h"
#include "platform/QtCompat.h"

#include <memory>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace
{
using mltest::EndProcess;

QString BinPath(const QString& strName)
{
    const QString strBin = qEnvironmentVariable("MATERIALLIB_TEST_BIN");
    return (strBin.isEmpty() ? QCoreApplication::applicationDirPath() : strBin) + QLatin1Char('/') + strName;
}

// Xvfb on a display of its own, optionally with openbox on it; both end with the object.
class CDesktop final
{
public:
    // The window manager goes before its server.
    ~CDesktop() { EndProcess(m_wm); }

    bool Start(bool bWindowManager, const QString& strScreen = QStringLiteral("1280x1024x24"))
    {
        if (!m_server.Start({strScreen}))
        {
            return false;
        }
        m_strDisplay = m_server.Display();
        if (!bWindowManager)
        {
            return true;
        }
        m_wm.setProcessEnvironment(Environment());
        m_wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_wm.waitForStarted(10000))
        {
            return false;
        }
        // The window manager is up once it names itself on the root window.
        QDeadlineTimer wmDeadline(30000);
        while (!wmDeadline.hasExpired())
        {
            if (Run(QStringLiteral("wmctrl"), {QStringLiteral("-m")}))
            {
                return true;
            }
            QTest::qWait(100);
        }
        return false;
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_strDisplay);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

    bool Run(const QString& strProgram, const QStringList& listArgs, QByteArray* pOutput = nullptr) const
    {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(strProgram, listArgs);
        if (!process.waitForFinished(10000))
        {
            EndProcess(process);
            return false;
        }
        if (pOutput != nullptr)
        {
            *pOutput = process.readAllStandardOutput();
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    bool Pointer(QPoint pt) const
    {
        return Run(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(pt.x()), QString::number(pt.y())});
    }

    // Where the X server has the window now (the window manager may have placed it).
    QPoint Position(const QString& strWindow) const
    {
        QByteArray output;
        if (!Run(QStringLiteral("xdotool"),
                 {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), strWindow}, &output))
        {
            return QPoint();
        }
        QPoint pt;
        for (const QByteArray& line : output.split('\n'))
        {
            if (line.startsWith("X="))
            {
                pt.setX(line.mid(2).toInt());
            }
            else if (line.startsWith("Y="))
            {
                pt.setY(line.mid(2).toInt());
            }
        }
        return pt;
    }

    quint64 FocusedWindow() const
    {
        QByteArray output;
        return Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("-f")},
                   &output)
                   ? output.trimmed().toULongLong()
                   : 0;
    }

private:
    mltest::CXvfb m_server;
    QProcess m_wm;
    QString m_strDisplay;
};

// weston's headless backend with XWayland, in a runtime folder of its own; ends with the object.
class CWeston final
{
public:
    ~CWeston()
    {
        EndProcess(m_watch);
        EndProcess(m_process);
    }

    // False, with the reason, when weston cannot start here.
    bool Start(const QString& strFolder, QString& strReason)
    {
        m_strFolder = strFolder;
        const QString strLog = strFolder + QStringLiteral("/weston.log");
        m_process.setProcessEnvironment(Environment());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // --debug lets weston-debug show which clients make top-level windows.
        m_process.start(QStringLiteral("weston"),
                        {QStringLiteral("--backend=headless-backend.so"),
                         QStringLiteral("--socket=ml-weston"), QStringLiteral("--xwayland"),
                         QStringLiteral("--idle-time=0"), QStringLiteral("--debug"),
                         QStringLiteral("--log=") + strLog});
        if (!m_process.waitForStarted(5000))
        {
            strReason = QStringLiteral("weston did not start");
            return false;
        }
        // Ready once XWayland's display is announced (it starts on the first client).
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running)
        {
            QFile log(strLog);
            if (log.open(QIODevice::ReadOnly))
            {
                const QString strText = QString::fromUtf8(log.readAll());
                const QRegularExpressionMatch match =
                    QRegularExpression(QStringLiteral("xserver listening on display (:[0-9]+)"))
                        .match(strText);
                if (match.hasMatch() && QFileInfo::exists(strFolder + QStringLiteral("/ml-weston")))
                {
                    m_strXDisplay = match.captured(1);
                    return true;
                }
            }
            QTest::qWait(100);
        }
        QFile log(strLog);
        strReason = QStringLiteral("weston's headless backend did not come up: ") +
                    (log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(400)) : QString());
        return false;
    }

    // Records every Wayland request that reaches weston from now on; false when it cannot.
    bool WatchProtocol()
    {
        m_strProtocolLog = m_strFolder + QStringLiteral("/protocol.log");
        m_watch.setProcessEnvironment(Environment());
        m_watch.setStandardOutputFile(m_strProtocolLog);
        m_watch.start(QStringLiteral("weston-debug"), {QStringLiteral("proto")});
        if (!m_watch.waitForStarted(5000))
        {
            return false;
        }
        // Subscribed once weston logs a later client's requests.
        return WaitForMarker();
    }

    // The applications that made a top-level window since WatchProtocol, one entry per window.
    QStringList TopLevelWindows()
    {
        if (!WaitForMarker())
        {
            return {QStringLiteral("(the protocol log stopped)")};
        }
        QFile log(m_strProtocolLog);
        if (!log.open(QIODevice::ReadOnly))
        {
            return {QStringLiteral("(no protocol log)")};
        }
        const QRegularExpression reToplevel(QStringLiteral(
            R"re(client (\S+) rq xdg_surface@\d+\.get_toplevel\(new id xdg_toplevel@(\d+)\))re"));
        const QRegularExpression reAppId(
            QStringLiteral(R"re(client (\S+) rq xdg_toplevel@(\d+)\.set_app_id\("([^"]*)"\))re"));
        QStringList listKeys;
        QHash<QString, QString> hashAppIds;
        for (const QString& strLine : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n')))
        {
            QRegularExpressionMatch match = reToplevel.match(strLine);
            if (match.hasMatch())
            {
                listKeys << match.captured(1) + QLatin1Char('@') + match.captured(2);
                continue;
            }
            match = reAppId.match(strLine);
            if (match.hasMatch())
            {
                hashAppIds.insert(match.captured(1) + QLatin1Char('@') + match.captured(2),
                                  match.captured(3));
            }
        }
        QStringList listApps;
        for (const QString& strKey : listKeys)
        {
            listApps << hashAppIds.value(strKey, QStringLiteral("(no app id)"));
        }
        return listApps;
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_strFolder);
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("ml-weston"));
        env.remove(QStringLiteral("DISPLAY"));
        if (!m_strXDisplay.isEmpty())
        {
            env.insert(QStringLiteral("DISPLAY"), m_strXDisplay);
        }
        return env;
    }

private:
    // weston logs requests in the order it handles them: once another weston-debug's bind shows,
    // all that came before it is in the log.
    bool WaitForMarker()
    {
        const QByteArray baBind = "\"weston_debug_v1\"";
        const int nBefore = CountIn(baBind);
        // Until the watch has subscribed a marker may go unlogged: another one then.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_watch.state() == QProcess::Running)
        {
            QProcess marker;
            marker.setProcessEnvironment(Environment());
            marker.setProcessChannelMode(QProcess::MergedChannels);
            marker.start(QStringLiteral("weston-debug"), {QStringLiteral("--list")});
            if (!marker.waitForFinished(5000))
            {
                EndProcess(marker);
                return false;
            }
            QDeadlineTimer markerDeadline(1000);
            while (!markerDeadline.hasExpired())
            {
                if (CountIn(baBind) > nBefore)
                {
                    return true;
                }
                QTest::qWait(20);
            }
        }
        return false;
    }

    int CountIn(const QByteArray& baText) const
    {
        QFile log(m_strProtocolLog);
        return log.open(QIODevice::ReadOnly) ? log.readAll().count(baText) : 0;
    }

    QProcess m_process;
    QProcess m_watch;
    QString m_strFolder;
    QString m_strXDisplay;
    QString m_strProtocolLog;
};

// The processes whose parent is that one.
QList<qint64> ChildrenOf(qint64 nParent)
{
    QList<qint64> listChildren;
    const QStringList listEntries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& strEntry : listEntries)
    {
        bool bPid = false;
        const qint64 nPid = strEntry.toLongLong(&bPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(strEntry));
        if (!bPid || !stat.open(QIODevice::ReadOnly))
        {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray baStat = stat.readAll();
        const QList<QByteArray> listFields = baStat.mid(baStat.lastIndexOf(')') + 2).split(' ');
        if (listFields.size() > 1 && listFields.at(1).toLongLong() == nParent)
        {
            listChildren << nPid;
        }
    }
    return listChildren;
}

bool QtHasWaylandPlugin()
{
    const QDir folder(ml::QtPluginsFolder() + QStringLiteral("/platforms"));
    return !folder.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

// The dialog in its own process on that desktop, with the fake view; reads both reports.
class CProbe final
{
public:
    CProbe(const CDesktop& desktop, const QString& strViewLog, const QString& strLocalDir,
           const QString& strScaleFactor = QString())
        : CProbe(desktop.Environment(), strViewLog, strLocalDir, strScaleFactor)
    {
    }

    CProbe(QProcessEnvironment env, const QString& strViewLog, const QString& strLocalDir,
           const QString& strScaleFactor = QString())
    {
        if (!strScaleFactor.isEmpty())
        {
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), strScaleFactor);
        }
        env.insert(QStringLiteral("MATERIALLIB_VIEW_PROGRAM"),
                   BinPath(QStringLiteral("materiallib-fakeview")));
        env.insert(QStringLiteral("MATERIALLIB_FAKEVIEW_LOG"), strViewLog);
        env.insert(QStringLiteral("MATERIALLIB_LOCAL_DIR"), strLocalDir);
        m_process.setProcessEnvironment(env);
        m_strViewLog = strViewLog;
    }

    ~CProbe()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
        {
            EndProcess(m_process);
        }
    }

    void Start() { m_process.start(BinPath(QStringLiteral("materiallib-desktopprobe")), QStringList()); }

    qint64 ProcessId() const { return m_process.processId(); }

    // Ends the dialog's process through its standard input; false when it did not leave.
    bool Finish()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(10000);
    }

    // The next report of that event; empty on time-out.
    QJsonObject WaitFor(const QString& strEvent, int nTimeoutMs = 20000)
    {
        QDeadlineTimer deadline(nTimeoutMs);
        while (!deadline.hasExpired())
        {
            while (m_process.canReadLine())
            {
                const QJsonObject report = QJsonDocument::fromJson(m_process.readLine()).object();
                if (report.value(QStringLiteral("event")).toString() == strEvent)
                {
                    return report;
                }
            }
            if (m_process.state() == QProcess::NotRunning)
            {
                break;
            }
            m_process.waitForReadyRead(100);
        }
        return QJsonObject();
    }

    QByteArray StandardError()
    {
        m_baError += m_process.readAllStandardError();
        return m_baError;
    }

    QStringList ViewLog() const
    {
        QFile file(m_strViewLog);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))
                                              : QStringList();
    }

    // The text of the keys that reached the view, in order.
    QString KeysAtView() const
    {
        QString strKeys;
        for (const QString& strLine : ViewLog())
        {
            const QStringList listParts = strLine.split(QLatin1Char(' '));
            if (listParts.value(0) == QLatin1String("KEY"))
            {
                strKeys += QString::fromUtf8(QByteArray::fromBase64(listParts.value(2).toLatin1()));
            }
        }
        return strKeys;
    }

    // The launch block's screen members as the view read them; empty when it read none.
    QJsonObject LaunchScreen() const
    {
        for (const QString& strLine : ViewLog())
        {
            if (strLine.startsWith(QLatin1String("BLOCK ")))
            {
                return QJsonDocument::fromJson(QByteArray::fromBase64(strLine.mid(6).toLatin1())).object();
            }
        }
        return QJsonObject();
    }

    quint64 ViewWindow() const { return ViewLog().value(0).trimmed().toULongLong(); }

private:
    QProcess m_process;
    QString m_strViewLog;
    QByteArray m_baError;
};

QRect RectOf(const QJsonValue& value)
{
    const QJsonArray array = value.toArray();
    return array.size() == 4
               ? QRect(array.at(0).toInt(), array.at(1).toInt(), array.at(2).toInt(), array.at(3).toInt())
               : QRect();
}
} // namespace

class TestDesktops final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keysFollowFocusNotPointer_data();
    void keysFollowFocusNotPointer();
    void viewLearnsTheDialogsScale_data();
    void viewLearnsTheDialogsScale();
    void withoutForeignWindows();
    void viewThatCannotEmbedLeaves();
    void segmentFailureShowsReason();
    void underWeston_data();
    void underWeston();

private:
    std::unique_ptr<QTemporaryDir> m_pDir;
};

void TestDesktops::initTestCase()
{
    for (const char* szTool : {"Xvfb", "xdotool"})
    {
        if (QStandardPaths::findExecutable(QString::fromLatin1(szTool)).isEmpty())
        {
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(szTool))));
        }
    }
    m_pDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pDir->isValid());
}

void TestDesktops::keysFollowFocusNotPointer_data()
{
    QTest::addColumn<bool>("bWindowManager");
    QTest::newRow("no window manager") << false;
    QTest::newRow("openbox") << true;
}

// Focus and keys under a loaded machine (sanitizers, suites in parallel) take their time.
constexpr int kSettleMs = 15000;

// Click into the view, move the pointer over the title bar, type: the keys reach the view.
void TestDesktops::keysFollowFocusNotPointer()
{
    QFETCH(bool, bWindowManager);
    if (bWindowManager && (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() ||
                           QStandardPaths::findExecutable(QStringLiteral("wmctrl")).isEmpty()))
    {
        QSKIP("openbox or wmctrl is not installed");
    }
    CDesktop desktop;
    QVERIFY2(desktop.Start(bWindowManager), "the X server or the window manager did not start");
    const QString strTag =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString strLog = m_pDir->filePath(strTag + QStringLiteral(".log"));
    CProbe probe(desktop, strLog, m_pDir->filePath(QStringLiteral("local")));
    probe.Start();
    const QJsonObject opened = probe.WaitFor(QStringLiteral("opened"));
    QVERIFY2(!opened.isEmpty(), probe.StandardError().constData());
    const QPoint ptDialog = desktop.Position(opened.value(QStringLiteral("dialogWindow")).toString());
    const QRect rcTitle = RectOf(opened.value(QStringLiteral("title"))).translated(ptDialog);
    const QRect rcView = RectOf(opened.value(QStringLiteral("view"))).translated(ptDialog);
    QVERIFY2(rcView.isValid(), qPrintable(opened.value(QStringLiteral("failure")).toString()));
    QVERIFY(probe.ViewWindow() != 0);

    // Into the view, as a user clicks a search field; then away over the title.
    QVERIFY(desktop.Pointer(rcView.center()));
    QVERIFY(desktop.Run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}));
    QVERIFY(desktop.Pointer(rcTitle.center()));
    QTRY_COMPARE_WITH_TIMEOUT(desktop.FocusedWindow(), probe.ViewWindow(), kSettleMs);
    QVERIFY(desktop.Run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("abc")}));
    QTRY_COMPARE_WITH_TIMEOUT(probe.KeysAtView(), QStringLiteral("abc"), kSettleMs);

    // A click on the title bar (a drag that goes nowhere) leaves the keys with the view.
    QVERIFY(desktop.Run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}));
    QVERIFY(desktop.Pointer(rcTitle.center() + QPoint(40, 0)));
    // The window manager activates the dialog on the click; the focus comes back when it is done.
    QTRY_COMPARE_WITH_TIMEOUT(desktop.FocusedWindow(), probe.ViewWindow(), kSettleMs);
    QVERIFY(desktop.Run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("d")}));
    QTRY_COMPARE_WITH_TIMEOUT(probe.KeysAtView(), QStringLiteral("abcd"), kSettleMs);

    // Escape with the pointer over the title is the view's key too (it did not hide the dialog).
    QVERIFY(desktop.Pointer(rcTitle.center()));
    QVERIFY(desktop.Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(
        probe.ViewLog().filter(QStringLiteral("KEY %1 ").arg(int(Qt::Key_Escape))).size() == 1, kSettleMs);

    // The host sets nothing on the view's window that the X server refuses.
    QVERIFY2(!probe.StandardError().contains("BadAccess"), probe.StandardError().constData());
}

void TestDesktops::viewLearnsTheDialogsScale_data()
{
    QTest::addColumn<QString>("scaleFactor");
    QTest::addColumn<double>("expected");
    QTest::newRow("1x") << QString() << 1.0;
    QTest::newRow("2x") << QStringLiteral("2") << 2.0;
    QTest::newRow("1.5x") << QStringLiteral("1.5") << 1.5;
}

// The launch block tells the view how the dialog's window is scaled and on which screen.
void TestDesktops::viewLearnsTheDialogsScale()
{
    QFETCH(QString, scaleFactor);
    QFETCH(double, expected);
    CDesktop desktop;
    QVERIFY2(desktop.Start(false), "the X server did not start");
    const QString strLog = m_pDir->filePath(QStringLiteral("scale-%1.log").arg(QTest::currentDataTag()));
    CProbe probe(desktop, strLog, m_pDir->filePath(QStringLiteral("local")), scaleFactor);
    probe.Start();
    const QJsonObject opened = probe.WaitFor(QStringLiteral("opened"));
    QVERIFY2(!opened.isEmpty(), probe.StandardError().constData());
    QCOMPARE(opened.value(QStringLiteral("devicePixelRatio")).toDouble(), expected);
    QTRY_VERIFY(!probe.LaunchScreen().isEmpty());
    const QJsonObject screen = probe.LaunchScreen();
    QCOMPARE(screen.value(QStringLiteral("DevicePixelRatio")).toDouble(), expected);
    QCOMPARE(screen.value(QStringLiteral("ScreenName")).toString(),
             opened.value(QStringLiteral("screenName")).toString());
    QVERIFY(!screen.value(QStringLiteral("ScreenName")).toString().isEmpty());
}

// Qt's VNC platform shows windows but, like a native Wayland session, cannot wrap another
// process's window: the dialog says so and starts no view.
void TestDesktops::withoutForeignWindows()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("vnc:port=0"));
    const QString strLog = m_pDir->filePath(QStringLiteral("vnc-view.log"));
    CProbe probe(env, strLog, m_pDir->filePath(QStringLiteral("local")));
    probe.Start();
    const QJsonObject opened = probe.WaitFor(QStringLiteral("opened"));
    if (opened.isEmpty() && probe.StandardError().contains("Could not find the Qt platform plugin"))
    {
        QSKIP("Qt's VNC platform plugin is not installed");
    }
    QVERIFY2(!opened.isEmpty(), probe.StandardError().constData());
    QVERIFY(!RectOf(opened.value(QStringLiteral("view"))).isValid());
    QVERIFY2(opened.value(QStringLiteral("failure"))
                 .toString()
                 .contains(QStringLiteral("cannot show the library view")),
             qPrintable(opened.value(QStringLiteral("failure")).toString()));
    QVERIFY(!QFileInfo::exists(strLog));
}

// The reference view, asked to embed where it cannot, leaves without a window id instead of
// showing a window of its own.
void TestDesktops::viewThatCannotEmbedLeaves()
{
    QProcess view;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("vnc:port=0"));
    view.setProcessEnvironment(env);
    view.start(BinPath(QStringLiteral("materiallib-view")),
               {QStringLiteral("--client"), QStringLiteral("KVT"), QStringLiteral("--parent"),
                QStringLiteral("12345")});
    QVERIFY(view.waitForStarted(10000));
    // Its standard input stays open, as the dialog keeps it: leaving is its own doing.
    QVERIFY2(view.waitForFinished(20000), "the view stayed");
    if (view.readAllStandardError().contains("Could not find the Qt platform plugin"))
    {
        QSKIP("Qt's VNC platform plugin is not installed");
    }
    QCOMPARE(view.readAllStandardOutput(), QByteArray());
    QVERIFY(view.exitCode() != 0);
}

// When the launch data's segment cannot be made, the failure label says why and no view starts.
// A private, read-only /dev/shm (a mount namespace of its own, so root only) stands for it.
void TestDesktops::segmentFailureShowsReason()
{
    if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
    {
        QSKIP("needs root and unshare for a private /dev/shm");
    }
    const QString strLog = m_pDir->filePath(QStringLiteral("shm-view.log"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MATERIALLIB_VIEW_PROGRAM"), BinPath(QStringLiteral("materiallib-fakeview")));
    env.insert(QStringLiteral("MATERIALLIB_FAKEVIEW_LOG"), strLog);
    env.insert(QStringLiteral("MATERIALLIB_LOCAL_DIR"), m_pDir->filePath(QStringLiteral("local")));
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount -t tmpfs -o ro,size=1m tmpfs /dev/shm && exec \"$0\""),
                 BinPath(QStringLiteral("materiallib-desktopprobe"))});
    QVERIFY(probe.waitForStarted(10000));
    QDeadlineTimer deadline(20000);
    while (!probe.canReadLine() && !deadline.hasExpired() && probe.state() == QProcess::Running)
    {
        probe.waitForReadyRead(100);
    }
    const QByteArray line = probe.readLine();
    probe.closeWriteChannel();
    if (!probe.waitForFinished(10000))
    {
        EndProcess(probe);
    }
    if (line.isEmpty() && probe.readAllStandardError().contains("mount"))
    {
        QSKIP("this machine allows no private mount");
    }
    const QJsonObject opened = QJsonDocument::fromJson(line).object();
    QVERIFY2(opened.value(QStringLiteral("failure")).toString().contains(QStringLiteral("shared memory")),
             line.constData());
    QVERIFY(!QFileInfo::exists(strLog));
}

void TestDesktops::underWeston_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("bViewAlone");
    QTest::newRow("XWayland") << QStringLiteral("xcb") << false;
    QTest::newRow("native Wayland") << QStringLiteral("wayland") << false;
    QTest::newRow("native Wayland, the view alone") << QStringLiteral("wayland") << true;
}

// Under XWayland the view is embedded; in a native Wayland session the dialog says why it
// cannot be and starts no view, and the reference view, asked to embed there, leaves. weston
// itself tells which clients made top-level windows.
void TestDesktops::underWeston()
{
    QFETCH(QString, platform);
    QFETCH(bool, bViewAlone);
    for (const char* szTool : {"weston", "weston-debug"})
    {
        if (QStandardPaths::findExecutable(QString::fromLatin1(szTool)).isEmpty())
        {
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(szTool))));
        }
    }
    if (platform == QLatin1String("wayland") && !QtHasWaylandPlugin())
    {
        QSKIP("Qt's Wayland platform plugin is not installed (Debian: qtwayland5)");
    }
    const QString strTag =
        QString::fromLatin1(QTest::currentDataTag()).remove(QRegularExpression(QStringLiteral("[^A-Za-z]")));
    const QString strFolder = m_pDir->filePath(QStringLiteral("weston-%1").arg(strTag));
    QVERIFY(QDir().mkpath(strFolder));
    QVERIFY(QFile::setPermissions(strFolder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    CWeston weston;
    QString strReason;
    if (!weston.Start(strFolder, strReason))
    {
        QSKIP(qPrintable(strReason));
    }
    QVERIFY2(weston.WatchProtocol(), "weston-debug did not record weston's protocol");
    QProcessEnvironment env = weston.Environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);

    if (bViewAlone)
    {
        QProcess view;
        view.setProcessEnvironment(env);
        view.start(BinPath(QStringLiteral("materiallib-view")),
                   {QStringLiteral("--client"), QStringLiteral("KVT"), QStringLiteral("--parent"),
                    QStringLiteral("12345")});
        QVERIFY(view.waitForStarted(10000));
        const bool bLeft = view.waitForFinished(20000);
        EndProcess(view);
        QVERIFY2(bLeft, "the view stayed");
        QCOMPARE(view.readAllStandardOutput(), QByteArray());
        QVERIFY(view.exitCode() != 0);
        QCOMPARE(weston.TopLevelWindows(), QStringList());
        return;
    }

    const QString strLog = strFolder + QStringLiteral("/view.log");
    CProbe probe(env, strLog, m_pDir->filePath(QStringLiteral("local")));
    probe.Start();
    const QJsonObject opened = probe.WaitFor(QStringLiteral("opened"));
    QVERIFY2(!opened.isEmpty(), probe.StandardError().constData());
    QCOMPARE(opened.value(QStringLiteral("platform")).toString(), platform);
    if (platform == QLatin1String("xcb"))
    {
        QVERIFY2(RectOf(opened.value(QStringLiteral("view"))).isValid(),
                 qPrintable(opened.value(QStringLiteral("failure")).toString()));
        QVERIFY(probe.ViewWindow() != 0);
        // The view runs as the dialog's child: what the native case looks for is there to find.
        QCOMPARE(ChildrenOf(probe.ProcessId()).size(), 1);
        QVERIFY2(!probe.StandardError().contains("BadAccess"), probe.StandardError().constData());
        return;
    }
    QVERIFY(!RectOf(opened.value(QStringLiteral("view"))).isValid());
    // No view was started, nor one left running, so none can show up as a window of its own.
    QCOMPARE(ChildrenOf(probe.ProcessId()), QList<qint64>());
    QVERIFY(probe.Finish());
    QCOMPARE(weston.TopLevelWindows(), QStringList{QStringLiteral("materiallib-desktopprobe")});
    QVERIFY(!QFileInfo::exists(strLog));
    // The failure label, and below it what to do, in plain words.
    const QStringList listFailure =
        opened.value(QStringLiteral("failure")).toString().split(QLatin1Char('\n'));
    QVERIFY2(listFailure.size() == 2 && !listFailure.at(0).isEmpty(),
             qPrintable(opened.value(QStringLiteral("failure")).toString()));
    QVERIFY2(listFailure.at(1).contains(QStringLiteral("QT_QPA_PLATFORM=xcb")),
             qPrintable(listFailure.at(1)));
}

QTEST_GUILESS_MAIN(TestDesktops)
#include "tst_desktops.moc"
