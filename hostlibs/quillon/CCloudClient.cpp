#include "quillon/CCloudClient.h"

#include "PlainName.h"
#include "SafeFiles.h"
#include "quillon/Common.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace
{
Q_LOGGING_CATEGORY(lcCloud, "quillon.cloud")

constexpr int kDefaultTimeoutMs = 5000;
constexpr int kMaxTimeoutMs = 60000;
constexpr int kMaxEnvironmentTimeoutMs = 30000;
// The worker aborts at the deadline itself; the margin only covers a worker that is late.
constexpr int kWaitMarginMs = 1000;
// How soon a waiting caller sees its cancel flag.
constexpr int kCancelSliceMs = 20;
constexpr qint64 kMaxJsonSize = 16 * 1024 * 1024;
constexpr qint64 kMaxImageSize = 64 * 1024 * 1024;
constexpr qint64 kMaxPreviewSize = 8 * 1024 * 1024;
constexpr qint64 kDefaultCacheMb = 2048;
// Trimmed a little below the budget, so that the next stores do not each scan the cache again.
constexpr int kTrimPercent = 90;
// Bounds what Qt holds for a reply between two reads, so a fast server cannot fill memory before
// Receive() has counted the bytes.
constexpr qint64 kReadBufferSize = 256 * 1024;
constexpr int kMaxEtagSize = 256;

// A cache file written whole or not at all: a new private file in the (checked) cache folder,
// renamed into place; an entry there that is a link or someone else's is never replaced.
class CCacheFile
{
public:
    void setFileName(const QString& strPath) { m_strPath = strPath; }
    bool open()
    {
        const QFileInfo info(m_strPath);
        return m_folder.Open(info.path(), quillon::EFolderPolicy::Owned) && m_file.Create(m_folder);
    }
    bool isOpen() const { return m_file.IsOpen(); }
    // Gives the full size or -1, never a part, so callers compare the result with the size they
    // passed.
    qint64 write(const QByteArray& bytes)
    {
        return m_file.Write(bytes.constData(), bytes.size()) ? bytes.size() : -1;
    }
    // Works in the folder that open() opened, so open() must have succeeded first.
    bool commit()
    {
        const QString strName = QFileInfo(m_strPath).fileName();
        return m_folder.Lookup(strName, nullptr) != quillon::EEntry::Other && m_file.Commit(strName, true);
    }
    void cancelWriting() { m_file.Discard(); }

private:
    QString m_strPath;
    quillon::CSafeFolder m_folder;
    quillon::CNewFile m_file;
};

enum class EOutcome
{
    Stored,
    NotModified,
    Refused,
    Unreachable,
    NotStored // the server sent it whole, the cache could not keep it
};

// One caller's request; the worker finishes it, the caller waits for it with a bound.
struct CJob
{
    QUrl url;
    QString strPath;
    QString strEtagPath;
    QByteArray authorization;
    QByteArray etag;
    qint64 nMaxSize = 0;
    bool bJson = false;
    int nTimeoutMs = 0;
    // Its caller has left (cancelled or given up): a transfer nobody else waits for is aborted.
    std::atomic<bool> bDropped{false};

    // Guards bDone and eOutcome, which the worker's thread writes and the caller's thread reads.
    std::mutex mutex;
    std::condition_variable condition;
    bool bDone = false;
    EOutcome eOutcome = EOutcome::Unreachable;

    void Finish(EOutcome eResult)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            eOutcome = eResult;
            bDone = true;
        }
        // Notified after the lock is released, so that a woken caller does not at once block on
        // the mutex. The worker's shared pointer keeps the job alive even if its caller has
        // already given up.
        condition.notify_all();
    }
};

// An entity tag as it may travel back in If-None-Match: visible ASCII only, so that nothing
// from the server can add a header line.
bool IsValidEtag(const QByteArray& etag)
{
    // The empty tag needs its own test, because all_of() is true for an empty range.
    if (etag.isEmpty() || etag.size() > kMaxEtagSize)
    {
        return false;
    }
    return std::all_of(etag.begin(), etag.end(), [](char ch) { return ch >= 0x21 && ch <= 0x7e; });
}

