#include "MaterialLook.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QPainter>
#include <QRadialGradient>

namespace ml::view
{
namespace
{
QColor ColorFromArray(const QJsonArray& array)
{
    if (array.size() < 3 || array.size() > 4)
    {
        return {};
    }
    double aChannels[4] = {0.0, 0.0, 0.0, 1.0};
    bool bBytes = false;
    for (int i = 0; i < array.size(); ++i)
    {
        if (!array.at(i).isDouble())
        {
            return {};
        }
        const double dValue = array.at(i).toDouble();
        if (!std::isfinite(dValue) || dValue < 0.0 || dValue > 255.0)
        {
            return {};
        }
        aChannels[i] = dValue;
        bBytes = bBytes || (i < 3 && dValue > 1.0);
    }
    const double dScale = bBytes ? 255.0 : 1.0;
    QColor color;
    const double dAlpha = array.size() == 4 ? std::min(1.0, aChannels[3] / dScale) : 1.0;
    color.setRgbF(aChannels[0] / dScale, aChannels[1] / dScale, aChannels[2] / dScale, dAlpha);
    return color;
}
} // namespace

QColor ParseColorValue(const QJsonValue& value)
{
    if (value.isArray())
    {
        return ColorFromArray(value.toArray());
    }
    if (value.isString())
    {
        const QString strText = value.toString().trimmed();
        // Only "#rgb"/"#rrggbb": a colour name would let any text through.
        if (strText.startsWith(QLatin1Char('#')))
        {
            const QColor color(strText);
            return color.isValid() ? color : QColor();
        }
    }
    return {};
}

CMaterialLook ReadMaterialLook(const QJsonObject& jsonMaterial)
{
    CMaterialLook look;
    for (const char* szKey : {"base_color", "color", "diffuse_color"})
    {
        const QJsonValue value = jsonMaterial.value(QLatin1String(szKey));
        if (!value.isUndefined())
        {
            look.color = ParseColorValue(value);
            if (look.color.isValid())
            {
                break;
            }
        }
    }
    const QJsonValue roughness = jsonMaterial.value(QLatin1String("roughness"));
    if (roughness.isDouble() && std::isfinite(roughness.toDouble()))
    {
        look.dRoughness = std::clamp(roughness.toDouble(), 0.0, 1.0);
        look.bHasRoughness = true;
    }
    return look;
}

QJsonArray ColorToJson(const QColor& color)
{
    const auto round4 = [](double dValue) { return std::round(dValue * 10000.0) / 10000.0; };
    return QJsonArray{round4(color.redF()), round4(color.greenF()), round4(color.blueF())};
}

QImage PaintSwatch(const QColor& colorIn, double dRoughness, int nSize)
{
    const QColor color = colorIn.isValid() ? colorIn : QColor(160, 160, 160);
    const double dRough = std::clamp(dRoughness, 0.0, 1.0);
    QImage image(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rectBall(nSize * 0.06, nSize * 0.06, nSize * 0.88, nSize * 0.88);
    const QPointF ptHighlight(rectBall.left() + rectBall.width() * 0.35,
                              rectBall.top() + rectBall.height() * 0.3);
    QRadialGradient gradient(rectBall.center(), rectBall.width() * 0.5, ptHighlight);
    // A smooth material shows a small bright highlight, a rough one a wide dull one.
    const int nLighten = static_cast<int>(100 + (1.0 - dRough) * 90);
    gradient.setColorAt(0.0, color.lighter(nLighten));
    gradient.setColorAt(0.12 + dRough * 0.5, color);
    gradient.setColorAt(1.0, color.darker(220));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(rectBall);
    return image;
}

QString DiffuseTextureFile(const QJsonObject& jsonMaterial)
{
    const QJsonValue texture = jsonMaterial.value(QLatin1String("diffuse_texture"));
    if (!texture.isObject())
    {
        return {};
    }
    return texture.toObject().value(QLatin1String("texture_file")).toString();
}

QString ResolveTexturePath(const QString& strFolder, const QString& strTextureFile)
{
    if (strTextureFile.isEmpty())
    {
        return {};
    }
    if (QDir::isAbsolutePath(strTextureFile) ||
        (!strFolder.isEmpty() && strTextureFile.startsWith(strFolder)))
    {
        return strTextureFile;
    }
    return strFolder + strTextureFile;
}
} // namespace ml::view
