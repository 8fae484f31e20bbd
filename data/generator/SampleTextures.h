#pragma once

#include <QImage>
#include <QRgb>

// Procedural texture images for the sample libraries. Everything is drawn from integer hashes
// of a seed, so the same recipe gives the same pixels on every run, and every image tiles.

enum class ETexturePattern
{
    Wood,
    Bamboo,
    BrushedMetal,
    Hammered,
    Rust,
    Marble,
    Granite,
    Slate,
    Sandstone,
    Concrete,
    Brick,
    Tile,
    Mosaic,
    Checker,
    Twill,
    Linen,
    Carpet,
    Leather,
    Grain,
};

struct CTextureRecipe
{
    ETexturePattern m_ePattern;
    QRgb m_rgbDark;
    QRgb m_rgbLight;
    // Rings, rows, checks or cells across one tile, as the pattern reads it.
    int m_nFrequency;
    quint32 m_nSeed;
};

struct CTextureImages
{
    QImage m_imgDiffuse;
    // Tangent-space normals, green pointing up the image; drawn from the same height field.
    QImage m_imgNormal;
};

// fNormalStrength scales the slopes of the normal map; 0 leaves it null.
CTextureImages PaintTexture(const CTextureRecipe& recipe, int nSize, float fNormalStrength);

// A shaded ball in the material's texture, or in rgbBase when imgDiffuse is null.
QImage PaintPreview(const QImage& imgDiffuse, QRgb rgbBase, int nSize);

// The mean colour of an image, each channel in 0..1.
void MeanColour(const QImage& img, double adChannels[3]);