// True for an empty token, which the constructor tests separately. The range also makes toLatin1()
// there lossless.
bool IsValidToken(const QString& strToken)
{
    return std::all_of(strToken.begin(), strToken.end(),
                       [](QChar ch) { return ch.unicode() >= 0x21 && ch.unicode() <= 0x7e; });
}

QByteArray ReadEtag(const QString& strPath)
{
    QByteArray etag;
    return Common::ReadOwnFile(strPath, kMaxEtagSize, etag) && IsValidEtag(etag) ? etag : QByteArray();
}

// Failure is not reported, since a missing tag only means that the next request is unconditional
// and fetches the file whole.
void WriteEtag(const QString& strPath, const QByteArray& etag)
{
    CCacheFile file;
    file.setFileName(strPath);
    if (file.open() && file.write(etag) == etag.size())
    {
        file.commit();
    }
}

bool IsLoopbackHost(const QString& strHost)
{
    return strHost.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           QHostAddress(strHost).isLoopback();
}

// The base URL with a path ending in "/"; invalid for one that would send the token in clear
// or carry parts that the resource paths would not keep.
QUrl AcceptedBaseUrl(const QString& strBaseUrl)
{
    QUrl url(strBaseUrl.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment())
    {
        return QUrl();
    }
    const bool bSecure = url.scheme() == QLatin1String("https");
    if (!bSecure && !(url.scheme() == QLatin1String("http") && IsLoopbackHost(url.host())))
    {
        return QUrl();
    }
    QString strPath = url.path(QUrl::FullyEncoded);
    // ResourceUrl() appends to this path directly, so "/api" becomes "/api/" and an empty path
    // becomes "/".
    if (!strPath.endsWith(QLatin1Char('/')))
    {
        strPath += QLatin1Char('/');
    }
    url.setPath(strPath, QUrl::TolerantMode);
    return url;
}

bool SameOrigin(const QUrl& urlA, const QUrl& urlB)
{
    const int nDefaultPort = urlA.scheme() == QLatin1String("https") ? 443 : 80;
    return urlA.scheme() == urlB.scheme() && urlA.host() == urlB.host() &&
           urlA.port(nDefaultPort) == urlB.port(nDefaultPort);
}

int ClampTimeout(int nTimeoutMs, int nMax)
{
    // Zero and negative values become 1 ms, so a deadline always exists; 90000 with a maximum of
    // 60000 gives 60000.
    return std::min(std::max(nTimeoutMs, 1), nMax);
}

// Runs the transfers on the client's thread; one transfer per cache file at a time, shared by
// the callers that ask for it meanwhile.
class CFetchWorker final : public QObject
{
public:
    ~CFetchWorker() override;
    void Start(const std::shared_ptr<CJob>& pJob);
    // The job's caller has left: its transfer stops now, storing nothing, unless another caller
    // still waits for the same file.
    void Drop(const std::shared_ptr<CJob>& pJob);

private:
    struct CTransfer
    {
        std::vector<std::shared_ptr<CJob>> vecJobs;
        CCacheFile file;
        QByteArray json;
        qint64 nReceived = 0;
        bool bFailed = false;
        bool bNotStored = false;
    };

    void Receive(QNetworkReply* pReply, CTransfer& transfer);
    void Fail(QNetworkReply* pReply, CTransfer& transfer);
    void Finish(QNetworkReply* pReply);
    EOutcome Conclude(QNetworkReply* pReply, CTransfer& transfer);

    QNetworkAccessManager* m_pManager = nullptr;
    // Both maps gain their entry in Start() and lose it in Finish(). They are used on the worker's
    // thread only and so have no lock.
    QHash<QNetworkReply*, std::shared_ptr<CTransfer>> m_mapTransfers;
    QHash<QString, QNetworkReply*> m_mapByPath;
};

CFetchWorker::~CFetchWorker()
{
    for (auto it = m_mapTransfers.begin(); it != m_mapTransfers.end(); ++it)
    {
        // Disconnected before abort(), which emits finished() at once: Finish() would otherwise
        // take entries out of the map during this loop.
        QObject::disconnect(it.key(), nullptr, this, nullptr);
        it.key()->abort();
        for (const std::shared_ptr<CJob>& pJob : it.value()->vecJobs)
        {
            // Releases callers still waiting, who would otherwise sit out their whole wait.
            pJob->Finish(EOutcome::Unreachable);
        }
    }
}

