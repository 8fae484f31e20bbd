#include "quillon/CMaterialRequestHandler.h"

#include "HashCache.h"
#include "ModuleFolder.h"
#include "ViewExit.h"
#include "ViewLine.h"
#include "quillon/CCloudClient.h"
#include "quillon/Common.h"
#include "quillon/LaunchBlock.h"
#include "quillon/LaunchSegment.h"

#include <algorithm>
#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWindow>

Q_LOGGING_CATEGORY(lcLaunch, "quillon.launch")

namespace
{
// Room for the usual launch block; a larger one gets a segment of its own size.
constexpr int kInitialSegmentSize = 64 * 1024;
constexpr int kDefaultStartTimeoutMs = 10000;
// "4294967295\r\n" and some blanks; anything longer is not a window id.
constexpr qint64 kMaxFirstLine = 64;
// After "DeleteWindow" the view leaves by itself; then stdin's end; then it is killed.
constexpr int kOwnExitWaitMs = 1500;
constexpr int kEndOfInputWaitMs = 500;
constexpr int kKillWaitMs = 5000;
// Cached material JSON is small; a huge file is no material.
constexpr qint64 kMaxMaterialFileSize = 64 * 1024 * 1024;
// After a fetch that ran into its bound the server is left alone this long (MATERIALLIB_CLOUD_RETRY_MS),
// so that the adds after a stalled one do not each wait for a bound again.
constexpr int kDefaultRetryMs = 30000;
constexpr int kMaxRetryMs = 300000;

int RetryMs()
{
    bool bOk = false;
    const int nValue = qEnvironmentVariableIntValue("MATERIALLIB_CLOUD_RETRY_MS", &bOk);
    return bOk && nValue > 0 ? std::min(nValue, kMaxRetryMs) : kDefaultRetryMs;
}

int StartTimeoutMs()
{
    bool bOk = false;
    const int nValue = qEnvironmentVariableIntValue("MATERIALLIB_VIEW_START_TIMEOUT_MS", &bOk);
    return bOk && nValue > 0 ? std::min(nValue, kDefaultStartTimeoutMs) : kDefaultStartTimeoutMs;
}

// The scale and screen of the host's window hParent, when it is one of this process's windows,
// so that the view draws at the dialog's size.
void DescribeParentWindow(WId hParent, CLaunchBlock& block)
{
    if (hParent == 0 || QGuiApplication::instance() == nullptr)
    {
        return;
    }
    for (QWindow* pWindow : QGuiApplication::allWindows())
    {
        // winId() would create a native window for every window asked.
        if (pWindow->handle() == nullptr || pWindow->winId() != hParent)
        {
            continue;
        }
        block.dDevicePixelRatio = pWindow->devicePixelRatio();
        if (const QScreen* pScreen = pWindow->screen())
        {
            block.strScreenName = pScreen->name();
        }
        return;
    }
}

bool IsExecutableFile(const QString& strPath)
{
    const QFileInfo file(strPath);
    return file.isFile() && file.isExecutable();
}
} // namespace

namespace
{
// A view told to leave, ended without blocking anyone: it gets its time to leave by itself, then
// the end of its input, then it is killed; the object goes once the process is reaped. A child of
// the application, so that what is still running when the application goes is killed then.
class CViewEnd final : public QObject
{
public:
    CViewEnd(QObject* pParent, std::unique_ptr<QProcess> pProcess)
        : QObject(pParent)
        , m_pProcess(std::move(pProcess))
    {
        QObject::connect(m_pProcess.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
                         &QObject::deleteLater);
        // Its output is not read any more; drained so that a full pipe never blocks its end.
        QObject::connect(m_pProcess.get(), &QProcess::readyReadStandardOutput, this,
                         [this]() { m_pProcess->readAllStandardOutput(); });
        // A timer of its own, not a single shot: that would outlive this object until it fires,
        // and a host may unload the library once the view is gone.
        m_pWait->setSingleShot(true);
        QObject::connect(m_pWait, &QTimer::timeout, this, [this]() {
            if (!m_bInputClosed)
            {
                m_bInputClosed = true;
                m_pProcess->closeWriteChannel();
                m_pWait->start(kEndOfInputWaitMs);
                return;
            }
            qCWarning(lcLaunch, "the library view (process %lld) did not leave; it is killed",
                      static_cast<long long>(m_pProcess->processId()));
            m_pProcess->kill();
        });
        m_pWait->start(kOwnExitWaitMs);
    }

