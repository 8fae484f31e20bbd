/*
 * Draws two pictures of a material, a flat tile and a lit sphere. FromJson reduces the material's
 * JSON to a CMaterialLook, leaving defaults where a field is missing. MaterialTile and
 * SampleObject each load and tint the texture anew from that look, so nothing is cached between
 * calls. Without a readable texture, the base colour takes its place.
 */
#include "MaterialPreview.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <quillon/Common.h>

namespace
{
// Textures are pictures of a material, not photographs to be shown in detail; reading them
// scaled keeps a large file from being decoded whole.
constexpr int kTextureSide = 256;
// Limits the encoded file, not the decoded picture. The product is computed as int, which would
// overflow from 2048 MiB on.
constexpr qint64 kMaxTextureBytes = 128 * 1024 * 1024;

QImage LoadTexture(const QString& strPath)
{
    if (strPath.isEmpty())
    {
        return QImage();
    }
    // The project names the file: read it without waiting on a FIFO or a device, and bounded.
    QByteArray bytes;
    if (!Common::ReadRegularFile(strPath, kMaxTextureBytes, bytes))
    {
        return QImage();
    }
    // The buffer refers to bytes without copying, so bytes must outlive the reader.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QFileInfo(strPath).suffix().toLatin1());
    // The content overrules the suffix: JPEG data in a file named .png still loads.
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kTextureSide || size.height() > kTextureSide))
    {
        // Must be set before read(). The aspect ratio is kept: 1024x512 becomes 256x128. Smaller
        // pictures are not enlarged.
        reader.setScaledSize(size.scaled(kTextureSide, kTextureSide, Qt::KeepAspectRatio));
    }
    // TintedTexture walks the lines as QRgb and needs this unpremultiplied 32-bit format. A failed
    // read stays a null image.
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

// A colour edit changes "base_color" but not the picture: scale the picture's channels so that
// its mean becomes that colour (the sample library's colour is its texture's mean, so an
// unedited material keeps its picture).
QImage TintedTexture(const CMaterialLook& look)
{
    QImage texture = LoadTexture(look.strDiffuseTexture);
    if (texture.isNull() || !look.bHasColor)
    {
        return texture;
    }
    // Scaling smoothly down to one pixel averages the picture.
    const QColor mean =
        texture.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixelColor(0, 0);
    const auto gain = [](double dWanted, double dMean) {
        // The floor of 0.02 prevents a division by zero and the cap limits the gain: 0.5 wanted
        // over a mean of 0.25 gives 2, over a mean of 0 it gives 25, cut to 8.
        return qBound(0.0, dWanted / qMax(dMean, 0.02), 8.0);
    };
    const double dRed = gain(look.colorBase.redF(), mean.redF());
    const double dGreen = gain(look.colorBase.greenF(), mean.greenF());
    const double dBlue = gain(look.colorBase.blueF(), mean.blueF());
    // Rounding to 8 bits alone moves a gain slightly off 1; such small differences leave the
    // picture untouched.
    if (qAbs(dRed - 1.0) < 0.03 && qAbs(dGreen - 1.0) < 0.03 && qAbs(dBlue - 1.0) < 0.03)
    {
        return texture;
    }
    for (int y = 0; y < texture.height(); ++y)
    {
        auto* pLine = reinterpret_cast<QRgb*>(texture.scanLine(y));
        for (int x = 0; x < texture.width(); ++x)
        {
            const QRgb rgb = pLine[x];
            // Channels saturate: 200 with a gain of 2 becomes 255. Alpha is kept.
            pLine[x] = qRgba(qMin(255, qRound(qRed(rgb) * dRed)), qMin(255, qRound(qGreen(rgb) * dGreen)),
                             qMin(255, qRound(qBlue(rgb) * dBlue)), qAlpha(rgb));
        }
    }
    return texture;
}
} // namespace