void CFetchWorker::Start(const std::shared_ptr<CJob>& pJob)
{
    if (pJob->bDropped)
    {
        pJob->Finish(EOutcome::Unreachable);
        return;
    }
    const auto itSame = m_mapByPath.constFind(pJob->strPath);
    if (itSame != m_mapByPath.constEnd())
    {
        m_mapTransfers.value(itSame.value())->vecJobs.push_back(pJob);
        return;
    }
    if (m_pManager == nullptr)
    {
        m_pManager = new QNetworkAccessManager(this);
    }

    QNetworkRequest request(pJob->url);
    // A redirect is never followed: the token must not reach another origin, and the catalog's
    // paths are fixed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Without compression the size bound counts the bytes that reach the disk.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!pJob->authorization.isEmpty())
    {
        request.setRawHeader("Authorization", pJob->authorization);
    }
    if (!pJob->etag.isEmpty())
    {
        request.setRawHeader("If-None-Match", pJob->etag);
    }

    QNetworkReply* pReply = m_pManager->get(request);
    pReply->setReadBufferSize(kReadBufferSize);
    auto pTransfer = std::make_shared<CTransfer>();
    pTransfer->vecJobs.push_back(pJob);
    m_mapTransfers.insert(pReply, pTransfer);
    m_mapByPath.insert(pJob->strPath, pReply);

    QObject::connect(pReply, &QNetworkReply::metaDataChanged, this, [this, pReply, pTransfer]() {
        // A second head after body bytes (a resent request) would append to what was written.
        const QVariant length = pReply->header(QNetworkRequest::ContentLengthHeader);
        if (pTransfer->nReceived > 0 ||
            (length.isValid() && length.toLongLong() > pTransfer->vecJobs.front()->nMaxSize))
        {
            Fail(pReply, *pTransfer);
        }
    });
    QObject::connect(pReply, &QIODevice::readyRead, this,
                     [this, pReply, pTransfer]() { Receive(pReply, *pTransfer); });
    QObject::connect(pReply, &QNetworkReply::finished, this, [this, pReply]() { Finish(pReply); });
    QTimer::singleShot(pJob->nTimeoutMs, pReply, [pReply]() { pReply->abort(); });
}

void CFetchWorker::Drop(const std::shared_ptr<CJob>& pJob)
{
    QNetworkReply* pReply = m_mapByPath.value(pJob->strPath);
    const std::shared_ptr<CTransfer> pTransfer = m_mapTransfers.value(pReply);
    if (!pTransfer ||
        std::find(pTransfer->vecJobs.begin(), pTransfer->vecJobs.end(), pJob) == pTransfer->vecJobs.end())
    {
        return;
    }
    if (std::all_of(pTransfer->vecJobs.begin(), pTransfer->vecJobs.end(),
                    [](const std::shared_ptr<CJob>& pOther) { return pOther->bDropped.load(); }))
    {
        // A caller that comes for the file later starts a transfer of its own.
        m_mapByPath.remove(pJob->strPath);
        Fail(pReply, *pTransfer);
    }
}

void CFetchWorker::Fail(QNetworkReply* pReply, CTransfer& transfer)
{
    if (!transfer.bFailed)
    {
        // Set before abort(), since Conclude() may run inside that call and has to see the flag.
        transfer.bFailed = true;
        pReply->abort();
    }
}

