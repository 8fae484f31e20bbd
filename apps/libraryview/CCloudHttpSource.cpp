#include "CCloudHttpSource.h"

#include "quillon/CCloudClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QTcpSocket>
#include <QUrl>
#include <QtConcurrent>

namespace ml::view
{
namespace
{
using EResource = CCloudClient::EResource;
using Clock = std::chrono::steady_clock;

constexpr int kFetchThreads = 4;
constexpr int kDefaultRetryMs = 30000;
constexpr int kMaxRetryMs = 300000;
// As the client's bound for material JSON.
constexpr qint64 kMaxMaterialBytes = 16 * 1024 * 1024;

// MATERIALLIB_CLOUD_RETRY_MS: how long a server that let a fetch run into its bound is left alone.
int RetryMs()
{
    // Unset, non-numeric, zero and negative values give the default; 600000 is cut to 300000.
    bool bOk = false;
    const int nValue = qEnvironmentVariableIntValue("MATERIALLIB_CLOUD_RETRY_MS", &bOk);
    return bOk && nValue > 0 ? std::min(nValue, kMaxRetryMs) : kDefaultRetryMs;
}

QJsonObject ReadMaterial(const QString& strPath)
{
    QFile file(strPath);
    // An empty path is what a failed fetch hands over. Every failure ends in an empty object, so
    // callers need only one test.
    if (strPath.isEmpty() || file.size() > kMaxMaterialBytes || !file.open(QIODevice::ReadOnly))
    {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxMaterialBytes));
    return document.isObject() ? document.object() : QJsonObject();
}
} // namespace

// One configuration's client. A server that stalls would hold every worker for the whole bound
// per file, so after a slow fetch that brought nothing the session answers from the cache for a
// while.
struct CCloudHttpSource::CSession
{
    // Workers call the client without holding the mutex; a lock held during a network wait would
    // make them queue behind one another.
    std::unique_ptr<CCloudClient> pClient;
    QString strCacheDir;
    QString strToken;
    // Guards setPreviews and tpQuietUntil. The members above are set before the session is shared
    // and do not change afterwards.
    std::mutex mutex;
    QSet<QString> setPreviews; // preview paths already fetched
    Clock::time_point tpQuietUntil;

    // pFresh: set when the server sent the file now (not a cached copy). pCancelled: when it turns
    // true, the transfer is aborted and the cached copy (or nothing) is the answer.
    QString Fetch(EResource eResource, const QString& strLibId, const QString& strName,
                  bool* pFresh = nullptr, const std::atomic<bool>* pCancelled = nullptr);
};

namespace
{
// Whether the server takes connections at all: a copy from the cache that is not fresh is either
// unchanged (the server said so) or the server is away; only the latter is "offline".
bool ServerReachable(const QString& strBaseUrl, int nTimeoutMs)
{
    const QUrl url(strBaseUrl);
    if (!url.isValid() || url.host().isEmpty())
    {
        return false;
    }
    QTcpSocket socket;
    // Without an explicit port the scheme decides: 443 for https, otherwise 80. The wait below
    // blocks, so this belongs on a worker thread.
    socket.connectToHost(url.host(), quint16(url.port(url.scheme() == QLatin1String("https") ? 443 : 80)));
    const bool bConnected = socket.waitForConnected(nTimeoutMs);
    socket.abort();
    return bConnected;
}
} // namespace

QString CCloudHttpSource::CSession::Fetch(EResource eResource, const QString& strLibId,
                                          const QString& strName, bool* pFresh,
                                          const std::atomic<bool>* pCancelled)
{
    if (pFresh)
    {
        *pFresh = false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (Clock::now() < tpQuietUntil)
        {
            return pClient->CachedPath(eResource, strLibId, strName);
        }
    }
    const QString strBefore = pClient->CachedPath(eResource, strLibId, strName);
    const QDateTime timeBefore = strBefore.isEmpty() ? QDateTime() : QFileInfo(strBefore).lastModified();
    QElapsedTimer timer;
    timer.start();
    CCloudClient::CBound bound;
    bound.pCancelled = pCancelled;
    bool bNotStored = false;
    const QString strPath = pClient->Fetch(eResource, strLibId, strName, bNotStored, bound);
    const bool bStored =
        !strPath.isEmpty() && (strBefore.isEmpty() || QFileInfo(strPath).lastModified() != timeBefore);
    if (pFresh)
    {
        *pFresh = bStored;
    }
    // A cancelled fetch says nothing of the server.
    const bool bCancelled = pCancelled != nullptr && pCancelled->load();
    if (!bStored && !bCancelled && timer.elapsed() >= pClient->TimeoutMs() / 2)
    {
        std::lock_guard<std::mutex> lock(mutex);
        tpQuietUntil = Clock::now() + std::chrono::milliseconds(RetryMs());
    }
    return strPath;
}

