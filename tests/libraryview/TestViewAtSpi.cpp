// What a screen reader finds: the demo host's dialog with the real view embedded, on a private
// session bus with its own accessibility bus, read back over AT-SPI by a separate client.

#include "CDemoRun.h"

#include <memory>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Tests which named objects a separate Python client finds in the accessibility tree of a running
// host and its embedded view. initTestCase starts a private session bus, then the accessibility
// bus launcher, then the host, and that order matters because each needs the one before it. It
// then dumps the tree repeatedly until two known objects appear or time runs out, and keeps the
// last parse in m_vecTree. The test functions only search that snapshot, so they need no bus of
// their own. A missing tool or a bus that does not come up skips the suite, while a missing object
// fails its own row.
const QString kLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
// Debian's python3-pyatspi is for the system's interpreter, whatever else PATH holds.
const QString kPython = QStringLiteral("/usr/bin/python3");

// One object of the tree: its application, role, name and description.
struct CAccessible
{
    // Not a field of the object's own line: ParseTree fills it from the last depth 0 line above.
    QString strApplication;
    QString strRole;
    QString strName;
    QString strDescription;
};

// atspi-tree.py's lines: depth, role, name, description; depth 0 is an application.
QVector<CAccessible> ParseTree(const QByteArray& baText)
{
    QVector<CAccessible> vecObjects;
    QString strApplication;
    for (const QByteArray& baLine : baText.split('\n'))
    {
        // With tabs between fields, "0", "application", "materiallib-view", "" sets the current
        // application. A following "3", "slider", "Roughness", "" becomes a slider of
        // materiallib-view.
        const QStringList listFields = QString::fromUtf8(baLine).split(QLatin1Char('\t'));
        // The text after the last line break is empty and splits into one field, so it is dropped
        // here, as is any other line without all four fields.
        if (listFields.size() < 4)
        {
            continue;
        }
        // The depth serves only to spot a new application; the nesting below it is not kept. The
        // application's own line is appended too, under its own name.
        if (listFields.at(0) == QLatin1String("0"))
        {
            strApplication = listFields.at(2);
        }
        vecObjects.append({strApplication, listFields.at(1), listFields.at(2), listFields.at(3)});
    }
    return vecObjects;
}

// The comparison is exact and case-sensitive, and it ignores the description. A tile named "Pine,
// System Library" does not satisfy a search for "Pine, System Library, favourite".
bool Has(const QVector<CAccessible>& vecObjects, const QString& strApplication, const QString& strRole,
         const QString& strName)
{
    return std::any_of(vecObjects.cbegin(), vecObjects.cend(), [&](const CAccessible& object) {
        return object.strApplication == strApplication && object.strRole == strRole &&
               object.strName == strName;
    });
}
} // namespace

class TestViewAtSpi final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void reachable_data();
    void reachable();
    void noSymbolAsName();

private:
    // On false, strWhy holds the reason and processes already started may still be running;
    // cleanupTestCase stops them.
    bool StartBuses(QString& strWhy);
    QByteArray DumpTree(QString& strWhy);
    bool TreeComplete(const QVector<CAccessible>& vecObjects) const;

    // Declared first so that it is destroyed last: the folder holds the session bus's socket and
    // settings, and must outlive the processes declared below it.
    QTemporaryDir m_dir;
    QProcess m_sessionBus;
    QProcess m_launcher;
    QProcessEnvironment m_pythonEnvironment; // the private session's, for the AT-SPI client
    // Stays null when StartBuses fails, which is why cleanupTestCase checks it.
    std::unique_ptr<CDemoRun> m_pRun;
    QVector<CAccessible> m_vecTree;
};