    ~CViewEnd() override
    {
        m_pProcess->disconnect(this);
        // The application goes: the end of its input is the view's last chance to leave.
        if (m_pProcess->state() != QProcess::NotRunning)
        {
            m_pProcess->closeWriteChannel();
            if (!m_pProcess->waitForFinished(kEndOfInputWaitMs))
            {
                m_pProcess->kill();
                m_pProcess->waitForFinished(kKillWaitMs);
            }
        }
    }

private:
    std::unique_ptr<QProcess> m_pProcess;
    QTimer* m_pWait = new QTimer(this);
    bool m_bInputClosed = false;
};
} // namespace

struct QUILLON_NO_EXPORT CMaterialRequestHandler::CPrivate
{
    std::shared_ptr<quillon::CHashCache> m_pHashCache = Common::LoadHashCache();
    QString m_strEngineType;
    QString m_strUserToken;
    QString m_strCacheDir;
    CLaunchSegment m_segment;
    QString m_strSocketFolder;
    std::unique_ptr<QProcess> m_pViewProcess;
    std::function<void(const CViewExit&)> m_fnViewEnded;
    std::unique_ptr<CCloudClient> m_pCloudClient;
    // Why the last start gave no view; empty after one that did.
    QString m_strViewStartError;
    // Running while the handler answers from the cache only; how long.
    QElapsedTimer m_timerCacheOnly;
    qint64 m_nCacheOnlyMs = 0;

    bool WriteSegment(const QByteArray& bytes);
    void WipeSegment();
    // The view program to start; empty when none is found, with every path looked at in
    // listSearched.
    QString FindViewProgram(QStringList& listSearched) const;
    QString WaitForWindowId(QProcess& process) const;
    void EndView();
    // The cached file of a cloud library, fetched with a bounded wait when it is not cached yet;
    // empty when it cannot be had.
    QString LookUpCache(CCloudClient::EResource eResource, const QString& strLibId, const QString& strName,
                        bool& bNotStored, const CCloudClient::CBound& bound);
};

bool CMaterialRequestHandler::CPrivate::WriteSegment(const QByteArray& bytes)
{
    return m_segment.Write(bytes);
}

// The view reads the block before it reports its window; the token need not stay behind, and
// the name goes with it.
void CMaterialRequestHandler::CPrivate::WipeSegment()
{
    m_segment.Remove();
}

QString CMaterialRequestHandler::CPrivate::FindViewProgram(QStringList& listSearched) const
{
    const QString strOverride = qEnvironmentVariable("MATERIALLIB_VIEW_PROGRAM");
    if (!strOverride.isEmpty())
    {
        return strOverride;
    }
    const QString strName = quillon::ViewProgramFileName();
    // Beside the library (the build tree, a program folder on Windows), then where an
    // installation puts it: LIBEXECDIR/materiallib, relative to the installed library.
    const QString strLibraryFolder = quillon::LibraryFolder();
    if (!strLibraryFolder.isEmpty())
    {
        listSearched << strLibraryFolder + strName;
        if (IsExecutableFile(listSearched.last()))
        {
            return listSearched.last();
        }
    }
#ifdef QUILLON_VIEW_FOLDER_FROM_LIBRARY
    if (!strLibraryFolder.isEmpty())
    {
        const QString strInstalled = QDir::cleanPath(
            strLibraryFolder + QStringLiteral(QUILLON_VIEW_FOLDER_FROM_LIBRARY) + QLatin1Char('/') + strName);
        listSearched << strInstalled;
        if (IsExecutableFile(strInstalled))
        {
            return strInstalled;
        }
    }
#endif
    if (QCoreApplication::instance() != nullptr)
    {
        const QString strBeside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + strName;
        listSearched << strBeside;
        if (IsExecutableFile(strBeside))
        {
            return strBeside;
        }
    }
    return QString();
}

