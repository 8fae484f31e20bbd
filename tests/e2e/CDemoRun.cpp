/*
 * Runs the demo host as a child process in a folder of its own and turns its output into data a
 * test can check. Start lays out the folder, writes the view's script and launches the host; from
 * then on standard output is split into JSON events and standard error is collected for the
 * script's progress lines. Both arrive through the event loop, so the waiting methods go through
 * WaitUntil, which keeps that loop running. Finish ends the host's input, waits for its exit and
 * reads what is left in the pipes. SavedProject belongs after Finish, since the host writes that
 * file on leaving.
 */
#include "CDemoRun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QtTest>

bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs)
{
    const QDeadlineTimer deadline(nTimeoutMs);
    // The condition is tried before the deadline, so one that already holds succeeds even with a
    // time-out of 0.
    while (!condition())
    {
        if (deadline.hasExpired())
        {
            return false;
        }
        // A plain sleep would block the signals of QProcess, and a condition on its output would
        // then not change.
        QTest::qWait(20);
    }
    return true;
}

bool ProcessAlive(qint64 nPid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(nPid));
    if (nPid <= 0 || !stat.open(QIODevice::ReadOnly))
    {
        return false;
    }
    // "pid (name) state ...": the name may hold blanks and parentheses, the state follows the last ')'.
    const QByteArray baStat = stat.readAll();
    // In "7 (a b) S 1" the last ')' is at index 6 and the state S at 8, hence the + 2. Z is a
    // process that has ended but was not yet reaped, X a dead one; both count as gone.
    const int nClose = baStat.lastIndexOf(')');
    return nClose >= 0 && baStat.size() > nClose + 2 && baStat.at(nClose + 2) != 'Z' &&
           baStat.at(nClose + 2) != 'X';
}

CDemoRun::CDemoRun(const QString& strFolder)
    : m_strFolder(strFolder)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &CDemoRun::onOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this,
            [this] { m_baError += m_process.readAllStandardError(); });
}

