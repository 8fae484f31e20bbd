/*
 * Runs a fake view for tests and collects the lines it reports. Start makes it a child process and
 * reads its standard output; ExpectLaunch instead sets environment variables for a launch made
 * elsewhere in the test process and follows a log file. Both sources pass through Poll and
 * HandleLine into the shared CPrivate state, which the waiting methods check through WaitUntil.
 * Nothing is read in the background, so that state only advances when a method polls.
 */
#include "FakeViewProcess.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace
{
using ml::platform::NativeWindowHandle;

const char* const kLaunchVariables[] = {"MATERIALLIB_VIEW_PROGRAM", "MATERIALLIB_FAKEVIEW_LOG",
                                        "MATERIALLIB_FAKEVIEW_MODE", "MATERIALLIB_FAKEVIEW_DELAY_MS"};

// The value a variable had before the test changed it; bWasSet tells an unset variable from one
// set to an empty value.
struct CSavedVariable
{
    QByteArray baName;
    bool bWasSet = false;
    QByteArray baValue;
};
} // namespace

struct CFakeViewProcess::CPrivate
{
    std::unique_ptr<QProcess> pProcess;
    QTemporaryDir tempDir;
    // Declared after tempDir, so it is destroyed first and the log is closed before its folder is
    // removed.
    std::unique_ptr<QFile> pLog;
    QVector<CSavedVariable> vecSavedVariables;

    // The start of a line whose end has not arrived yet; the next Poll appends to it.
    QByteArray baPartialLine;
    bool bIdSeen = false;
    NativeWindowHandle hWindow = 0;
    bool bExitSeen = false;
    std::optional<QJsonObject> launchBlock;
    QVector<CMessage> vecReceived;
    int nSendCount = 0;
    // Results by send number. An entry without a value means the view answered but reported no
    // number; a missing entry means no answer yet.
    QMap<int, std::optional<std::int64_t>> mapSent;

    void Poll();
    void HandleLine(const QByteArray& baLine);
    bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs);
    bool ProcessRunning() const { return pProcess && pProcess->state() != QProcess::NotRunning; }
    void SetVariable(const char* pszName, const QByteArray& baValue);
    void RestoreVariables();
};

// Takes whatever is new without blocking and hands on complete lines only. If "RECV 5" arrives
// first and " 7 aGk=\n" later, HandleLine runs once, with the joined line. A process takes
// precedence over a log.
void CFakeViewProcess::CPrivate::Poll()
{
    QByteArray baNew;
    if (pProcess)
        baNew = pProcess->readAllStandardOutput();
    else if (pLog)
    {
        // Opening fails while the log does not exist, so each poll tries again. Once open, the
        // file keeps its position and readAll returns only what was added since.
        if (!pLog->isOpen())
            pLog->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (pLog->isOpen())
            baNew = pLog->readAll();
    }
    baPartialLine += baNew;
    int nEnd = 0;
    while ((nEnd = baPartialLine.indexOf('\n')) >= 0)
    {
        const QByteArray baLine = baPartialLine.left(nEnd);
        baPartialLine.remove(0, nEnd + 1);
        HandleLine(baLine);
    }
}

// The first line is the window id, whatever it holds; text that is no number gives 0, which Start
// and WaitForLaunch report as failure. Later lines are a kind and fields split at spaces, which
// base64 never contains. Missing fields read as empty through value(), and unknown kinds are
// ignored.
void CFakeViewProcess::CPrivate::HandleLine(const QByteArray& baLine)
{
    if (!bIdSeen)
    {
        bIdSeen = true;
        hWindow = static_cast<NativeWindowHandle>(baLine.trimmed().toULongLong());
        return;
    }
    const QList<QByteArray> listParts = baLine.split(' ');
    const QByteArray& baKind = listParts.first();
    if (baKind == "RECV")
    {
        CMessage message;
        message.nDwData = listParts.value(1).toULongLong();
        message.hSender = static_cast<NativeWindowHandle>(listParts.value(2).toULongLong());
        message.baBytes = QByteArray::fromBase64(listParts.value(3));
        vecReceived.append(message);
    }
    else if (baKind == "SENT")
    {
        bool bOk = false;
        // "SENT 1 3" stores result 1 for send 3; a first field that is not a number stores an
        // empty result for it.
        const std::int64_t nResult = listParts.value(1).toLongLong(&bOk);
        mapSent.insert(listParts.value(2).toInt(), bOk ? std::optional<std::int64_t>(nResult) : std::nullopt);
    }
    else if (baKind == "EXIT")
        bExitSeen = true;
    else if (baKind == "BLOCK")
        launchBlock = QJsonDocument::fromJson(QByteArray::fromBase64(listParts.value(1))).object();
}