QString CMaterialRequestHandler::CPrivate::WaitForWindowId(QProcess& process) const
{
    const int nTimeoutMs = StartTimeoutMs();
    QElapsedTimer timer;
    timer.start();
    if (!process.waitForStarted(nTimeoutMs))
    {
        return QString();
    }
    while (!process.canReadLine())
    {
        const qint64 nRemainingMs = nTimeoutMs - timer.elapsed();
        if (process.bytesAvailable() >= kMaxFirstLine || nRemainingMs <= 0 ||
            !process.waitForReadyRead(static_cast<int>(nRemainingMs)))
        {
            return QString();
        }
    }
    const QByteArray line = process.readLine(kMaxFirstLine);
    // A view that has already left has no window to embed.
    if (!line.endsWith('\n') || process.state() != QProcess::Running)
    {
        return QString();
    }
    return quillon::ParseWindowId(line);
}

void CMaterialRequestHandler::CPrivate::EndView()
{
    if (!m_pViewProcess)
    {
        return;
    }
    std::unique_ptr<QProcess> pProcess = std::move(m_pViewProcess);
    pProcess->disconnect();
    if (pProcess->state() == QProcess::NotRunning)
    {
        return;
    }
    QCoreApplication* pApplication = QCoreApplication::instance();
    if (pApplication != nullptr && pApplication->thread() == pProcess->thread())
    {
        // The host's thread does not wait for the view: the view's end runs on its events.
        new CViewEnd(pApplication, std::move(pProcess));
        return;
    }
    // No event loop of the application to run it on: the end is waited for here.
    if (!pProcess->waitForFinished(kOwnExitWaitMs))
    {
        pProcess->closeWriteChannel();
        if (!pProcess->waitForFinished(kEndOfInputWaitMs))
        {
            pProcess->kill();
            pProcess->waitForFinished(kKillWaitMs);
        }
    }
}

QString CMaterialRequestHandler::CPrivate::LookUpCache(CCloudClient::EResource eResource,
                                                       const QString& strLibId, const QString& strName,
                                                       bool& bNotStored, const CCloudClient::CBound& bound)
{
    bNotStored = false;
    if (!m_pCloudClient)
    {
        m_pCloudClient =
            std::make_unique<CCloudClient>(CCloudClient::BaseUrlFromEnvironment(), m_strUserToken,
                                           CMaterialRequestHandler::CacheFolderOf(m_strCacheDir));
    }
    // A cached entry is used as it stands: the dialog's requests never wait for the network then.
    const QString strCached = m_pCloudClient->CachedPath(eResource, strLibId, strName);
    if (!strCached.isEmpty() || (m_timerCacheOnly.isValid() && !m_timerCacheOnly.hasExpired(m_nCacheOnlyMs)))
    {
        return strCached;
    }
    QElapsedTimer timer;
    timer.start();
    const QString strFetched = m_pCloudClient->Fetch(eResource, strLibId, strName, bNotStored, bound);
    // A refusal comes at once; a failure that took this long, or that ends the task's time, is a
    // server that stalls or cannot be reached.
    const bool bCancelled = bound.pCancelled != nullptr && bound.pCancelled->load();
    if (strFetched.isEmpty() && !bCancelled &&
        (timer.elapsed() >= m_pCloudClient->TimeoutMs() / 2 || bound.deadline.hasExpired()))
    {
        m_timerCacheOnly.start();
        m_nCacheOnlyMs = RetryMs();
    }
    return strFetched;
}

QString CMaterialRequestHandler::CacheFolderOf(const QString& strCacheDir)
{
    return Common::GetMaterialLocalDir() + strCacheDir + QLatin1Char('/');
}

