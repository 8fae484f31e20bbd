/*
 * Turns a material's colour, roughness and texture name into values, and these into small preview
 * pictures. ReadMaterialLook sends the colour members through ParseColorValue to ColorFromNumbers
 * or ColorFromText, where an invalid QColor stands for "no colour". RenderSphere mixes texture,
 * tint and highlight over geometry that BuildSphere works out and SphereOfSize keeps in a static
 * map. PaintSwatch and PaintLoadingPlaceholder draw simpler pictures without that map, and
 * PaintMissingMark draws onto a picture that already exists.
 */
#include "MaterialLook.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <QDir>
#include <QPainter>
#include <QRadialGradient>

namespace ml::view
{
// Accepts channels in 0..1 or 0..255 and tells the scale from the values: one of red, green or
// blue above 1 makes the whole colour bytes. {255, 128, 0} is divided by 255 to 1, 0.502, 0, while
// {1, 1, 1} stays white on the unit scale. A count other than 3 or 4, or a value outside 0..255,
// gives an invalid colour.
QColor ColorFromNumbers(const double* pValues, int nCount)
{
    if (nCount < 3 || nCount > 4)
    {
        return {};
    }
    double aChannels[4] = {0.0, 0.0, 0.0, 1.0};
    bool bBytes = false;
    for (int i = 0; i < nCount; ++i)
    {
        const double dValue = pValues[i];
        if (!std::isfinite(dValue) || dValue < 0.0 || dValue > 255.0)
        {
            return {};
        }
        aChannels[i] = dValue;
        // Alpha has no say in the scale, so {0.5, 0.5, 0.5, 255} stays on the unit scale, and the
        // std::min below brings its alpha down to 1.
        bBytes = bBytes || (i < 3 && dValue > 1.0);
    }
    const double dScale = bBytes ? 255.0 : 1.0;
    QColor color;
    const double dAlpha = nCount == 4 ? std::min(1.0, aChannels[3] / dScale) : 1.0;
    color.setRgbF(aChannels[0] / dScale, aChannels[1] / dScale, aChannels[2] / dScale, dAlpha);
    return color;
}

// Space around the text is allowed: " #ff8000 " gives 255, 128, 0. Text without the # gives an
// invalid colour.
QColor ColorFromText(const QString& strTextIn)
{
    const QString strText = strTextIn.trimmed();
    // Only "#rgb"/"#rrggbb": a colour name would let any text through.
    if (strText.startsWith(QLatin1Char('#')))
    {
        const QColor color(strText);
        return color.isValid() ? color : QColor();
    }
    return {};
}

QColor ParseColorValue(const QJsonValue& value)
{
    if (value.isArray())
    {
        const QJsonArray array = value.toArray();
        // Checked before the loop, as aValues has room for four.
        if (array.size() < 3 || array.size() > 4)
        {
            return {};
        }
        double aValues[4] = {};
        for (int i = 0; i < array.size(); ++i)
        {
            // One element that is no number refuses the whole array, the same rule as bNumbers in
            // the text reader.
            if (!array.at(i).isDouble())
            {
                return {};
            }
            aValues[i] = array.at(i).toDouble();
        }
        return ColorFromNumbers(aValues, array.size());
    }
    return value.isString() ? ColorFromText(value.toString()) : QColor();
}

// The first member that gives a valid colour wins; one that is present but unusable does not stop
// the search. Without a numeric roughness the look keeps its defaults. CReader::ReadMaterial
// applies the same order and the same clamp, so the two must change together.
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

// Alpha is left out. Four decimals are enough for byte colours: 128 / 255 is written as 0.502, and
// times 255 that is 128.01.
QJsonArray ColorToJson(const QColor& color)
{
    const auto round4 = [](double dValue) { return std::round(dValue * 10000.0) / 10000.0; };
    return QJsonArray{round4(color.redF()), round4(color.greenF()), round4(color.blueF())};
}

namespace
{
// Per pixel of a ball of one size: coverage, the texture coordinate and the light terms that do
// not depend on the material. Built once per size; every preview then only samples and mixes.
struct CSphereTexel
{
    // 0 outside the ball, 1 inside, between them on the edge: a pixel centre right on the outline
    // has 0.5, half a pixel further in 1.
    float fCoverage = 0.0f;
    // Runs from 0.25 at the left outline to 0.75 at the right, as only the front half of the ball
    // is stored.
    float fU = 0.0f;
    float fV = 0.0f;
    float fDiffuse = 0.0f; // ambient plus Lambert
    float fNdotH = 0.0f;
    // 0 where the surface faces the viewer, 1 at the outline. The third power keeps it near the
    // edge: nz of 0.5 gives 0.125.
    float fRim = 0.0f;
};

std::vector<CSphereTexel> BuildSphere(int nSize)
{
    std::vector<CSphereTexel> vecTexels(size_t(nSize) * size_t(nSize));
    // Leaves a margin of 0.06 on each side, as PaintSwatch and PaintLoadingPlaceholder do, so the
    // ball keeps its place when one picture replaces another. At size 100 the radius is 44.
    const double dRadius = nSize * 0.44;
    const double dCentre = nSize * 0.5;
    // Light from the upper left, in front; the viewer looks along -z.
    const double aLight[3] = {-0.45, -0.55, 0.70};
    const double dLightLen = std::sqrt(aLight[0] * aLight[0] + aLight[1] * aLight[1] + aLight[2] * aLight[2]);
    const double lx = aLight[0] / dLightLen, ly = aLight[1] / dLightLen, lz = aLight[2] / dLightLen;
    // The halfway vector between the light and the viewer's direction (0, 0, 1). Brought to length
    // 1 so that its product with a normal stays within 1.
    double hx = lx, hy = ly, hz = lz + 1.0;
    const double dHalfLen = std::sqrt(hx * hx + hy * hy + hz * hz);
    hx /= dHalfLen;
    hy /= dHalfLen;
    hz /= dHalfLen;
    for (int y = 0; y < nSize; ++y)
    {
        for (int x = 0; x < nSize; ++x)
        {
            // The 0.5 takes the pixel's centre, which keeps the ball symmetric in the image.
            const double dx = (x + 0.5 - dCentre) / dRadius;
            const double dy = (y + 0.5 - dCentre) / dRadius;
            const double dDist = std::sqrt(dx * dx + dy * dy);
            // One pixel of soft edge.
            const double dCoverage = std::clamp((1.0 - dDist) * dRadius + 0.5, 0.0, 1.0);
            // The texel keeps its zeros, and RenderSphere skips it by its coverage.
            if (dCoverage <= 0.0)
            {
                continue;
            }
            const double dr = std::min(dDist, 1.0);
            // Soft-edge pixels lie slightly outside the ball. Their normal is pulled back to the
            // outline, where nz is 0, so it keeps length 1 and the lighting stays in range.
            const double nx = dDist > 1.0 ? dx / dDist : dx;
            const double ny = dDist > 1.0 ? dy / dDist : dy;
            const double nz = std::sqrt(std::max(0.0, 1.0 - dr * dr));
            CSphereTexel& texel = vecTexels[size_t(y) * size_t(nSize) + size_t(x)];
            texel.fCoverage = float(dCoverage);
            texel.fU = float(0.5 + std::atan2(nx, nz) / (2.0 * M_PI));
            texel.fV = float(std::acos(std::clamp(ny, -1.0, 1.0)) / M_PI);
            const double dLambert = std::max(0.0, nx * lx + ny * ly + nz * lz);
            texel.fDiffuse = float(0.22 + 0.85 * dLambert);
            texel.fNdotH = float(std::max(0.0, nx * hx + ny * hy + nz * hz));
            texel.fRim = float(std::pow(1.0 - nz, 3.0));
        }
    }
    return vecTexels;
}

// A std::map does not move its entries when others are added, so a returned reference stays good.
// Nothing is removed: with 4-byte floats, size 128 holds 128 * 128 * 24 = 393,216 bytes from its
// first use on.
const std::vector<CSphereTexel>& SphereOfSize(int nSize)
{
    // GUI thread only; a handful of sizes (one per pixel ratio).
    static std::map<int, std::vector<CSphereTexel>> s_mapSpheres;
    auto it = s_mapSpheres.find(nSize);
    if (it == s_mapSpheres.end())
    {
        it = s_mapSpheres.emplace(nSize, BuildSphere(nSize)).first;
    }
    return it->second;
}
} // namespace

// The tint multiplies the texture, and the highlight is added on top. Uses SphereOfSize and so is
// bound to the same thread. A size of 0 or less returns before the sphere is looked up.
QImage RenderSphere(const QImage& imageTextureIn, const QColor& colorIn, double dRoughness, int nSize)
{
    QImage image(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (nSize <= 0)
    {
        return image;
    }
    // RGB32 has one QRgb for each pixel, which the scan line cast below relies on. Alpha in the
    // texture is ignored.
    const QImage imageTexture =
        imageTextureIn.isNull() ? QImage() : imageTextureIn.convertToFormat(QImage::Format_RGB32);
    // White leaves a texture's own colours unchanged in the multiplication; grey stands in when
    // there is neither colour nor texture.
    const QColor color =
        colorIn.isValid() ? colorIn : (imageTexture.isNull() ? QColor(170, 170, 170) : Qt::white);
    const float fTintR = float(color.redF()), fTintG = float(color.greenF()), fTintB = float(color.blueF());
    // std::clamp would let a NaN through, so values that are not finite are replaced first.
    const double dRough = std::clamp(std::isfinite(dRoughness) ? dRoughness : kDefaultRoughness, 0.0, 1.0);
    // Roughness 0 gives an exponent of 184 and a strength of 0.94, a small sharp spot; 0.5 gives
    // an exponent of 49; 1 gives 4 and 0.04, hardly a highlight.
    const float fShininess = float(4.0 + std::pow(1.0 - dRough, 2.0) * 180.0);
    const float fSpecular = float(0.04 + 0.9 * std::pow(1.0 - dRough, 1.6));
    const std::vector<CSphereTexel>& vecTexels = SphereOfSize(nSize);
    const int nTexW = imageTexture.width(), nTexH = imageTexture.height();
    for (int y = 0; y < nSize; ++y)
    {
        auto* pLine = reinterpret_cast<QRgb*>(image.scanLine(y));
        const CSphereTexel* pTexel = vecTexels.data() + size_t(y) * size_t(nSize);
        // pTexel moves in the loop header, so it stays in step with x when a pixel is skipped by
        // continue.
        for (int x = 0; x < nSize; ++x, ++pTexel)
        {
            if (pTexel->fCoverage <= 0.0f)
            {
                continue;
            }
            float r = fTintR, g = fTintG, b = fTintB;
            // A null texture has width 0, which leaves the plain tint.
            if (nTexW > 0)
            {
                // The visible half of the ball shows the texture once across and once down, without
                // its outermost pixels (preview pictures often have a frame).
                const float fU = std::clamp((pTexel->fU - 0.25f) * 2.0f, 0.0f, 1.0f);
                // With a texture 200 pixels wide, tx runs from about column 6 to about column 194.
                const int tx = std::clamp(int((0.03f + 0.94f * fU) * nTexW), 0, nTexW - 1);
                const int ty = std::clamp(int((0.03f + 0.94f * pTexel->fV) * nTexH), 0, nTexH - 1);
                const QRgb rgb = reinterpret_cast<const QRgb*>(imageTexture.constScanLine(ty))[tx];
                r *= qRed(rgb) / 255.0f;
                g *= qGreen(rgb) / 255.0f;
                b *= qBlue(rgb) / 255.0f;
            }
            const float fSpec = fSpecular * std::pow(pTexel->fNdotH, fShininess) + 0.08f * pTexel->fRim;
            const float fA = pTexel->fCoverage;
            const auto channel = [&](float fAlbedo) {
                return int(std::clamp((fAlbedo * pTexel->fDiffuse + fSpec) * fA, 0.0f, 1.0f) * 255.0f + 0.5f);
            };
            pLine[x] = qRgba(channel(r), channel(g), channel(b), int(fA * 255.0f + 0.5f));
        }
    }
    return image;
}

// bDark picks a light line for a dark background. The pen does not get thinner than 1 pixel, which
// takes effect below size 48.
QImage PaintLoadingPlaceholder(int nSize, bool bDark)
{
    QImage image(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colorLine = bDark ? QColor(255, 255, 255, 110) : QColor(0, 0, 0, 90);
    QPen pen(colorLine, std::max(1.0, nSize / 48.0), Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double dInset = nSize * 0.06;
    painter.drawEllipse(QRectF(dInset, dInset, nSize - 2 * dInset, nSize - 2 * dInset));
    // Three dots: something is on its way.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colorLine);
    // The dots' radius, with centres three radii apart: at size 96 the radius is 4 and the centres
    // are at 36, 48 and 60.
    const double dDot = nSize / 24.0;
    for (int i = -1; i <= 1; ++i)
    {
        painter.drawEllipse(QPointF(nSize * 0.5 + i * dDot * 3.0, nSize * 0.5), dDot, dDot);
    }
    return image;
}

// Draws over the caller's image and keeps what is under it. On a 100 by 100 image the box runs
// from 68 to 98 both ways, and the cross within it from 76.4 to 89.6.
void PaintMissingMark(QImage& image)
{
    const int nSize = std::min(image.width(), image.height());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double dSide = nSize * 0.3;
    const QRectF rect(nSize - dSide - nSize * 0.02, nSize - dSide - nSize * 0.02, dSide, dSide);
    painter.setPen(QPen(QColor(40, 40, 40), std::max(1.0, nSize / 64.0)));
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawRoundedRect(rect, dSide * 0.15, dSide * 0.15);
    painter.setPen(QPen(QColor(200, 40, 40), std::max(1.5, nSize / 40.0)));
    const QRectF rectCross = rect.adjusted(dSide * 0.28, dSide * 0.28, -dSide * 0.28, -dSide * 0.28);
    painter.drawLine(rectCross.topLeft(), rectCross.bottomRight());
    painter.drawLine(rectCross.topRight(), rectCross.bottomLeft());
}

// A ball made from one gradient, with no texture and no per-pixel lighting.
QImage PaintSwatch(const QColor& colorIn, double dRoughness, int nSize)
{
    const QColor color = colorIn.isValid() ? colorIn : QColor(160, 160, 160);
    const double dRough = std::clamp(dRoughness, 0.0, 1.0);
    QImage image(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rectBall(nSize * 0.06, nSize * 0.06, nSize * 0.88, nSize * 0.88);
    // The highlight sits up and to the left, as the light in BuildSphere does. It is half a radius
    // from the centre, so the focal point stays inside the gradient's circle.
    const QPointF ptHighlight(rectBall.left() + rectBall.width() * 0.35,
                              rectBall.top() + rectBall.height() * 0.3);
    QRadialGradient gradient(rectBall.center(), rectBall.width() * 0.5, ptHighlight);
    // A smooth material shows a small bright highlight, a rough one a wide dull one.
    const int nLighten = static_cast<int>(100 + (1.0 - dRough) * 90);
    // lighter(100) changes nothing, so at roughness 1 the highlight has the base colour; at
    // roughness 0 it is lighter(190).
    gradient.setColorAt(0.0, color.lighter(nLighten));
    // This stop lies between 0.12 and 0.62, always between the two outer ones.
    gradient.setColorAt(0.12 + dRough * 0.5, color);
    gradient.setColorAt(1.0, color.darker(220));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(rectBall);
    return image;
}

// Gives an empty string when "diffuse_texture" is no object or its "texture_file" is no string.
// CReader::TextureObject has to give the same for the same material.
QString DiffuseTextureFile(const QJsonObject& jsonMaterial)
{
    const QJsonValue texture = jsonMaterial.value(QLatin1String("diffuse_texture"));
    if (!texture.isObject())
    {
        return {};
    }
    return texture.toObject().value(QLatin1String("texture_file")).toString();
}

// The folder is put in front as it stands, with no separator added, so it has to bring its own:
// "lib/" and "a.png" give "lib/a.png". An empty name stays empty instead of becoming the folder.
QString ResolveTexturePath(const QString& strFolder, const QString& strTextureFile)
{
    if (strTextureFile.isEmpty())
    {
        return {};
    }
    // A name that already begins with the folder is left alone, so "lib/a.png" does not become
    // "lib/lib/a.png". Every text starts with an empty string, hence the isEmpty test.
    if (QDir::isAbsolutePath(strTextureFile) ||
        (!strFolder.isEmpty() && strTextureFile.startsWith(strFolder)))
    {
        return strTextureFile;
    }
    return strFolder + strTextureFile;
}
} // namespace ml::view
