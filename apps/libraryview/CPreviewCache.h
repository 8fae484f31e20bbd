#pragma once

// Tile previews: texture images scaled down on worker threads, and the lit spheres rendered from
// them and the material's colour and roughness, both kept in bounded caches (the spheres by
// content) so that thousands of tiles cost only what is on screen.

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
    enum class EState
    {
        Ready,   // the material's look, from its texture when it has one
        Loading, // its texture is being read or fetched
        Missing, // its texture could not be read: the colour's sphere with a mark
    };

    explicit CPreviewCache(int nIconSize, QObject* pParent = nullptr);
    ~CPreviewCache() override;

    // Called on a loader's thread before a picture is read, with its path: where pictures come
    // from the network, it gets the file into place first. Set it before the loads it should see.
    using Fetcher = std::function<void(const QString& strPath)>;
    void SetFetcher(const Fetcher& fetcher) { m_fetcher = fetcher; }

    int IconSize() const { return m_nIconSize; }
    // Previews at another size from now on; clears what was rendered at the old one.
    void SetIconSize(int nIconSize);
    // Previews are rendered at the icon size times this ratio (the screen's), then shown at the
    // icon size. Clears what was rendered at another ratio.
    void SetDevicePixelRatio(qreal dRatio);
    qreal DevicePixelRatio() const { return m_dPixelRatio; }
    void SetDarkTheme(bool bDark) { m_bDark = bDark; }
    // The tile's picture: strPath is the texture (empty: none). Starts the texture's load.
    QPixmap Tile(const QString& strPath, const CMaterialLook& look, EState* pState = nullptr);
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
    void ClearRendered();

    int m_nIconSize;
    Fetcher m_fetcher;
    QThreadPool m_poolLoaders;
    QCache<QString, QPixmap> m_cachePreviews;
    QCache<QString, QPixmap> m_cacheSwatches;
    QCache<QString, QPixmap> m_cacheTiles;
    qreal m_dPixelRatio = 1.0;
    bool m_bDark = false;
    QSet<QString> m_setPending;
    QSet<QString> m_setFailed;
    QTimer m_timerBatch;
};
} // namespace ml::view