void CFetchWorker::Receive(QNetworkReply* pReply, CTransfer& transfer)
{
    if (transfer.bFailed)
    {
        return;
    }
    const CJob& job = *transfer.vecJobs.front();
    const QByteArray bytes = pReply->readAll();
    transfer.nReceived += bytes.size();
    if (transfer.nReceived > job.nMaxSize)
    {
        Fail(pReply, transfer);
        return;
    }
    // Error bodies are read and dropped; only a whole 200 answer reaches the cache.
    if (pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
    {
        return;
    }
    if (!transfer.file.isOpen())
    {
        transfer.file.setFileName(job.strPath);
        if (!transfer.file.open())
        {
            transfer.bNotStored = true;
            Fail(pReply, transfer);
            return;
        }
    }
    if (transfer.file.write(bytes) != bytes.size())
    {
        transfer.bNotStored = true;
        Fail(pReply, transfer);
        return;
    }
    if (job.bJson)
    {
        transfer.json += bytes;
    }
}

void CFetchWorker::Finish(QNetworkReply* pReply)
{
    const std::shared_ptr<CTransfer> pTransfer = m_mapTransfers.take(pReply);
    if (!pTransfer)
    {
        return;
    }
    const QString& strPath = pTransfer->vecJobs.front()->strPath;
    if (m_mapByPath.value(strPath) == pReply)
    {
        m_mapByPath.remove(strPath);
    }
    pReply->deleteLater();
    const EOutcome eOutcome = Conclude(pReply, *pTransfer);
    if (pTransfer->file.isOpen())
    {
        pTransfer->file.cancelWriting();
    }
    for (const std::shared_ptr<CJob>& pJob : pTransfer->vecJobs)
    {
        pJob->Finish(eOutcome);
    }
}

EOutcome CFetchWorker::Conclude(QNetworkReply* pReply, CTransfer& transfer)
{
    const QVariant status = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int nStatus = status.toInt();
    if (transfer.bNotStored)
    {
        return EOutcome::NotStored;
    }
    if (transfer.bFailed || pReply->error() != QNetworkReply::NoError)
    {
        // A definite answer of the server stands; anything else leaves the cached copy in use.
        const bool bAnswered = status.isValid() && nStatus >= 300 && nStatus < 500;
        return bAnswered && !transfer.bFailed ? EOutcome::Refused : EOutcome::Unreachable;
    }
    if (nStatus == 304)
    {
        return EOutcome::NotModified;
    }
    if (nStatus != 200)
    {
        return EOutcome::Refused;
    }

    Receive(pReply, transfer);
    if (transfer.bNotStored)
    {
        return EOutcome::NotStored;
    }
    const CJob& job = *transfer.vecJobs.front();
    const QVariant length = pReply->header(QNetworkRequest::ContentLengthHeader);
    if (transfer.bFailed || (length.isValid() && length.toLongLong() != transfer.nReceived))
    {
        return EOutcome::Unreachable;
    }
    if (job.bJson)
    {
        // A portal's page or a truncated text is no catalog entry.
        QJsonParseError error;
        if (!QJsonDocument::fromJson(transfer.json, &error).isObject())
        {
            return EOutcome::Unreachable;
        }
    }
    if (!transfer.file.isOpen())
    {
        transfer.file.setFileName(job.strPath);
        if (!transfer.file.open())
        {
            return EOutcome::NotStored;
        }
    }
    // The old tag goes first: a crash in between leaves a file without a tag, fetched again whole.
    QFile::remove(job.strEtagPath);
    if (!transfer.file.commit())
    {
        return EOutcome::NotStored;
    }
    const QByteArray etag = pReply->rawHeader("ETag");
    if (IsValidEtag(etag))
    {
        WriteEtag(job.strEtagPath, etag);
    }
    return EOutcome::Stored;
}
} // namespace

struct QUILLON_NO_EXPORT CCloudClient::CPrivate
{
    // This and the next two fields are set in the client's constructor and only read later; the
    // timeout is atomic because SetTimeoutMs() may change it during a fetch.
    QUrl baseUrl;
    QByteArray authorization;
    QString strCacheFolder;
    std::atomic<int> nTimeoutMs{kDefaultTimeoutMs};

    std::mutex mutex;
    std::unique_ptr<QThread> pThread;
    CFetchWorker* pWorker = nullptr;

    // Bytes below the cache's cloud folder as last counted, -1 before the first count.
    std::mutex mutexBudget;
    qint64 nCacheBytes = -1;

    CFetchWorker* Worker();
    // Counts the file just stored; past the budget the least recently used files go.
    void KeepBudget(const QString& strStored);
    // The path's segments below the library's folder; empty when a name is unsafe.
    static QStringList Segments(EResource eResource, const QString& strLibId, const QString& strName);
    QString CloudFolder(const QString& strLibId) const;
    QUrl ResourceUrl(const QString& strLibId, const QStringList& listSegments) const;
};