CCloudHttpSource::CCloudHttpSource(const QString& strBaseUrl, QObject* pParent)
    : CCloudLibrarySource(pParent)
    , m_strBaseUrl(strBaseUrl)
{
    m_poolFetches.setMaxThreadCount(kFetchThreads);
}

CCloudHttpSource::~CCloudHttpSource()
{
    // Results posted meanwhile are dropped with this object.
    m_poolFetches.clear();
    // Jobs not yet started were dropped above; running ones still use this object to post their
    // results, so it must outlive them.
    m_poolFetches.waitForDone();
}

void CCloudHttpSource::Configure(const QString& strCacheDir, const QString& strUserToken)
{
    // The same configuration again keeps the session, and with it the list of fetched previews and
    // the quiet time. An empty folder leaves the former session in place.
    if (strCacheDir.isEmpty() ||
        (m_pSession && m_pSession->strCacheDir == strCacheDir && m_pSession->strToken == strUserToken))
    {
        return;
    }
    // Workers still busy with the old session keep it until they are done.
    auto pSession = std::make_shared<CSession>();
    pSession->pClient = std::make_unique<CCloudClient>(m_strBaseUrl, strUserToken, strCacheDir);
    pSession->strCacheDir = strCacheDir;
    pSession->strToken = strUserToken;
    // Published only once it is complete, since jobs copy this pointer and read the session's
    // fields without a lock.
    m_pSession = pSession;
}

bool CCloudHttpSource::IsOnline() const
{
    return m_pSession && m_pSession->pClient->IsOnline();
}

void CCloudHttpSource::Fetch(const QString& strCacheDir, const QString& strLibId)
{
    const std::shared_ptr<CSession> pSession = m_pSession;
    // The session's client writes to its own folder only, so another folder is left to the base
    // class, which reads the disk.
    if (!pSession || pSession->strCacheDir != strCacheDir)
    {
        CCloudLibrarySource::Fetch(strCacheDir, strLibId);
        return;
    }
    // Returns before BeginFetch, so no fetchFinished follows for such an id.
    if (!IsSafeLibraryId(strLibId))
    {
        return;
    }
    // Paired with FinishFetch, which the job below posts on every path.
    BeginFetch();
    const QString strFolder = LibraryFolder(strCacheDir, strLibId);
    const QString strBaseUrl = m_strBaseUrl;
    (void)QtConcurrent::run(&m_poolFetches, [this, pSession, strLibId, strFolder, strBaseUrl]() {
        // Fresh from the server, or the cached copy when it cannot be reached; nothing when the
        // server refuses it.
        bool bFresh = false;
        // The listing is brought up to date on disk first and then read from the library's folder.
        // An empty path leaves the content empty, and FinishFetch then reports only the end of the
        // fetch.
        const bool bHad = !pSession->Fetch(EResource::Library, strLibId, QString(), &bFresh).isEmpty();
        CContent content = bHad ? ReadLibrary(strFolder) : CContent();
        bool bStalled = false;
        {
            std::lock_guard<std::mutex> lock(pSession->mutex);
            bStalled = Clock::now() < pSession->tpQuietUntil;
        }
        // Tested before the connection attempt: a stalling server may still accept connections,
        // and trying it would cost more time.
        if (bStalled)
        {
            content.bOffline = true;
            content.strReason = tr("The cloud server is not answering.");
        }
        else if (!bFresh && !ServerReachable(strBaseUrl, std::min(2000, pSession->pClient->TimeoutMs())))
        {
            content.bOffline = true;
            content.strReason = tr("The cloud server cannot be reached.");
        }
        QMetaObject::invokeMethod(
            this, [this, strLibId, content]() { FinishFetch(strLibId, content); }, Qt::QueuedConnection);
    });
}

void CCloudHttpSource::EndQuietTime()
{
    if (m_pSession)
    {
        std::lock_guard<std::mutex> lock(m_pSession->mutex);
        m_pSession->tpQuietUntil = Clock::time_point();
    }
}

CPreviewCache::Fetcher CCloudHttpSource::PreviewFetcher() const
{
    const std::shared_ptr<CSession> pSession = m_pSession;
    if (!pSession)
    {
        return {};
    }
    return [pSession](const QString& strPath) {
        const QString strPrefix = pSession->strCacheDir + QStringLiteral("cloud/");
        if (!strPath.startsWith(strPrefix))
        {
            return;
        }
        // <libId>/textures/<file>; the client refuses names that are no plain names.
        const QStringList listParts = strPath.mid(strPrefix.size()).split(QLatin1Char('/'));
        if (listParts.size() != 3 || listParts.at(1) != QLatin1String("textures"))
        {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(pSession->mutex);
            if (pSession->setPreviews.contains(strPath))
            {
                return;
            }
            pSession->setPreviews.insert(strPath);
        }
        pSession->Fetch(EResource::Preview, listParts.at(0), listParts.at(2));
    };
}

