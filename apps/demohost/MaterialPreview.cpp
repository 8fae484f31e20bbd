#include "MaterialPreview.h"

#include <QJsonArray>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

CMaterialLook CMaterialLook::FromJson(const QJsonObject& material)
{
    CMaterialLook look;
    const QJsonArray rgb = material.value(QStringLiteral("base_color")).toArray();
    if (rgb.size() >= 3)
    {
        look.colorBase = QColor::fromRgbF(qBound(0.0, rgb.at(0).toDouble(), 1.0), qBound(0.0, rgb.at(1).toDouble(), 1.0),
                                          qBound(0.0, rgb.at(2).toDouble(), 1.0));
    }
    look.strDiffuseTexture =
        material.value(QStringLiteral("diffuse_texture")).toObject().value(QStringLiteral("texture_file")).toString();
    return look;
}

namespace
{
QImage LoadTexture(const QString& strPath)
{
    return strPath.isEmpty() ? QImage() : QImage(strPath);
}
} // namespace

QImage MaterialTile(const CMaterialLook& look, int nSize)
{
    QImage tile(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
    tile.fill(look.colorBase);
    const QImage texture = LoadTexture(look.strDiffuseTexture);
    if (!texture.isNull())
    {
        QPainter painter(&tile);
        painter.drawImage(tile.rect(), texture);
    }
    return tile;
}

QImage SampleObject(const CMaterialLook& look, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(58, 64, 72));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRect(0, size.height() * 2 / 3, size.width(), size.height()), QColor(88, 94, 102));

    const int nDiameter = qMin(size.width(), size.height()) * 3 / 4;
    const QRectF rcSphere((size.width() - nDiameter) / 2.0, (size.height() - nDiameter) / 2.0, nDiameter, nDiameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 70));
    painter.drawEllipse(QRectF(rcSphere.left() + nDiameter * 0.1, rcSphere.bottom() - nDiameter * 0.08,
                               nDiameter * 0.8, nDiameter * 0.16));

    QPainterPath sphere;
    sphere.addEllipse(rcSphere);
    painter.setClipPath(sphere);
    const QImage texture = LoadTexture(look.strDiffuseTexture);
    if (texture.isNull())
    {
        painter.fillRect(rcSphere, look.colorBase);
    }
    else
    {
        painter.drawImage(rcSphere, texture);
    }
    QRadialGradient shade(rcSphere.center() - QPointF(nDiameter * 0.2, nDiameter * 0.2), nDiameter * 0.75);
    shade.setColorAt(0.0, QColor(255, 255, 255, 90));
    shade.setColorAt(0.5, QColor(0, 0, 0, 0));
    shade.setColorAt(1.0, QColor(0, 0, 0, 150));
    painter.fillRect(rcSphere, shade);
    return image;
}