CFetchWorker* CCloudClient::CPrivate::Worker()
{
    // Makes callers that arrive together share one thread and one worker. A client that stays
    // offline starts neither.
    std::lock_guard<std::mutex> lock(mutex);
    if (!pThread)
    {
        pThread = std::make_unique<QThread>();
        pThread->setObjectName(QStringLiteral("cloud fetch"));
        pWorker = new CFetchWorker();
        pWorker->moveToThread(pThread.get());
        // Deleted on its own thread, with its network manager and replies.
        QObject::connect(pThread.get(), &QThread::finished, pWorker, &QObject::deleteLater);
        pThread->start();
    }
    return pWorker;
}

void CCloudClient::CPrivate::KeepBudget(const QString& strStored)
{
    const qint64 nBudget = CacheBudgetBytes();
    std::lock_guard<std::mutex> lock(mutexBudget);
    if (nCacheBytes >= 0)
    {
        nCacheBytes += QFileInfo(strStored).size();
        if (nCacheBytes <= nBudget)
        {
            return;
        }
    }
    struct CEntry
    {
        QString strPath;
        qint64 nSize;
        qint64 nUsedMs;
    };
    std::vector<CEntry> vecEntries;
    qint64 nTotal = 0;
    // Links are neither listed nor entered: only the cache's own files count and go.
    QDirIterator it(strCacheFolder + QStringLiteral("cloud"), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        it.next();
        const QFileInfo info = it.fileInfo();
        const qint64 nUsedMs =
            std::max(info.lastRead().toMSecsSinceEpoch(), info.lastModified().toMSecsSinceEpoch());
        vecEntries.push_back({info.filePath(), info.size(), nUsedMs});
        nTotal += info.size();
    }
    if (nTotal > nBudget)
    {
        std::sort(vecEntries.begin(), vecEntries.end(),
                  [](const CEntry& a, const CEntry& b) { return a.nUsedMs < b.nUsedMs; });
        const qint64 nTarget = nBudget / 100 * kTrimPercent;
        int nRemoved = 0;
        for (const CEntry& entry : vecEntries)
        {
            if (nTotal <= nTarget)
            {
                break;
            }
            if (entry.strPath != strStored && QFile::remove(entry.strPath))
            {
                nTotal -= entry.nSize;
                ++nRemoved;
            }
        }
        qCInfo(lcCloud) << "cloud cache over its budget of" << nBudget / (1024 * 1024) << "MiB:" << nRemoved
                        << "least recently used files removed";
    }
    nCacheBytes = nTotal;
}

QStringList CCloudClient::CPrivate::Segments(EResource eResource, const QString& strLibId,
                                             const QString& strName)
{
    if (!quillon::IsPlainName(strLibId))
    {
        return QStringList();
    }
    switch (eResource)
    {
    case EResource::Library:
        return {QStringLiteral("library.json")};
    case EResource::Material:
        if (quillon::IsPlainName(strName))
        {
            return {QStringLiteral("materials"), strName + QStringLiteral(".json")};
        }
        break;
    case EResource::Texture:
    case EResource::Preview:
        if (quillon::IsPlainName(strName))
        {
            return {QStringLiteral("textures"), strName};
        }
        break;
    }
    return QStringList();
}

QString CCloudClient::CPrivate::CloudFolder(const QString& strLibId) const
{
    // The parts are joined as they are, so the cache folder has to be given with a trailing "/".
    return strCacheFolder + QStringLiteral("cloud/") + strLibId + QLatin1Char('/');
}

QUrl CCloudClient::CPrivate::ResourceUrl(const QString& strLibId, const QStringList& listSegments) const
{
    // Each name is one encoded segment: "?", "#", "%" and the like cannot change the URL.
    QString strPath = baseUrl.path(QUrl::FullyEncoded) + QStringLiteral("libraries/") +
                      QString::fromLatin1(QUrl::toPercentEncoding(strLibId));
    // With base path "/api/", library "wood" and segments "materials" and "oak 1.json", the result
    // is "/api/libraries/wood/materials/oak%201.json".
    for (const QString& strSegment : listSegments)
    {
        strPath += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(strSegment));
    }
    QUrl url = baseUrl;
    url.setPath(strPath, QUrl::TolerantMode);
    return url;
}

