#pragma once

// Tile previews: texture images scaled down on worker threads, and colour swatches, both kept
// in bounded caches so that thousands of tiles cost only what is on screen.

#include "MaterialLook.h"

#include <functional>

#include <QCache>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>

namespace ml::view
{
class CPreviewCache final : public QObject
{
    Q_OBJECT

public:
    explicit CPreviewCache(int nIconSize, QObject* pParent = nullptr);
    ~CPreviewCache() override;

    // Called on a loader's thread before a picture is read, with its path: where pictures come
    // from the network, it gets the file into place first. Set it before the loads it should see.
    using Fetcher = std::function<void(const QString& strPath)>;
    void SetFetcher(const Fetcher& fetcher) { m_fetcher = fetcher; }

    int IconSize() const { return m_nIconSize; }
    // The scaled image when it is loaded; a null pixmap while it loads (the load is started
    // here) or when the file cannot be read.
    QPixmap Preview(const QString& strPath);
    QPixmap Swatch(const CMaterialLook& look);
    // Loads still queued or running.
    int PendingLoads() const { return m_setPending.size(); }

    // Reads the image scaled and cropped to a square of nSize; null when unreadable or too large.
    static QImage LoadScaled(const QString& strPath, int nSize);

signals:
    // Some previews became ready; batched so that a burst of loads repaints once.
    void previewsReady();

private:
    void onLoaded(const QString& strPath, const QImage& image);

    int m_nIconSize;
    Fetcher m_fetcher;
    QThreadPool m_poolLoaders;
    QCache<QString, QPixmap> m_cachePreviews;
    QCache<QString, QPixmap> m_cacheSwatches;
    QSet<QString> m_setPending;
    QSet<QString> m_setFailed;
    QTimer m_timerBatch;
};
} // namespace ml::view
