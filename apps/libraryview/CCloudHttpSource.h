#pragma once

// Cloud libraries over HTTP(S) through the material client: a listing is revalidated with the
// server before it is read from the cache, a preview is fetched when a tile first shows it, and
// a material with its textures is downloaded before the view asks the dialog to take it, so that
// the dialog's own look-ups hit the cache. Every network wait happens on a worker thread.

#include "CCloudLibrarySource.h"
#include "CPreviewCache.h"

#include <memory>

#include <QHash>
#include <QJsonObject>
#include <QThreadPool>

namespace ml::view
{
class CCloudHttpSource final : public CCloudLibrarySource
{
    Q_OBJECT

public:
    // Downloads waiting beyond this are refused: each holds a worker for up to its timeouts.
    static constexpr int kMaxDownloads = 16;

    // strBaseUrl: MATERIALLIB_CLOUD_URL; a URL the client refuses leaves it answering from the cache.
    explicit CCloudHttpSource(const QString& strBaseUrl, QObject* pParent = nullptr);
    // Waits for the fetches in flight, each bounded by the client's timeout.
    ~CCloudHttpSource() override;

    // The cache folder and token of the configuration; a new client when either changes. Fetches
    // for another cache folder read the cache only.
    void Configure(const QString& strCacheDir, const QString& strUserToken);
    // True once configured with a base URL that the client accepted.
    bool IsOnline() const;

    void Fetch(const QString& strCacheDir, const QString& strLibId) override;
    // A person's Retry: the server is asked again now, however recently it stalled.
    void EndQuietTime();
    // For CPreviewCache::SetFetcher, after each Configure: fetches a texture of a cloud library of
    // the cache folder, once per configuration; other paths are left alone.
    CPreviewCache::Fetcher PreviewFetcher() const;

    // Downloads the material's JSON, then its "diffuse_texture" and "normal_texture" files at once,
    // into the cache; downloadFinished follows with the ticket returned. 0: not started (too many
    // waiting, or not configured).
    int Download(const QString& strLibId, const QString& strMaterialId);
    // Every download in flight: no file not yet asked for is fetched, a file on its way is aborted
    // at once and not stored, and none of them ends in downloadFinished.
    void CancelDownloads();
    // Including cancelled ones whose workers are still busy.
    int PendingDownloads() const { return m_nDownloads; }

signals:
    // Files of the downloads in flight done and in all; both 0 when the last one has finished.
    void downloadProgress(int nDone, int nTotal);
    // jsonMaterial empty: the material could be had neither from the server nor from the cache.
    // nMissingTextures: textures it names that could not be had.
    void downloadFinished(int nTicket, const QJsonObject& jsonMaterial, int nMissingTextures);

private:
    struct CSession;

    struct CDownloadState;

    void AddFiles(CDownloadState& state, int nTotal, int nDone);
    void EmitProgress();
    void FinishDownload(int nTicket);

    QString m_strBaseUrl;
    std::shared_ptr<CSession> m_pSession; // shared with the workers that use it
    QThreadPool m_poolFetches;
    int m_nNextTicket = 1;
    int m_nDownloads = 0;
    QHash<int, std::shared_ptr<CDownloadState>> m_hashStates; // by ticket, until its workers are done
};
} // namespace ml::view
