/*
 * Reads textures on a small thread pool and renders tiles from them, with bounded caches for
 * scaled textures, finished tiles and swatches. Asking for a tile whose texture is not cached
 * starts a load and returns a placeholder. The worker posts its image back to the object's thread,
 * where the path leaves the pending set and becomes cached or failed, and a short timer then
 * announces the batch so that views ask again. Caches and sets have no lock, so they must be used
 * from the object's thread.
 */
#include "CPreviewCache.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QMetaObject>
#include <QThread>
#include <QtConcurrent>
#include <quillon/Common.h>

namespace ml::view
{
namespace
{
// A picture larger than this in either direction is not decoded: its pixels alone could take
// gigabytes for a 96-pixel tile.
constexpr int kMaxImageSide = 16384;
// A texture file read for a tile; a larger one is left without a picture.
constexpr qint64 kMaxTextureBytes = 128 * 1024 * 1024;
// Budgets in bytes, counted as four per pixel: a 96-pixel preview costs 36864, so about 1820 of
// them fit here and half as many tiles below.
constexpr int kPreviewCacheBytes = 64 * 1024 * 1024;
// A number of swatches, not bytes: they are inserted with the default cost of 1.
constexpr int kSwatchCacheCount = 512;
constexpr int kTileCacheBytes = 32 * 1024 * 1024;
} // namespace

CPreviewCache::CPreviewCache(int nIconSize, QObject* pParent)
    : QObject(pParent)
    , m_nIconSize(nIconSize)
    , m_cachePreviews(kPreviewCacheBytes)
    , m_cacheSwatches(kSwatchCacheCount)
    , m_cacheTiles(kTileCacheBytes)
{
    // Between two and four loaders: a single core still gets two, sixteen cores get four.
    m_poolLoaders.setMaxThreadCount(std::max(2, std::min(4, QThread::idealThreadCount())));
    m_timerBatch.setSingleShot(true);
    m_timerBatch.setInterval(40);
    connect(&m_timerBatch, &QTimer::timeout, this, &CPreviewCache::previewsReady);
}

CPreviewCache::~CPreviewCache()
{
    // Queued loads are dropped first, then the running ones are awaited. They use this object, so
    // its members must not go away before they end.
    m_poolLoaders.clear();
    m_poolLoaders.waitForDone();
}

QImage CPreviewCache::LoadScaled(const QString& strPath, int nSize)
{
    // Read first, within bounds: a FIFO, a device or a stalled file never holds a loader, so one
    // bad texture cannot starve the other previews.
    QByteArray bytes;
    if (!Common::ReadRegularFile(strPath, kMaxTextureBytes, bytes))
    {
        return {};
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QFileInfo(strPath).suffix().toLatin1());
    // The content decides the format, so a PNG named .jpg still loads.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize sizeFull = reader.size();
    if (sizeFull.isValid())
    {
        // Tested on the size the reader reports, before the pixels are decoded. A side of exactly
        // 16384 passes.
        if (sizeFull.width() > kMaxImageSide || sizeFull.height() > kMaxImageSide)
        {
            return {};
        }
        // The shorter side becomes nSize and the overhang is cropped evenly: 400 x 200 for 96
        // gives 192 x 96, cut from x = 48.
        const QSize sizeScaled = sizeFull.scaled(nSize, nSize, Qt::KeepAspectRatioByExpanding);
        reader.setScaledSize(sizeScaled);
        reader.setScaledClipRect(
            QRect((sizeScaled.width() - nSize) / 2, (sizeScaled.height() - nSize) / 2, nSize, nSize));
        return reader.read();
    }
    // Formats that do not tell their size up front.
    const QImage image = reader.read();
    if (image.isNull())
    {
        return {};
    }
    const QImage imageScaled =
        image.scaled(nSize, nSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return imageScaled.copy((imageScaled.width() - nSize) / 2, (imageScaled.height() - nSize) / 2, nSize,
                            nSize);
}

QPixmap CPreviewCache::Preview(const QString& strPath)
{
    // A failed path is not tried again until ClearRendered empties the set; otherwise each repaint
    // would read the bad file anew.
    if (strPath.isEmpty() || m_setFailed.contains(strPath))
    {
        return {};
    }
    if (const QPixmap* pPixmap = m_cachePreviews.object(strPath))
    {
        // Returned as a copy, since the cache owns the object and may evict it on a later insert.
        return *pPixmap;
    }
    if (!m_setPending.contains(strPath))
    {
        // Marks the path before the job starts, so repaints during the load do not queue it twice.
        m_setPending.insert(strPath);
        // Size and fetcher are copied here, on the calling thread, so that a later setter does not
        // change them under a running worker.
        const int nSize = qRound(m_nIconSize * m_dPixelRatio);
        const Fetcher fetcher = m_fetcher;
        // The pool belongs to this object and is drained in its destructor, so the posted
        // call either runs while the object lives or is discarded with it.
        (void)QtConcurrent::run(&m_poolLoaders, [this, strPath, nSize, fetcher]() {
            if (fetcher)
            {
                fetcher(strPath);
            }
            const QImage image = LoadScaled(strPath, nSize);
            // The worker passes on a QImage; the QPixmap is made in onLoaded on the object's
            // thread, because pixmaps belong to the GUI thread.
            QMetaObject::invokeMethod(
                this, [this, strPath, image]() { onLoaded(strPath, image); }, Qt::QueuedConnection);
        });
    }
    return {};
}

void CPreviewCache::onLoaded(const QString& strPath, const QImage& image)
{
    // Done for every outcome: a path left in the set would count as loading for good and not be
    // requested again.
    m_setPending.remove(strPath);
    if (!image.isNull() && image.width() != qRound(m_nIconSize * m_dPixelRatio))
    {
        // Read for the size before the last change: the next paint asks for it again.
    }
    else if (image.isNull())
    {
        m_setFailed.insert(strPath);
    }
    else
    {
        auto* pPixmap = new QPixmap(QPixmap::fromImage(image));
        const int nCost = std::max(1, pPixmap->width() * pPixmap->height() * 4);
        // The cache takes ownership of the pixmap.
        m_cachePreviews.insert(strPath, pPixmap, nCost);
    }
    // A running timer is not restarted, so a steady stream of loads cannot put the signal off.
    // Failures start it too, as their tiles must change from loading to missing.
    if (!m_timerBatch.isActive())
    {
        m_timerBatch.start();
    }
}

void CPreviewCache::SetDevicePixelRatio(qreal dRatio)
{
    // A ratio that is not finite counts as 1; others are held to 1 through 4, so 0.5 becomes 1 and
    // 6 becomes 4.
    const qreal dClamped = std::clamp(std::isfinite(dRatio) ? dRatio : 1.0, 1.0, 4.0);
    if (qFuzzyCompare(dClamped, m_dPixelRatio))
    {
        return;
    }
    m_dPixelRatio = dClamped;
    ClearRendered();
}

void CPreviewCache::SetIconSize(int nIconSize)
{
    if (nIconSize <= 0 || nIconSize == m_nIconSize)
    {
        return;
    }
    m_nIconSize = nIconSize;
    ClearRendered();
}

void CPreviewCache::ClearRendered()
{
    // Previews are keyed by path alone and swatches by look alone, so an old size would be served
    // if they stayed. Pending loads go on; onLoaded discards those of the wrong width.
    m_cachePreviews.clear();
    m_cacheTiles.clear();
    m_cacheSwatches.clear();
    m_setFailed.clear();
}

QPixmap CPreviewCache::Tile(const QString& strPath, const CMaterialLook& look, EState* pState)
{
    EState eState = EState::Ready;
    const QPixmap* pTexture = nullptr;
    if (!strPath.isEmpty())
    {
        if (m_setFailed.contains(strPath))
        {
            eState = EState::Missing;
        }
        else if (!(pTexture = m_cachePreviews.object(strPath)))
        {
            // Called to start the load; the returned pixmap is null here, because the cache was
            // just found without it.
            Preview(strPath);
            // The load may have failed at once (unreadable without a worker's help).
            eState = m_setFailed.contains(strPath) ? EState::Missing : EState::Loading;
        }
    }
    if (pState)
    {
        *pState = eState;
    }
    const int nPixels = qRound(m_nIconSize * m_dPixelRatio);
    // The path enters the key just for Ready, so loading tiles of equal look share one picture.
    // Roughness counts to two decimals: 0.501 and 0.504 give the same key.
    const QString strKey = QStringLiteral("%1|%2|%3|%4|%5")
                               .arg(int(eState))
                               .arg(look.color.isValid() ? look.color.name(QColor::HexArgb) : QString())
                               .arg(look.dRoughness, 0, 'f', 2)
                               .arg(nPixels)
                               .arg(eState == EState::Ready ? strPath : QString());
    if (const QPixmap* pPixmap = m_cacheTiles.object(strKey))
    {
        return *pPixmap;
    }
    QImage image;
    switch (eState)
    {
    case EState::Loading:
        image = PaintLoadingPlaceholder(nPixels, m_bDark);
        break;
    case EState::Missing:
        image = RenderSphere(QImage(), look.color, look.dRoughness, nPixels);
        PaintMissingMark(image);
        break;
    case EState::Ready:
        image = RenderSphere(pTexture ? pTexture->toImage() : QImage(), look.color, look.dRoughness, nPixels);
        break;
    }
    auto* pPixmap = new QPixmap(QPixmap::fromImage(image));
    pPixmap->setDevicePixelRatio(m_dPixelRatio);
    // Copied before the insert, which deletes the pixmap at once if its cost exceeds the whole
    // budget.
    const QPixmap pixmap = *pPixmap;
    m_cacheTiles.insert(strKey, pPixmap, std::max(1, nPixels * nPixels * 4));
    return pixmap;
}

QPixmap CPreviewCache::Swatch(const CMaterialLook& look)
{
    const QString strKey =
        QStringLiteral("%1/%2")
            .arg(look.color.isValid() ? look.color.name(QColor::HexArgb) : QStringLiteral("none"))
            .arg(look.dRoughness, 0, 'f', 2);
    if (const QPixmap* pPixmap = m_cacheSwatches.object(strKey))
    {
        return *pPixmap;
    }
    auto* pPixmap = new QPixmap(QPixmap::fromImage(PaintSwatch(look.color, look.dRoughness, m_nIconSize)));
    const QPixmap pixmap = *pPixmap;
    m_cacheSwatches.insert(strKey, pPixmap);
    return pixmap;
}
} // namespace ml::view