bool TestViewAtSpi::StartBuses(QString& strWhy)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() || !QFile::exists(kLauncher))
    {
        strWhy = QStringLiteral("dbus-daemon or %1 is not installed (at-spi2-core)").arg(kLauncher);
        return false;
    }
    QProcess probe;
    probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
    {
        strWhy = QStringLiteral("%1 cannot import pyatspi (python3-pyatspi)").arg(kPython);
        return false;
    }
    // Everything of the session below our folder: the buses' sockets, the launcher's settings.
    const QString strRuntime = m_dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(strRuntime);
    // A runtime directory is expected to be accessible to its owner alone, so group and others get
    // nothing.
    QFile::setPermissions(strRuntime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), strRuntime);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
    // An inherited address would lead programs started with this environment to the outer
    // session's accessibility bus instead of the private one.
    environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    m_sessionBus.setProcessEnvironment(environment);
    // Without forking, the daemon remains this QProcess's child, so state() and terminate() act on
    // the bus itself. It prints its address to standard output, which is read below.
    m_sessionBus.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"),
                        QStringLiteral("--address=unix:path=%1/session-bus").arg(strRuntime),
                        QStringLiteral("--print-address=1")});
    const QDeadlineTimer deadline(20000);
    // Data may arrive in pieces, so the loop waits for a whole line. It also ends when the daemon
    // exits or 20 seconds have passed.
    while (!m_sessionBus.canReadLine() && m_sessionBus.state() != QProcess::NotRunning &&
           !deadline.hasExpired())
    {
        m_sessionBus.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    const QString strAddress = QString::fromUtf8(m_sessionBus.readLine()).trimmed();
    if (strAddress.isEmpty())
    {
        strWhy = QStringLiteral("the session bus could not start: %1")
                     .arg(QString::fromUtf8(m_sessionBus.readAllStandardError()).trimmed());
        return false;
    }
    // Known only now that the bus has printed it. The launcher, dbus-send and the Python client
    // all get the address from this environment.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), strAddress);
    m_launcher.setProcessEnvironment(environment);
    m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // It puts the accessibility bus's address on the X root window, where Qt looks for it first.
    // This suite's own X connection keeps the server from resetting, which would drop it.
    m_launcher.start(kLauncher, {QStringLiteral("--launch-immediately")});
    // This shows only that the process runs, not that its bus is up; the loop below finds that
    // out.
    if (!m_launcher.waitForStarted(10000))
    {
        strWhy = QStringLiteral("%1 could not start: %2").arg(kLauncher, m_launcher.errorString());
        return false;
    }
    // A program that starts before the accessibility bus is up never joins it: the host is
    // started only once the launcher gives the bus's address.
    const QDeadlineTimer deadlineBus(20000);
    for (;;)
    {
        QProcess ask;
        ask.setProcessEnvironment(environment);
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                   QStringLiteral("org.a11y.Bus.GetAddress")});
        // A successful exit is not enough: the reply must also contain a socket address.
        if (ask.waitForFinished(5000) && ask.exitCode() == 0 && ask.readAllStandardOutput().contains("unix:"))
        {
            break;
        }
        ask.kill();
        ask.waitForFinished(1000);
        // Checked after a failed attempt, so the bus is asked at least once. A launcher that has
        // exited ends the wait at once instead of using up the 20 seconds.
        if (deadlineBus.hasExpired() || m_launcher.state() == QProcess::NotRunning)
        {
            strWhy = QStringLiteral("the accessibility bus did not come up");
            return false;
        }
        QTest::qWait(100);
    }
    // The host and the view inherit this process's environment.
    for (const QString& strName : {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                   QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_CACHE_HOME")})
    {
        qputenv(strName.toUtf8().constData(), environment.value(strName).toUtf8());
    }
    qputenv("QT_ACCESSIBILITY", "1");
    // Qt otherwise turns its AT-SPI bridge on only when the desktop reports assistive technology
    // in use, which nothing does in this bare session.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    m_pythonEnvironment = environment;
    return true;
}

QByteArray TestViewAtSpi::DumpTree(QString& strWhy)
{
    QProcess dump;
    dump.setProcessEnvironment(m_pythonEnvironment);
    dump.start(kPython, {QStringLiteral(ML_VIEW_ATSPI_TREE)});
    // A timeout, a crash and a nonzero exit all give an empty result, with the client's error
    // output in strWhy. On success strWhy is left as it was.
    if (!dump.waitForFinished(30000) || dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0)
    {
        dump.kill();
        dump.waitForFinished(5000);
        strWhy = QString::fromUtf8(dump.readAllStandardError());
        return {};
    }
    return dump.readAllStandardOutput();
}

bool TestViewAtSpi::TreeComplete(const QVector<CAccessible>& vecObjects) const
{
    // One object from each application: the tile shows that the view is laid out and the favourite
    // applied, the button that the host's dialog is on the bus. Other expected objects are not
    // waited for.
    return Has(vecObjects, QStringLiteral("materiallib-view"), QStringLiteral("list item"),
               QStringLiteral("Pine, System Library, favourite")) &&
           Has(vecObjects, QStringLiteral("materiallib-demohost"), QStringLiteral("push button"),
               QStringLiteral("Close"));
}

void TestViewAtSpi::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString strWhy;
    if (!StartBuses(strWhy))
    {
        // Skipping in initTestCase skips every test function, but cleanupTestCase still runs.
        QSKIP(qPrintable(strWhy));
    }
    m_pRun = std::make_unique<CDemoRun>(m_dir.filePath(QStringLiteral("run")));
    // The script makes Pine a favourite, which the tile name awaited in TreeComplete depends on.
    QVERIFY(m_pRun->Start({QStringLiteral("favorite system Pine"), QStringLiteral("settle")}));
    QVERIFY2(m_pRun->WaitForScript(), qPrintable(m_pRun->ErrorText()));
    // The objects come over the bus as the client asks; the tiles once the view has laid them out.
    QByteArray baTree;
    bool bAnswered = false; // the accessibility bus and its registry answered the client once
    const QDeadlineTimer deadline(30000);
    do
    {
        baTree = DumpTree(strWhy);
        // Once true it stays true, so a later dump that fails cannot turn a real failure into a
        // skip.
        bAnswered = bAnswered || !baTree.isEmpty();
        // The comma expression pauses 200 ms only if the tree is incomplete and time remains. The
        // deadline is checked between dumps, so one already started may run past it.
        m_vecTree = ParseTree(baTree);
    } while (!TreeComplete(m_vecTree) && !deadline.hasExpired() && (QTest::qWait(200), true));
    if (!bAnswered)
    {
        QSKIP(qPrintable(QStringLiteral("the accessibility bus did not answer: ") + strWhy));
    }
    // Not a failure here: the raw tree is logged, and the rows of reachable() then name what is
    // missing.
    if (!TreeComplete(m_vecTree))
    {
        qWarning().noquote() << baTree;
    }
}