CMaterialLook CMaterialLook::FromJson(const QJsonObject& material)
{
    CMaterialLook look;
    const QJsonArray rgb = material.value(QStringLiteral("base_color")).toArray();
    // A missing or malformed array comes out empty, so the default grey stays and bHasColor
    // remains false, which turns tinting off.
    if (rgb.size() >= 3)
    {
        // The view reads channels above 1 as 0..255; so does the host.
        double dScale = 1.0;
        for (int i = 0; i < 3; ++i)
        {
            // One channel above 1 rescales all three: [255, 128, 0] becomes 1.0, 0.502, 0, while
            // [1, 1, 0] is taken as it is.
            if (rgb.at(i).toDouble() > 1.0)
            {
                dScale = 255.0;
            }
        }
        look.colorBase = QColor::fromRgbF(qBound(0.0, rgb.at(0).toDouble() / dScale, 1.0),
                                          qBound(0.0, rgb.at(1).toDouble() / dScale, 1.0),
                                          qBound(0.0, rgb.at(2).toDouble() / dScale, 1.0));
        look.bHasColor = true;
    }
    const QJsonValue roughness = material.value(QStringLiteral("roughness"));
    if (roughness.isDouble())
    {
        look.dRoughness = qBound(0.0, roughness.toDouble(), 1.0);
    }
    look.strDiffuseTexture = material.value(QStringLiteral("diffuse_texture"))
                                 .toObject()
                                 .value(QStringLiteral("texture_file"))
                                 .toString();
    return look;
}

QImage MaterialTile(const CMaterialLook& look, int nSize)
{
    QImage tile(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
    // The colour goes down first: it shows through transparent parts of a texture.
    tile.fill(look.colorBase);
    const QImage texture = TintedTexture(look);
    if (!texture.isNull())
    {
        QPainter painter(&tile);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(tile.rect(), texture);
    }
    return tile;
}

QImage SampleObject(const CMaterialLook& look, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QLinearGradient backdrop(0, 0, 0, size.height());
    backdrop.setColorAt(0.0, QColor(44, 50, 58));
    backdrop.setColorAt(0.66, QColor(70, 76, 86));
    // Two stops almost at the same place make a hard edge, the line between wall and floor.
    backdrop.setColorAt(0.661, QColor(92, 98, 106));
    backdrop.setColorAt(1.0, QColor(120, 126, 134));
    painter.fillRect(image.rect(), backdrop);

    // At 400x300 the diameter is 225 and the sphere's box starts at (87.5, 37.5).
    const int nDiameter = qMin(size.width(), size.height()) * 3 / 4;
    const QRectF rcSphere((size.width() - nDiameter) / 2.0, (size.height() - nDiameter) / 2.0, nDiameter,
                          nDiameter);
    painter.setPen(Qt::NoPen);
    QRadialGradient shadow(QPointF(rcSphere.center().x(), rcSphere.bottom()), nDiameter * 0.45);
    shadow.setColorAt(0.0, QColor(0, 0, 0, 110));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    painter.setBrush(shadow);
    // Drawn before the sphere, which then covers the part of the shadow behind it.
    painter.drawEllipse(
        QRectF(rcSphere.left(), rcSphere.bottom() - nDiameter * 0.1, nDiameter, nDiameter * 0.2));

    QPainterPath sphere;
    sphere.addEllipse(rcSphere);
    // Set only after the shadow, which reaches outside the circle. From here on, square fills are
    // cut to the sphere.
    painter.setClipPath(sphere);
    const QImage texture = TintedTexture(look);
    if (texture.isNull())
    {
        painter.fillRect(rcSphere, look.colorBase);
    }
    else
    {
        painter.drawImage(rcSphere, texture);
    }
    // The centre lies up and to the left, so the lower right edge darkens most.
    QRadialGradient shade(rcSphere.center() - QPointF(nDiameter * 0.18, nDiameter * 0.18), nDiameter * 0.8);
    shade.setColorAt(0.0, QColor(255, 255, 255, 40));
    shade.setColorAt(0.45, QColor(0, 0, 0, 0));
    shade.setColorAt(1.0, QColor(0, 0, 0, 170));
    painter.fillRect(rcSphere, shade);
    // A smooth material shows a small, bright highlight; a rough one a wide, faint sheen.
    const double dSpread = 0.08 + 0.3 * look.dRoughness;
    const QPointF ptHighlight = rcSphere.center() - QPointF(nDiameter * 0.2, nDiameter * 0.22);
    QRadialGradient highlight(ptHighlight, nDiameter * dSpread);
    // Roughness 0 gives alpha 230 and a radius of 0.08 diameters; 0.5 gives 144 and 0.23.
    highlight.setColorAt(0.0, QColor(255, 255, 255, qRound(230 * (1.0 - 0.75 * look.dRoughness))));
    highlight.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.fillRect(rcSphere, highlight);
    return image;
}