CCloudClient::CCloudClient(const QString& strBaseUrl, const QString& strUserToken,
                           const QString& strCacheFolder)
    : m_pPrivate(std::make_unique<CPrivate>())
{
    CPrivate& d = *m_pPrivate;
    d.baseUrl = AcceptedBaseUrl(strBaseUrl);
    // A token that could break the header line is not sent at all.
    if (!strUserToken.isEmpty() && IsValidToken(strUserToken))
    {
        d.authorization = QByteArrayLiteral("Bearer ") + strUserToken.toLatin1();
    }
    d.strCacheFolder = strCacheFolder;
    d.nTimeoutMs = DefaultTimeoutMs();
}

CCloudClient::~CCloudClient()
{
    CPrivate& d = *m_pPrivate;
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.pThread)
    {
        // quit() ends the event loop and the worker is deleted as the thread finishes. wait() must
        // follow, because a QThread may not be destroyed while it runs.
        d.pThread->quit();
        d.pThread->wait();
    }
}

QString CCloudClient::BaseUrlFromEnvironment()
{
    return qEnvironmentVariable("MATERIALLIB_CLOUD_URL");
}

qint64 CCloudClient::CacheBudgetBytes()
{
    bool bOk = false;
    const qint64 nMb = qEnvironmentVariable("MATERIALLIB_CLOUD_CACHE_MB").toLongLong(&bOk);
    return (bOk && nMb > 0 ? nMb : kDefaultCacheMb) * 1024 * 1024;
}

int CCloudClient::DefaultTimeoutMs()
{
    bool bOk = false;
    const int nValue = qEnvironmentVariableIntValue("MATERIALLIB_CLOUD_TIMEOUT_MS", &bOk);
    // Unset, non-numeric, zero and negative values give 5000; 45000 is cut to 30000.
    return bOk && nValue > 0 ? ClampTimeout(nValue, kMaxEnvironmentTimeoutMs) : kDefaultTimeoutMs;
}

bool CCloudClient::IsOnline() const
{
    // A base URL that AcceptedBaseUrl() turned down is stored as an invalid one, which makes the
    // client answer from the cache alone.
    return m_pPrivate->baseUrl.isValid();
}

int CCloudClient::TimeoutMs() const
{
    return m_pPrivate->nTimeoutMs;
}

void CCloudClient::SetTimeoutMs(int nTimeoutMs)
{
    m_pPrivate->nTimeoutMs = ClampTimeout(nTimeoutMs, kMaxTimeoutMs);
}

QString CCloudClient::Fetch(EResource eResource, const QString& strLibId, const QString& strName)
{
    bool bNotStored = false;
    return Fetch(eResource, strLibId, strName, bNotStored);
}

QString CCloudClient::Fetch(EResource eResource, const QString& strLibId, const QString& strName,
                            bool& bNotStored)
{
    return Fetch(eResource, strLibId, strName, bNotStored, CBound());
}