// One material's download: its JSON first, then its textures side by side on the pool.
struct CCloudHttpSource::CDownloadState
{
    std::atomic<bool> bCancelled{false};
    std::atomic<int> nTexturesLeft{0};
    std::atomic<int> nMissing{0};
    QJsonObject jsonMaterial; // written by the JSON's worker before any texture worker starts
    int nDone = 0;            // files done and in all, counted on the GUI thread
    int nTotal = 1;
};

int CCloudHttpSource::Download(const QString& strLibId, const QString& strMaterialId)
{
    const std::shared_ptr<CSession> pSession = m_pSession;
    if (!pSession || m_nDownloads >= kMaxDownloads)
    {
        return 0;
    }
    const int nTicket = m_nNextTicket++;
    ++m_nDownloads;
    auto pState = std::make_shared<CDownloadState>();
    m_hashStates.insert(nTicket, pState);
    EmitProgress();
    (void)QtConcurrent::run(&m_poolFetches, [this, pSession, pState, nTicket, strLibId, strMaterialId]() {
        if (!pState->bCancelled)
        {
            pState->jsonMaterial = ReadMaterial(
                pSession->Fetch(EResource::Material, strLibId, strMaterialId, nullptr, &pState->bCancelled));
        }
        QStringList listTextures;
        if (!pState->jsonMaterial.isEmpty())
        {
            for (const char* szMember : {"diffuse_texture", "normal_texture"})
            {
                const QString strFile = pState->jsonMaterial.value(QLatin1String(szMember))
                                            .toObject()
                                            .value(QLatin1String("texture_file"))
                                            .toString();
                if (!strFile.isEmpty() && !listTextures.contains(strFile))
                {
                    listTextures << strFile;
                }
            }
        }
        const int nTextures = pState->bCancelled ? 0 : int(listTextures.size());
        pState->nTexturesLeft = nTextures;
        QMetaObject::invokeMethod(
            this, [this, pState, nTextures]() { AddFiles(*pState, nTextures, 1); }, Qt::QueuedConnection);
        if (nTextures == 0)
        {
            QMetaObject::invokeMethod(
                this, [this, nTicket]() { FinishDownload(nTicket); }, Qt::QueuedConnection);
            return;
        }
        // Each texture on a worker of its own: the pool's threads bound how many run at once.
        for (const QString& strFile : listTextures)
        {
            (void)QtConcurrent::run(&m_poolFetches, [this, pSession, pState, nTicket, strLibId, strFile]() {
                if (!pState->bCancelled &&
                    pSession->Fetch(EResource::Texture, strLibId, strFile, nullptr, &pState->bCancelled)
                        .isEmpty())
                {
                    ++pState->nMissing;
                }
                QMetaObject::invokeMethod(
                    this, [this, pState]() { AddFiles(*pState, 0, 1); }, Qt::QueuedConnection);
                if (--pState->nTexturesLeft == 0)
                {
                    QMetaObject::invokeMethod(
                        this, [this, nTicket]() { FinishDownload(nTicket); }, Qt::QueuedConnection);
                }
            });
        }
    });
    return nTicket;
}

void CCloudHttpSource::CancelDownloads()
{
    for (const std::shared_ptr<CDownloadState>& pState : qAsConst(m_hashStates))
    {
        pState->bCancelled = true;
    }
    EmitProgress();
}

void CCloudHttpSource::AddFiles(CDownloadState& state, int nTotal, int nDone)
{
    state.nTotal += nTotal;
    state.nDone += nDone;
    EmitProgress();
}

void CCloudHttpSource::EmitProgress()
{
    int nDone = 0;
    int nTotal = 0;
    for (const std::shared_ptr<CDownloadState>& pState : qAsConst(m_hashStates))
    {
        if (!pState->bCancelled)
        {
            nDone += pState->nDone;
            nTotal += pState->nTotal;
        }
    }
    emit downloadProgress(nDone, nTotal);
}

void CCloudHttpSource::FinishDownload(int nTicket)
{
    const std::shared_ptr<CDownloadState> pState = m_hashStates.take(nTicket);
    --m_nDownloads;
    EmitProgress();
    // A cancelled download ends quietly: nobody waits for it any more.
    if (pState && !pState->bCancelled)
    {
        emit downloadFinished(nTicket, pState->jsonMaterial, pState->nMissing);
    }
}
} // namespace ml::view