CMaterialRequestHandler::CMaterialRequestHandler(const QString& strEngineType, const QString& strUserToken,
                                                 const QString& strCacheDir, const QString& strReserved)
    : m_pPrivate(std::make_unique<CPrivate>())
{
    Q_UNUSED(strReserved);
    m_pPrivate->m_strEngineType = strEngineType;
    m_pPrivate->m_strUserToken = strUserToken;
    m_pPrivate->m_strCacheDir = strCacheDir;
    m_pPrivate->m_segment.Create(kInitialSegmentSize);
}

std::shared_ptr<quillon::CHashCache> CMaterialRequestHandler::HashCache() const
{
    return m_pPrivate->m_pHashCache;
}

CMaterialRequestHandler::~CMaterialRequestHandler()
{
    m_pPrivate->EndView();
}

void CMaterialRequestHandler::SetViewEndedHandler(std::function<void(const CViewExit&)> fnEnded)
{
    m_pPrivate->m_fnViewEnded = std::move(fnEnded);
}

void CMaterialRequestHandler::EndView()
{
    m_pPrivate->EndView();
}

void CMaterialRequestHandler::SetSocketFolder(const QString& strFolder)
{
    m_pPrivate->m_strSocketFolder = strFolder;
}

qint64 CMaterialRequestHandler::GetViewProcessId() const
{
    const CPrivate& d = *m_pPrivate;
    return d.m_pViewProcess && d.m_pViewProcess->state() == QProcess::Running ? d.m_pViewProcess->processId()
                                                                              : 0;
}

QSharedMemory::SharedMemoryError CMaterialRequestHandler::GetSharedMemoryError() const
{
    return m_pPrivate->m_segment.Error();
}

QString CMaterialRequestHandler::GetViewStartError() const
{
    return m_pPrivate->m_strViewStartError;
}

QString CMaterialRequestHandler::GetSharedMemoryErrorString() const
{
    return m_pPrivate->m_segment.ErrorString();
}

QString CMaterialRequestHandler::CreateChildWindow(const QString& strClientId, const QString& strViewArgument,
                                                   WId hParent)
{
    return CreateChildWindowWithOptions(strClientId, strViewArgument, QString(), hParent);
}