QString CCloudClient::Fetch(EResource eResource, const QString& strLibId, const QString& strName,
                            bool& bNotStored, const CBound& bound)
{
    bNotStored = false;
    CPrivate& d = *m_pPrivate;
    const QStringList listSegments = CPrivate::Segments(eResource, strLibId, strName);
    if (listSegments.isEmpty())
    {
        return QString();
    }
    const QString strFolder = d.CloudFolder(strLibId);
    const QString strRelative = listSegments.join(QLatin1Char('/'));
    const QString strPath = strFolder + strRelative;
    // Only what this user's cache holds, in folders no one else can change, is handed on; a
    // file handed on counts as used, for the budget's order.
    const auto cachedOrEmpty = [&strPath]() {
        if (!Common::IsOwnFile(strPath))
        {
            return QString();
        }
        QFile used(strPath);
        if (used.open(QIODevice::ReadOnly))
        {
            used.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileAccessTime);
        }
        return strPath;
    };
    const qint64 nLeftMs = bound.deadline.remainingTime();
    if (!IsOnline() || nLeftMs == 0 || (bound.pCancelled != nullptr && bound.pCancelled->load()))
    {
        return cachedOrEmpty();
    }

    auto pJob = std::make_shared<CJob>();
    pJob->url = d.ResourceUrl(strLibId, listSegments);
    pJob->strPath = strPath;
    pJob->strEtagPath = strFolder + QStringLiteral(".etag/") + strRelative;
    if (SameOrigin(pJob->url, d.baseUrl))
    {
        pJob->authorization = d.authorization;
    }
    if (Common::IsOwnFile(strPath))
    {
        pJob->etag = ReadEtag(pJob->strEtagPath);
    }
    pJob->bJson = eResource == EResource::Library || eResource == EResource::Material;
    pJob->nMaxSize = pJob->bJson                       ? kMaxJsonSize
                     : eResource == EResource::Preview ? kMaxPreviewSize
                                                       : kMaxImageSize;
    pJob->nTimeoutMs =
        nLeftMs < 0 ? d.nTimeoutMs.load() : static_cast<int>(std::min<qint64>(d.nTimeoutMs, nLeftMs));

    CFetchWorker* pWorker = d.Worker();
    QMetaObject::invokeMethod(
        pWorker, [pWorker, pJob]() { pWorker->Start(pJob); }, Qt::QueuedConnection);

    EOutcome eOutcome = EOutcome::Unreachable;
    bool bAnswered = false;
    {
        // In slices, so that a cancelled caller leaves at once; its transfer is then aborted.
        const auto tpGiveUp =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(pJob->nTimeoutMs + kWaitMarginMs);
        std::unique_lock<std::mutex> lock(pJob->mutex);
        while (!pJob->bDone && std::chrono::steady_clock::now() < tpGiveUp &&
               !(bound.pCancelled != nullptr && bound.pCancelled->load()))
        {
            pJob->condition.wait_until(lock,
                                       std::min(tpGiveUp, std::chrono::steady_clock::now() +
                                                              std::chrono::milliseconds(kCancelSliceMs)));
        }
        bAnswered = pJob->bDone;
        if (bAnswered)
        {
            eOutcome = pJob->eOutcome;
        }
    }
    if (!bAnswered)
    {
        pJob->bDropped = true;
        QMetaObject::invokeMethod(
            pWorker, [pWorker, pJob]() { pWorker->Drop(pJob); }, Qt::QueuedConnection);
    }
    switch (eOutcome)
    {
    case EOutcome::Stored:
        d.KeepBudget(strPath);
        return strPath;
    case EOutcome::Refused:
        return QString();
    case EOutcome::NotStored: {
        // An older copy still serves; without one the caller must know that it was the cache.
        const QString strCached = cachedOrEmpty();
        bNotStored = strCached.isEmpty();
        if (bNotStored)
        {
            qCWarning(lcCloud, "%s of %s could not be stored in the cache", qUtf8Printable(strRelative),
                      qUtf8Printable(strLibId));
        }
        return strCached;
    }
    case EOutcome::NotModified:
    case EOutcome::Unreachable:
        break;
    }
    return cachedOrEmpty();
}

QString CCloudClient::FetchLibrary(const QString& strLibId)
{
    return Fetch(EResource::Library, strLibId, QString());
}

QString CCloudClient::FetchMaterial(const QString& strLibId, const QString& strMaterialId)
{
    return Fetch(EResource::Material, strLibId, strMaterialId);
}

QString CCloudClient::FetchTexture(const QString& strLibId, const QString& strFileName)
{
    return Fetch(EResource::Texture, strLibId, strFileName);
}

QString CCloudClient::CachedPath(EResource eResource, const QString& strLibId, const QString& strName) const
{
    const QStringList listSegments = CPrivate::Segments(eResource, strLibId, strName);
    if (listSegments.isEmpty())
    {
        return QString();
    }
    const QString strPath = m_pPrivate->CloudFolder(strLibId) + listSegments.join(QLatin1Char('/'));
    return Common::IsOwnFile(strPath) ? strPath : QString();
}
