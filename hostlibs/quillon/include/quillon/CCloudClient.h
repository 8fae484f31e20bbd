#pragma once

#include "quillon/QuillonExport.h"

#include <atomic>
#include <memory>

#include <QDeadlineTimer>
#include <QString>

// Fetches cloud material libraries over HTTP(S) into a local cache that keeps working offline.
//
// Catalog below the base URL: libraries/<libId>/library.json, libraries/<libId>/materials/<id>.json
// and libraries/<libId>/textures/<file>. Cache below the cache folder: cloud/<libId>/library.json,
// cloud/<libId>/materials/<id>.json, cloud/<libId>/textures/<file>; the ETag of each file is kept
// under cloud/<libId>/.etag/ with the same relative path.
//
// The fetch calls block for at most the timeout and may be made from any thread, several at
// once; the requests run on a thread of the client's own. A QCoreApplication must exist.
class QUILLON_EXPORT CCloudClient
{
public:
    enum class EResource
    {
        Library,
        Material,
        Texture,
        // A texture fetched for a tile's picture: the same file, a smaller bound.
        Preview
    };

    // strBaseUrl: https, or http to a loopback host, without user, query or fragment; any other
    // text leaves the client offline (cache only). strCacheFolder ends with a separator.
    // The token goes as "Authorization: Bearer" to the base URL's origin only.
    CCloudClient(const QString& strBaseUrl, const QString& strUserToken, const QString& strCacheFolder);
    // Waits for the requests in flight to be aborted. No fetch may run concurrently.
    ~CCloudClient();

    // MATERIALLIB_CLOUD_URL.
    static QString BaseUrlFromEnvironment();
    // MATERIALLIB_CLOUD_TIMEOUT_MS when set (1 ms to 30 s), otherwise 5 s.
    static int DefaultTimeoutMs();
    // The cache's total budget below "cloud/": MATERIALLIB_CLOUD_CACHE_MB, default 2 GiB. Past
    // it, the least recently used files are removed after a store.
    static qint64 CacheBudgetBytes();

    // What ends a fetch's wait besides the client's own bound: one deadline shared by the
    // fetches of one task, and a flag that ends the wait at once when it turns true. A transfer
    // left so is aborted and stores nothing, unless another caller waits for the same file.
    struct CBound
    {
        QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever);
        const std::atomic<bool>* pCancelled = nullptr;
    };

    // False when the base URL was refused: every fetch then answers from the cache.
    bool IsOnline() const;
    // The bound of one fetch, connection to last byte.
    int TimeoutMs() const;
    void SetTimeoutMs(int nTimeoutMs);

    // The local path of the file, revalidated with the server (If-None-Match); the cached copy
    // when the server cannot be reached; empty when the server refuses it, nothing is cached, or
    // a name is unsafe (such names are refused before any request).
    QString Fetch(EResource eResource, const QString& strLibId, const QString& strName);
    // As above; bNotStored tells an empty answer for a file the server sent but the cache could
    // not keep (a full or locked folder) from one that is refused or cannot be reached.
    QString Fetch(EResource eResource, const QString& strLibId, const QString& strName, bool& bNotStored);
    // As above within the bound as well: past its deadline no request is made, and the cached
    // copy or empty is the answer.
    QString Fetch(EResource eResource, const QString& strLibId, const QString& strName, bool& bNotStored,
                  const CBound& bound);
    QString FetchLibrary(const QString& strLibId);
    QString FetchMaterial(const QString& strLibId, const QString& strMaterialId);
    QString FetchTexture(const QString& strLibId, const QString& strFileName);

    // The cached file's path without any network; empty when it is not cached or a name is unsafe.
    // strName is the material id or the texture file; ignored for the library.
    QString CachedPath(EResource eResource, const QString& strLibId, const QString& strName) const;

    CCloudClient(const CCloudClient&) = delete;
    CCloudClient& operator=(const CCloudClient&) = delete;

private:
    struct CPrivate;
    std::unique_ptr<CPrivate> m_pPrivate;
};