QString CMaterialRequestHandler::CreateChildWindowWithOptions(const QString& strClientId,
                                                              const QString& strViewArgument,
                                                              const QString& strOptions, WId hParent)
{
    const QString strNoView = QStringLiteral("0");
    CPrivate& d = *m_pPrivate;
    if (d.m_pViewProcess && d.m_pViewProcess->state() != QProcess::NotRunning)
    {
        return strNoView;
    }
    d.EndView();

    QStringList listSearched;
    const QString strProgram = d.FindViewProgram(listSearched);
    d.m_strViewStartError.clear();
    if (strProgram.isEmpty())
    {
        // The integrator's first question: where was it looked for.
        d.m_strViewStartError =
            QStringLiteral("No library view program %1 (or MATERIALLIB_VIEW_PROGRAM) in: %2")
                .arg(quillon::ViewProgramFileName(), listSearched.join(QStringLiteral(", ")));
        qCWarning(lcLaunch, "%s", qUtf8Printable(d.m_strViewStartError));
    }
    CLaunchBlock block;
    block.strClientId = strClientId;
    block.strViewArgument = strViewArgument;
    block.strOptions = strOptions;
    block.strEngineType = d.m_strEngineType;
    block.strUserToken = d.m_strUserToken;
    block.strCacheDir = d.m_strCacheDir;
    block.nParentWindow = static_cast<quint64>(hParent);
    DescribeParentWindow(hParent, block);
    block.strSocketDir = d.m_strSocketFolder;
    if (strProgram.isEmpty() || !d.WriteSegment(block.Encode()))
    {
        return strNoView;
    }

    auto pProcess = std::make_unique<QProcess>();
    pProcess->setProgram(strProgram);
    QStringList listArguments = {QStringLiteral("--client"),     strClientId,
                                 QStringLiteral("--parent"),     QString::number(hParent),
                                 QStringLiteral("--launch-key"), d.m_segment.Key()};
    if (!d.m_strSocketFolder.isEmpty())
    {
        listArguments << QStringLiteral("--socket-dir") << d.m_strSocketFolder;
    }
    pProcess->setArguments(listArguments);
    pProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Standard input stays an open pipe: its end tells the view that the host is gone.
    pProcess->start(QIODevice::ReadWrite);
    const QString strWindowId = d.WaitForWindowId(*pProcess);
    d.WipeSegment();
    d.m_pViewProcess = std::move(pProcess);
    if (strWindowId.isEmpty())
    {
        d.m_pViewProcess->kill();
        d.m_pViewProcess->waitForFinished(kKillWaitMs);
        d.m_pViewProcess.reset();
        return strNoView;
    }

    // Nobody reads the view's later output; drained so that a full pipe never blocks it.
    QProcess* pView = d.m_pViewProcess.get();
    QObject::connect(pView, &QProcess::readyReadStandardOutput, pView,
                     [pView]() { pView->readAllStandardOutput(); });
    // Its end is told once; EndView disconnects first, so an end the handler brings is not.
    QObject::connect(pView, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), pView,
                     [&d, nPid = pView->processId()](int nExitCode, QProcess::ExitStatus eStatus) {
                         CViewExit exit;
                         exit.bCrashed = eStatus == QProcess::CrashExit;
                         exit.nSignal = exit.bCrashed ? quillon::CrashSignal(nExitCode) : 0;
                         exit.nExitCode = nExitCode;
                         qCWarning(lcLaunch, "the library view (process %lld) ended by itself: %s %d",
                                   static_cast<long long>(nPid), exit.nSignal != 0 ? "signal" : "exit code",
                                   exit.nSignal != 0 ? exit.nSignal : nExitCode);
                         if (d.m_fnViewEnded)
                         {
                             // Copied: the call may set another one.
                             const std::function<void(const CViewExit&)> fnEnded = d.m_fnViewEnded;
                             fnEnded(exit);
                         }
                     });
    pView->readAllStandardOutput();
    return strWindowId;
}

QString CMaterialRequestHandler::GetMaterialResourcePath(const QString& strLibId,
                                                         const QString& strTextureFile)
{
    bool bNotStored = false;
    return GetMaterialResourcePath(strLibId, strTextureFile, bNotStored);
}

QString CMaterialRequestHandler::GetMaterialResourcePath(const QString& strLibId,
                                                         const QString& strTextureFile, bool& bNotStored)
{
    return GetMaterialResourcePath(strLibId, strTextureFile, bNotStored, CCloudClient::CBound());
}

QString CMaterialRequestHandler::GetMaterialResourcePath(const QString& strLibId,
                                                         const QString& strTextureFile, bool& bNotStored,
                                                         const CCloudClient::CBound& bound)
{
    return m_pPrivate->LookUpCache(CCloudClient::EResource::Texture, strLibId, strTextureFile, bNotStored,
                                   bound);
}

QString CMaterialRequestHandler::GetMaterialProperties(const QString& strLibId, const QString& strMaterialId)
{
    return GetMaterialProperties(strLibId, strMaterialId, CCloudClient::CBound());
}

QString CMaterialRequestHandler::GetMaterialProperties(const QString& strLibId, const QString& strMaterialId,
                                                       const CCloudClient::CBound& bound)
{
    bool bNotStored = false;
    const QString strPath = m_pPrivate->LookUpCache(CCloudClient::EResource::Material, strLibId,
                                                    strMaterialId, bNotStored, bound);
    QFile file(strPath);
    if (strPath.isEmpty() || file.size() > kMaxMaterialFileSize || !file.open(QIODevice::ReadOnly))
    {
        return QString();
    }
    return QString::fromUtf8(file.read(kMaxMaterialFileSize));
}