void TestViewAtSpi::cleanupTestCase()
{
    // The host goes first, while the buses it uses still run; then the launcher, and last the
    // session bus that the launcher is connected to.
    if (m_pRun)
    {
        m_pRun->Finish();
    }
    for (QProcess* pProcess : {&m_launcher, &m_sessionBus})
    {
        if (pProcess->state() != QProcess::NotRunning)
        {
            pProcess->terminate();
            if (!pProcess->waitForFinished(10000))
            {
                pProcess->kill();
                pProcess->waitForFinished(5000);
            }
        }
    }
}

void TestViewAtSpi::reachable_data()
{
    QTest::addColumn<QString>("application");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("name");
    const QString strView = QStringLiteral("materiallib-view");
    QTest::newRow("search field") << strView << "text"
                                  << "Search materials";
    QTest::newRow("grid") << strView << "list"
                          << "Materials";
    QTest::newRow("library list") << strView << "list"
                                  << "Libraries";
    // Granite is not a favourite, so its name must end after the library; the exact match would
    // reject an added suffix.
    QTest::newRow("tile: name and library") << strView << "list item"
                                            << "Granite, System Library";
    QTest::newRow("tile: favourite") << strView << "list item"
                                     << "Pine, System Library, favourite";
    QTest::newRow("roughness slider") << strView << "slider"
                                      << "Roughness";
    QTest::newRow("dialog's close button") << QStringLiteral("materiallib-demohost") << "push button"
                                           << "Close";
}

void TestViewAtSpi::reachable()
{
    QFETCH(QString, application);
    QFETCH(QString, role);
    QFETCH(QString, name);
    QVERIFY2(Has(m_vecTree, application, role, name),
             qPrintable(QStringLiteral("no %1 \"%2\" in %3").arg(role, name, application)));
}

void TestViewAtSpi::noSymbolAsName()
{
    // A glyph is no name: a button read out as "times" or "right-pointing double angle".
    for (const CAccessible& object : m_vecTree)
    {
        if (object.strRole == QLatin1String("push button"))
        {
            // U+00D7 is the multiplication sign and U+00BB the right-pointing double angle. Only a
            // name that is exactly one of these glyphs fails.
            QVERIFY2(object.strName != QString(QChar(0x00D7)) && object.strName != QString(QChar(0x00BB)),
                     qPrintable(object.strApplication + QLatin1String(": ") + object.strName));
        }
    }
}

// The application object is created before initTestCase runs, so the X connection that StartBuses
// relies on is open before the launcher starts.
QTEST_MAIN(TestViewAtSpi)
#include "TestViewAtSpi.moc"