CDemoRun::~CDemoRun()
{
    // A failed check leaves a test early, without Finish; this keeps such a run from leaving its
    // host behind.
    if (m_process.state() != QProcess::NotRunning)
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool CDemoRun::Start(const QStringList& listScript, const QStringList& listExtraArguments)
{
    const QString strRuntime = m_strFolder + QStringLiteral("/runtime");
    // The runtime folder is open to its owner alone, as the XDG rules demand of XDG_RUNTIME_DIR.
    if (!QDir().mkpath(FavoritesFolder()) || !QDir().mkpath(m_strFolder + QStringLiteral("/local")) ||
        !QDir().mkpath(strRuntime) ||
        !QFile::setPermissions(strRuntime,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
    {
        return false;
    }
    QFile script(m_strFolder + QStringLiteral("/view.script"));
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        script.write((listScript.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0)
    {
        return false;
    }
    // Closing flushes the buffered text, so the script is complete on disk before the host starts.
    script.close();
    // Runs may share a folder. Without this, SavedProject could return the project of an earlier
    // run when the present one wrote none.
    QFile::remove(m_strFolder + QStringLiteral("/project.json"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MATERIALLIB_VIEW_SCRIPT"), script.fileName());
    environment.insert(QStringLiteral("MATERIALLIB_LOCAL_DIR"), m_strFolder + QStringLiteral("/local/"));
    environment.insert(QStringLiteral("MATERIALLIB_FAVORITES_DIR"), FavoritesFolder());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), strRuntime);
    // Values set in the shell that runs the tests would otherwise be inherited by the host and
    // alter the run.
    environment.remove(QStringLiteral("MATERIALLIB_VIEW_PROGRAM"));
    environment.remove(QStringLiteral("MATERIALLIB_CLOUD_URL"));
    m_process.setProcessEnvironment(environment);
    // Nothing the host or the view writes by a relative path lands in the build.
    m_process.setWorkingDirectory(m_strFolder);
    // CTest names the build's program folder; started by hand, the suite lies in that folder itself.
    QString strBin = qEnvironmentVariable("MATERIALLIB_TEST_BIN");
    if (strBin.isEmpty())
    {
        strBin = QCoreApplication::applicationDirPath();
    }
    m_process.setProgram(strBin + QStringLiteral("/materiallib-demohost"));
    // --quit-at-eof is what lets Finish end the host by closing its input.
    m_process.setArguments(QStringList{QStringLiteral("--open"), QStringLiteral("--apply-button"),
                                       QStringLiteral("--log-json"), QStringLiteral("--save-project"),
                                       m_strFolder + QStringLiteral("/project.json"),
                                       QStringLiteral("--quit-at-eof")} +
                           listExtraArguments);
    m_process.start();
    return m_process.waitForStarted(10000);
}

void CDemoRun::onOutput()
{
    // Output comes in pieces that need not end at a line. After {"event":"A"} with its newline and
    // then {"ev, one event is stored and {"ev waits in m_baPending for the rest.
    m_baPending += m_process.readAllStandardOutput();
    int nEnd = 0;
    while ((nEnd = m_baPending.indexOf('\n')) >= 0)
    {
        const QByteArray baLine = m_baPending.left(nEnd);
        m_baPending.remove(0, nEnd + 1);
        const QJsonDocument document = QJsonDocument::fromJson(baLine);
        const QString strEvent = document.object().value(QStringLiteral("event")).toString();
        // Blank lines and JSON without an "event" text land here too, so a test can demand that
        // the host prints nothing but events.
        if (!document.isObject() || strEvent.isEmpty())
        {
            m_listStrayLines.append(QString::fromUtf8(baLine));
            continue;
        }
        // Both lists grow together, so an index means the same event in each.
        m_vecEvents.append(document.object());
        m_listEventNames.append(strEvent);
    }
}

bool CDemoRun::WaitForScript(int nTimeoutMs)
{
    // A failed script or a host that has exited ends the wait at once instead of using up the
    // time.
    const auto ended = [this] {
        return m_baError.contains("script: done\n") || m_baError.contains("script: FAIL") ||
               m_process.state() == QProcess::NotRunning;
    };
    // The end alone is not success: the configuration must have been reported as good and the
    // script must have run to "done".
    return WaitUntil(ended, nTimeoutMs) && m_baError.contains("script: ok (configuration)\n") &&
           m_baError.contains("script: done\n");
}

bool CDemoRun::WaitForEvents(const QString& strEvent, int nCount, int nTimeoutMs)
{
    // The count runs from the start of the host, so waiting for a second event means passing 2,
    // not 1.
    return WaitUntil([&] { return m_listEventNames.count(strEvent) >= nCount; }, nTimeoutMs);
}

int CDemoRun::Finish()
{
    m_process.closeWriteChannel();
    if (!WaitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 20000))
    {
        return -1;
    }
    // The process can end with output still unread in its pipes; reading it here makes the events
    // and the error text complete for the checks after Finish.
    onOutput();
    m_baError += m_process.readAllStandardError();
    // A crash gives -1 as well, so it cannot pass for exit code 0.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void CDemoRun::Kill()
{
    m_process.kill();
    m_process.waitForFinished(10000);
}

QVector<QJsonObject> CDemoRun::Events(const QString& strEvent) const
{
    QVector<QJsonObject> vecEvents;
    for (const QJsonObject& event : m_vecEvents)
    {
        if (event.value(QStringLiteral("event")).toString() == strEvent)
        {
            vecEvents.append(event);
        }
    }
    return vecEvents;
}

qint64 CDemoRun::ViewPid() const
{
    // The id is 0 when the host is not running; no task folder exists for it, and the result is 0.
    const qint64 nHost = m_process.processId();
    // Children are listed per thread of the parent; the dialog starts the view from its GUI thread,
    // but nothing says which thread that is.
    const QStringList listTasks =
        QDir(QStringLiteral("/proc/%1/task").arg(nHost)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& strTask : listTasks)
    {
        QFile children(QStringLiteral("/proc/%1/task/%2/children").arg(nHost).arg(strTask));
        if (!children.open(QIODevice::ReadOnly))
        {
            continue;
        }
        // The ids are separated by blanks, with one after the last, so the split can yield an
        // empty piece; the check on baPid drops it.
        for (const QByteArray& baPid : children.readAll().split(' '))
        {
            // The arguments in cmdline are separated by zero bytes, and the first is the program.
            // The slash in the compared ending keeps out programs whose name merely ends in the
            // same text.
            QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(baPid.trimmed())));
            if (!baPid.trimmed().isEmpty() && commandLine.open(QIODevice::ReadOnly) &&
                commandLine.readAll().split('\0').value(0).endsWith("/materiallib-view"))
            {
                return baPid.trimmed().toLongLong();
            }
        }
    }
    return 0;
}

QMap<QString, QJsonObject> CDemoRun::SavedProject() const
{
    QMap<QString, QJsonObject> mapMaterials;
    QFile file(m_strFolder + QStringLiteral("/project.json"));
    // A file that is missing or holds no valid JSON gives an empty map, not an error.
    if (!file.open(QIODevice::ReadOnly))
    {
        return mapMaterials;
    }
    for (const QJsonValue& value :
         QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("instances")).toArray())
    {
        // The map sorts by id, whatever the order in the file; if an id came twice, the later
        // entry would stay.
        mapMaterials.insert(value.toObject().value(QStringLiteral("id")).toString(), value.toObject());
    }
    return mapMaterials;
}