// The condition is tested after a poll and before the deadline, so even a timeout of 0 gets one
// full check. qWait runs the event loop between checks, which lets QProcess notice output and
// exit, and lets objects living in this thread go on working.
bool CFakeViewProcess::CPrivate::WaitUntil(const std::function<bool()>& condition, int nTimeoutMs)
{
    QDeadlineTimer deadline(nTimeoutMs);
    for (;;)
    {
        Poll();
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
}

void CFakeViewProcess::CPrivate::SetVariable(const char* pszName, const QByteArray& baValue)
{
    const bool bSaved =
        std::any_of(vecSavedVariables.begin(), vecSavedVariables.end(),
                    [pszName](const CSavedVariable& saved) { return saved.baName == pszName; });
    // Only the first change saves the old value. A second ExpectLaunch would otherwise save the
    // test's own setting and restore that.
    if (!bSaved)
        vecSavedVariables.append({pszName, qEnvironmentVariableIsSet(pszName), qgetenv(pszName)});
    if (baValue.isEmpty())
        qunsetenv(pszName);
    else
        qputenv(pszName, baValue);
}

void CFakeViewProcess::CPrivate::RestoreVariables()
{
    for (const CSavedVariable& saved : vecSavedVariables)
    {
        if (saved.bWasSet)
            qputenv(saved.baName.constData(), saved.baValue);
        else
            qunsetenv(saved.baName.constData());
    }
    vecSavedVariables.clear();
}

QJsonObject CFakeViewProcess::CMessage::Json() const
{
    return QJsonDocument::fromJson(baBytes).object();
}

CFakeViewProcess::CFakeViewProcess()
    : m_pPrivate(new CPrivate)
{
}

// Only a child from Start is ended here: asked first, killed if it is still running after 3
// seconds. The environment is restored in either case.
CFakeViewProcess::~CFakeViewProcess()
{
    if (m_pPrivate->ProcessRunning())
    {
        m_pPrivate->pProcess->write("QUIT\n");
        if (!m_pPrivate->pProcess->waitForFinished(3000))
        {
            m_pPrivate->pProcess->kill();
            m_pPrivate->pProcess->waitForFinished(3000);
        }
    }
    m_pPrivate->RestoreVariables();
}

QString CFakeViewProcess::ProgramPath()
{
    QString strFolder = qEnvironmentVariable("MATERIALLIB_TEST_BIN");
    if (strFolder.isEmpty())
        strFolder = QCoreApplication::applicationDirPath();
    return strFolder + "/materiallib-fakeview";
}

// Succeeds only with a non-zero window id. The wait also ends when the process stops or never
// started, so a missing program does not use up the timeout.
bool CFakeViewProcess::Start(NativeWindowHandle hParent, const QString& strMode, int nDelayMs, int nTimeoutMs)
{
    CPrivate& d = *m_pPrivate;
    d.pProcess = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The copied environment can hold a log path from an earlier ExpectLaunch; the child must not
    // inherit it, as its standard output is read here.
    environment.remove("MATERIALLIB_FAKEVIEW_LOG");
    environment.insert("MATERIALLIB_FAKEVIEW_MODE", strMode);
    environment.insert("MATERIALLIB_FAKEVIEW_DELAY_MS", QString::number(nDelayMs));
    d.pProcess->setProcessEnvironment(environment);
    d.pProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    d.pProcess->start(ProgramPath(), {"--client", "KVT", "--parent", QString::number(hParent)});
    d.WaitUntil([&d] { return d.bIdSeen || !d.ProcessRunning(); }, nTimeoutMs);
    return d.hWindow != 0;
}

// Changes this process's own environment, so it must come before the launch it is meant for. The
// variables stay set until the destructor restores them.
void CFakeViewProcess::ExpectLaunch(const QString& strMode, int nDelayMs)
{
    CPrivate& d = *m_pPrivate;
    const QString strLogPath = d.tempDir.filePath(QString("view-%1.log").arg(d.vecSavedVariables.size()));
    d.pLog = std::make_unique<QFile>(strLogPath);
    d.SetVariable("MATERIALLIB_VIEW_PROGRAM", QFile::encodeName(ProgramPath()));
    d.SetVariable("MATERIALLIB_FAKEVIEW_LOG", QFile::encodeName(strLogPath));
    d.SetVariable("MATERIALLIB_FAKEVIEW_MODE", strMode.toUtf8());
    d.SetVariable("MATERIALLIB_FAKEVIEW_DELAY_MS",
                  nDelayMs > 0 ? QByteArray::number(nDelayMs) : QByteArray());
}

bool CFakeViewProcess::WaitForLaunch(int nTimeoutMs)
{
    CPrivate& d = *m_pPrivate;
    d.WaitUntil([&d] { return d.bIdSeen; }, nTimeoutMs);
    return d.hWindow != 0;
}

// Empty when no block came in time. A block that is not valid JSON still counts as received and
// gives an empty object.
std::optional<QJsonObject> CFakeViewProcess::WaitForLaunchBlock(int nTimeoutMs)
{
    CPrivate& d = *m_pPrivate;
    d.WaitUntil([&d] { return d.launchBlock.has_value(); }, nTimeoutMs);
    return d.launchBlock;
}

NativeWindowHandle CFakeViewProcess::WindowId() const
{
    return m_pPrivate->hWindow;
}

QVector<CFakeViewProcess::CMessage> CFakeViewProcess::Received()
{
    m_pPrivate->Poll();
    return m_pPrivate->vecReceived;
}

// Searches from the oldest message on each check and removes nothing, so a message that came
// before the call matches at once, and repeating the call finds the same one. On timeout pFound is
// left untouched.
bool CFakeViewProcess::WaitForMessage(const std::function<bool(const CMessage&)>& predicate, CMessage* pFound,
                                      int nTimeoutMs)
{
    CPrivate& d = *m_pPrivate;
    return d.WaitUntil(
        [&] {
            for (const CMessage& message : d.vecReceived)
            {
                if (predicate(message))
                {
                    if (pFound != nullptr)
                        *pFound = message;
                    return true;
                }
            }
            return false;
        },
        nTimeoutMs);
}

bool CFakeViewProcess::WaitForMessageType(const QString& strType, QJsonObject* pFound, int nTimeoutMs)
{
    CMessage found;
    if (!WaitForMessage([&strType](const CMessage& message) { return message.MessageType() == strType; },
                        &found, nTimeoutMs))
        return false;
    if (pFound != nullptr)
        *pFound = found.Json();
    return true;
}

// Empty when the view is gone, no answer came in time, or the send gave no result. A child is told
// to send over its standard input; without one, this process sends in the view's name, using its
// window id as the sender.
std::optional<std::int64_t> CFakeViewProcess::Send(NativeWindowHandle hTarget, const QByteArray& baBytes,
                                                   int nTimeoutMs)
{
    CPrivate& d = *m_pPrivate;
    if (d.pProcess)
    {
        if (!d.ProcessRunning())
            return std::nullopt;
        // The command carries no number, so the view's answers must count the SEND commands from 1
        // in order. A late answer to send 3 is stored under 3 and cannot be taken for that of send
        // 4.
        const int nSequence = ++d.nSendCount;
        d.pProcess->write("SEND " + QByteArray::number(static_cast<quint64>(hTarget)) + " " +
                          baBytes.toBase64() + "\n");
        if (!d.WaitUntil([&d, nSequence] { return d.mapSent.contains(nSequence) || !d.ProcessRunning(); },
                         nTimeoutMs))
            return std::nullopt;
        return d.mapSent.value(nSequence);
    }
    // The worker owns what it uses, so giving up on it early leaves nothing dangling.
    struct CShared
    {
        std::atomic<bool> bDone{false};
        std::optional<std::int64_t> nResult;
    };
    auto pShared = std::make_shared<CShared>();
    ml::platform::CCopyDataMessage message;
    message.hSender = d.hWindow;
    message.vecBytes.assign(baBytes.begin(), baBytes.end());
    // Sending on another thread keeps this one's event loop running in WaitUntil, so a target
    // window served by this thread can still answer.
    std::thread([pShared, hTarget, nTimeoutMs, message = std::move(message)] {
        pShared->nResult =
            ml::platform::SendCopyData(hTarget, message, ml::platform::kConnectTimeoutMs, nTimeoutMs);
        // Set after nResult, which this thread reads only once it has seen bDone true; that order
        // keeps the two threads from touching the result together.
        pShared->bDone = true;
    }).detach();
    // The worker may spend the connect timeout and then the answer timeout, so the wait allows for
    // both.
    if (!d.WaitUntil([&pShared] { return pShared->bDone.load(); },
                     nTimeoutMs + ml::platform::kConnectTimeoutMs))
        return std::nullopt;
    return pShared->nResult;
}

std::optional<std::int64_t> CFakeViewProcess::SendJson(NativeWindowHandle hTarget, const QJsonObject& object,
                                                       int nTimeoutMs)
{
    return Send(hTarget, QJsonDocument(object).toJson(QJsonDocument::Compact), nTimeoutMs);
}

// A launched view is known to have ended only by its EXIT line; for a child, the process state
// counts as well.
bool CFakeViewProcess::HasExited()
{
    CPrivate& d = *m_pPrivate;
    d.Poll();
    return d.bExitSeen || (d.pProcess && !d.ProcessRunning());
}

bool CFakeViewProcess::WaitForExit(int nTimeoutMs)
{
    return m_pPrivate->WaitUntil([this] { return HasExited(); }, nTimeoutMs);
}

// Returns true at once when no child is running, which includes a view launched through
// ExpectLaunch: that one is not asked to quit.
bool CFakeViewProcess::Quit(int nTimeoutMs)
{
    CPrivate& d = *m_pPrivate;
    if (!d.ProcessRunning())
        return true;
    d.pProcess->write("QUIT\n");
    return d.WaitUntil([&d] { return !d.ProcessRunning(); }, nTimeoutMs);
}

// -1 stands for no child, one still running, or one that crashed or was killed.
int CFakeViewProcess::ExitCode() const
{
    const CPrivate& d = *m_pPrivate;
    if (!d.pProcess || d.pProcess->state() != QProcess::NotRunning ||
        d.pProcess->exitStatus() != QProcess::NormalExit)
        return -1;
    return d.pProcess->exitCode();
}
