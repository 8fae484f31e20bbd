/*
 * Paints procedural material images pixel by pixel, and derives a ball preview and a mean colour
 * from an image. PaintTexture hands each pixel to Sample, which combines seeded noise and grid
 * helpers into a CTexel; MixColour turns that into the diffuse colour, while the heights are
 * collected for NormalMap. The noise depends on nothing but the seed and the coordinates, so a
 * recipe gives the same picture on each run and pixels could be drawn in any order. Lattices and
 * neighbour lookups wrap round the edges so that opposite sides of an image meet. PaintPreview and
 * MeanColour work on a finished diffuse image.
 */
#include "SampleTextures.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QPainter>
#include <QRadialGradient>

namespace
{
constexpr float kfPi = 3.14159265358979f;

// Scrambles a number so that neighbouring inputs give unrelated outputs. Shifts and odd
// multipliers can each be undone, so two different inputs never collide here. Unsigned overflow is
// intended. Changing any constant redraws every texture.
quint32 MixBits(quint32 n)
{
    n ^= n >> 16;
    n *= 0x7feb352dU;
    n ^= n >> 15;
    n *= 0x846ca68bU;
    n ^= n >> 16;
    return n;
}

// The % operator keeps the sign of n, so a negative rest is lifted by one period: Wrap(-1, 4) is
// 3, where % alone gives -1. nPeriod must be positive.
int Wrap(int n, int nPeriod)
{
    const int nRest = n % nPeriod;
    return nRest < 0 ? nRest + nPeriod : nRest;
}

// Rounding down rather than towards zero keeps repeats even across zero: -0.25 gives 0.75.
float Fraction(float f)
{
    return f - std::floor(f);
}

float Clamp01(float f)
{
    return std::min(1.0f, std::max(0.0f, f));
}

// Eases from 0 to 1 with a flat slope at both ends, so blends show no crease. Halfway gives 0.5, a
// quarter of the way about 0.16. The edges must differ, or the division has a zero divisor.
float SmoothStep(float fEdge0, float fEdge1, float f)
{
    const float t = Clamp01((f - fEdge0) / (fEdge1 - fEdge0));
    return t * t * (3.0f - 2.0f * t);
}

// Value and cell noise over the unit square; lattices wrap, so every image tiles.
class CTileNoise
{
public:
    explicit CTileNoise(quint32 nSeed)
        : m_nSeed(nSeed)
    {
    }

    // Uniform in [0,1) for a lattice point; nSalt separates independent layers.
    float Random(int x, int y, quint32 nSalt = 0) const
    {
        // y and the salt are hashed before x is mixed in, so swapped coordinates such as (1,2) and
        // (2,1) do not share a value.
        const quint32 nHash =
            MixBits(m_nSeed ^ MixBits(quint32(x) * 0x9E3779B1U ^ MixBits(quint32(y) + nSalt * 0x632BE5ABU)));
        // A float holds 24 bits exactly, so the low 8 are dropped. The largest result is
        // 16777215/16777216; converting all 32 bits could round up to 1.0 and give Mosaic a fourth
        // colour step.
        return float(nHash >> 8) / float(1U << 24);
    }

    float Value(float u, float v, int nCellsX, int nCellsY, quint32 nSalt = 0) const;
    // Octaves doubling the lattice, halving the weight; in [0,1].
    float Fractal(float u, float v, int nCellsX, int nCellsY, int nOctaves) const;
    // Distances to the nearest and second nearest feature point, in cell units.
    void Cells(float u, float v, int nCells, float& fNearest, float& fSecond) const;

private:
    // The sole state, fixed at construction.
    quint32 m_nSeed;
};

// Blends the random values of the four lattice points around the sample. Different cell counts for
// x and y stretch the noise: 1 by 128 gives streaks running straight across the image.
float CTileNoise::Value(float u, float v, int nCellsX, int nCellsY, quint32 nSalt) const
{
    const float fx = u * float(nCellsX);
    const float fy = v * float(nCellsY);
    const int x0 = int(std::floor(fx));
    const int y0 = int(std::floor(fy));
    const float tx = SmoothStep(0.0f, 1.0f, fx - float(x0));
    const float ty = SmoothStep(0.0f, 1.0f, fy - float(y0));
    const int xa = Wrap(x0, nCellsX);
    // The last cell blends back into the first. With 4 cells and u = 0.99, fx is 3.96, so the
    // points are 3 and 4, and 4 wraps to 0, the same point that starts the left edge.
    const int xb = Wrap(x0 + 1, nCellsX);
    const int ya = Wrap(y0, nCellsY);
    const int yb = Wrap(y0 + 1, nCellsY);
    const float fTop = Random(xa, ya, nSalt) + (Random(xb, ya, nSalt) - Random(xa, ya, nSalt)) * tx;
    const float fBottom = Random(xa, yb, nSalt) + (Random(xb, yb, nSalt) - Random(xa, yb, nSalt)) * tx;
    return fTop + (fBottom - fTop) * ty;
}

float CTileNoise::Fractal(float u, float v, int nCellsX, int nCellsY, int nOctaves) const
{
    float fSum = 0.0f;
    float fWeight = 0.5f;
    float fTotal = 0.0f;
    for (int i = 0; i < nOctaves; ++i)
    {
        // Doubling by shift keeps the cell counts whole, which the wrapping relies on. The salt
        // changes with the octave, so lattice points shared by two octaves do not repeat the same
        // value.
        fSum += fWeight * Value(u, v, nCellsX << i, nCellsY << i, quint32(i + 1));
        fTotal += fWeight;
        fWeight *= 0.5f;
    }
    // Brings the sum back to the range of one octave: three octaves weigh 0.5 + 0.25 + 0.125 =
    // 0.875. nOctaves must be at least 1, or this is 0 / 0.
    return fSum / fTotal;
}

// Each cell holds one randomly placed point, and the 3 x 3 cells around the sample are searched.
// Hammered uses the nearest distance for round dimples; Leather uses the gap between the two
// distances, which falls to 0 on the border between two points.
void CTileNoise::Cells(float u, float v, int nCells, float& fNearest, float& fSecond) const
{
    const float fx = u * float(nCells);
    const float fy = v * float(nCells);
    const int cx = int(std::floor(fx));
    const int cy = int(std::floor(fy));
    // Larger than any distance within the searched block, which stays below 3, so both are
    // replaced.
    fNearest = 8.0f;
    fSecond = 8.0f;
    for (int dy = -1; dy <= 1; ++dy)
    {
        for (int dx = -1; dx <= 1; ++dx)
        {
            const int nx = Wrap(cx + dx, nCells);
            const int ny = Wrap(cy + dy, nCells);
            // The jitter comes from the wrapped cell, but the position stays unwrapped. A
            // neighbour beyond the edge thus lies at its true short distance and still matches the
            // point on the opposite side.
            const float px = float(cx + dx) + Random(nx, ny, 101);
            const float py = float(cy + dy) + Random(nx, ny, 202);
            const float fDistance = std::hypot(px - fx, py - fy);
            if (fDistance < fNearest)
            {
                // The old nearest moves down before it is overwritten; the other order would make
                // both distances equal and lose the runner-up.
                fSecond = fNearest;
                fNearest = fDistance;
            }
            else if (fDistance < fSecond)
            {
                fSecond = fDistance;
            }
        }
    }
}

// One sample of a pattern: where it lies between the dark and light colour, its height for
// the normal map, a brightness factor, and whether it is the joint between bricks or tiles.
struct CTexel
{
    // 0 is the recipe's dark colour, 1 the light one. Sample keeps it within that range, since
    // MixColour does not limit the mix itself.
    float m_fMix = 0.5f;
    // Not confined to 0..1: Bamboo can go below 0 and Rust above 1. The normal map uses
    // differences alone, so the offset does not matter.
    float m_fHeight = 0.5f;
    // Brick joints are the one place that changes it.
    float m_fShade = 1.0f;
    // When set, PaintTexture paints mortar and ignores m_fMix.
    bool m_bJoint = false;
};

// Bricks, tiles and mosaics: a grid of nColumns x nRows cells, every other row shifted by
// fOffset of a cell, with joints of fJoint (in cell heights).
struct CGridCell
{
    int m_nColumn;
    int m_nRow;
    float m_fEdge; // distance to the nearest joint, in cell heights
    bool m_bJoint;
};

CGridCell GridCell(float u, float v, int nColumns, int nRows, float fOffset, float fJoint)
{
    const float fy = v * float(nRows);
    const int nRow = int(std::floor(fy));
    // Odd rows are shifted, so with a non-zero fOffset the row count must be even for the bottom
    // row to meet the top one.
    const float fx = u * float(nColumns) + ((nRow % 2) != 0 ? fOffset : 0.0f);
    // A shifted cell cut by the right edge continues on the left under the same number, so both
    // halves get the same random colour. With 4 columns, u = 0.95 and a shift of 0.5, fx is 4.3
    // and the column becomes 0.
    const int nColumn = Wrap(int(std::floor(fx)), nColumns);
    const float fAspect = float(nRows) / float(nColumns); // a cell's width in cell heights
    const float fLocalX = Fraction(fx) / fAspect;
    const float fLocalY = Fraction(fy);
    const float fEdge =
        std::min(std::min(fLocalX, 1.0f / fAspect - fLocalX), std::min(fLocalY, 1.0f - fLocalY));
    return {nColumn, Wrap(nRow, nRows), fEdge, fEdge < fJoint * 0.5f};
}

// Most patterns work in u and v and scale with the image. Checker threads, Twill and Linen use the
// pixel position instead, with periods of 4 or 8 pixels, so the image size must be a multiple of 8
// for all of them to tile; 128 is.
CTexel Sample(const CTextureRecipe& recipe, const CTileNoise& noise, float u, float v, int px, int py)
{
    // A frequency of 0 would reach Wrap as a zero period and divide by zero. As the frequency is
    // whole, v * f gains whole periods over the image and the pattern meets itself at the edge.
    const int f = std::max(1, recipe.m_nFrequency);
    CTexel texel;
    switch (recipe.m_ePattern)
    {
    case ETexturePattern::Wood: {
        const float fWarp = noise.Fractal(u, v, 2, 3, 3);
        const float fRing = Fraction(v * float(f) + fWarp * 2.0f);
        // The dark band rises over 0.55..0.8 and is gone again by 1.0, so the jump of fRing from 1
        // back to 0 leaves no line. At 0.85 the band is full and the mix falls from 0.85 to 0.2,
        // before the fibre is added.
        const float fLate = SmoothStep(0.55f, 0.8f, fRing) * (1.0f - SmoothStep(0.9f, 1.0f, fRing));
        const float fFibre = noise.Fractal(u, v, 4, 96, 2);
        texel.m_fMix = Clamp01(0.85f - 0.65f * fLate + 0.35f * (fFibre - 0.5f));
        texel.m_fHeight = texel.m_fMix;
        break;
    }
    case ETexturePattern::Bamboo: {
        const float fStrip = Fraction(u * float(f));
        // The noise has one cell in v, so its shift varies across the stalks but not along them.
        // Each stalk gets two knots per image: for a noise value of 0.5 they lie at v = 0.175 and
        // 0.675.
        const float fNode = Fraction(v * 2.0f + 0.3f * noise.Value(u, v, f, 1));
        const float fRidge = SmoothStep(0.0f, 0.08f, fStrip) * SmoothStep(0.0f, 0.08f, 1.0f - fStrip);
        const float fKnot = 1.0f - SmoothStep(0.0f, 0.03f, std::fabs(fNode - 0.5f));
        const float fFibre = noise.Value(u, v, 8 * f, 16);
        texel.m_fMix = Clamp01(0.25f + 0.6f * fRidge - 0.4f * fKnot + 0.2f * (fFibre - 0.5f));
        texel.m_fHeight = fRidge - 0.5f * fKnot;
        break;
    }
    case ETexturePattern::BrushedMetal: {
        // One and four cells across against 128 down give long horizontal streaks; the salt keeps
        // the second layer independent of the first.
        const float fStreak = 0.6f * noise.Value(u, v, 1, 128) + 0.4f * noise.Value(u, v, 4, 128, 7);
        texel.m_fMix = Clamp01(0.2f + 0.75f * fStreak);
        texel.m_fHeight = fStreak * 0.3f;
        break;
    }
    case ETexturePattern::Hammered: {
        float fNearest = 0.0f;
        float fSecond = 0.0f;
        noise.Cells(u, v, f, fNearest, fSecond);
        // The nearest point can be more than one cell away, so the distance is limited before
        // squaring.
        const float fDimple = Clamp01(fNearest);
        texel.m_fMix = Clamp01(0.35f + 0.6f * fDimple * fDimple + 0.1f * (noise.Value(u, v, 32, 32) - 0.5f));
        texel.m_fHeight = fDimple * fDimple;
        break;
    }
    case ETexturePattern::Rust: {
        const float fPatch = noise.Fractal(u, v, f, f, 5);
        const float fGrit = noise.Value(u, v, 64, 64, 3);
        texel.m_fMix = Clamp01(SmoothStep(0.38f, 0.62f, fPatch) + 0.25f * (fGrit - 0.5f));
        texel.m_fHeight = 1.0f - texel.m_fMix * 0.5f + 0.3f * fGrit;
        break;
    }
    case ETexturePattern::Marble: {
        const float fTurbulence = noise.Fractal(u, v, 3, 3, 5);
        const float fWave = std::sin(2.0f * kfPi * ((u + v) * float(f) + fTurbulence * 3.0f));
        // Veins follow the zero crossings of the wave, and the high power keeps them thin: 1 at
        // the crossing, but about 0.28 once the wave reaches 0.1.
        const float fVein = std::pow(1.0f - std::fabs(fWave), 12.0f);
        const float fCloud = noise.Fractal(u, v, 4, 4, 3);
        texel.m_fMix = Clamp01(0.95f - 0.85f * fVein - 0.25f * (fCloud - 0.5f));
        // Veins are colour without relief, so a normal map made from this would be flat.
        texel.m_fHeight = 0.5f;
        break;
    }
    case ETexturePattern::Granite: {
        const float fBase = noise.Fractal(u, v, 16, 16, 3);
        const float fSpeck = noise.Value(u, v, 48, 48, 9);
        // High noise becomes a dark grain and low noise a light one, with hard edges; the rest
        // stays between 0.25 and 0.75.
        if (fSpeck > 0.7f)
            texel.m_fMix = 0.0f;
        else if (fSpeck < 0.28f)
            texel.m_fMix = 1.0f;
        else
            texel.m_fMix = Clamp01(0.5f + 0.5f * (fBase - 0.5f));
        texel.m_fHeight = fSpeck;
        break;
    }
    case ETexturePattern::Slate: {
        // The drop from 1 to 0 is not smoothed, so each layer ends in a sharp ledge in both colour
        // and height.
        const float fLayer = Fraction(v * float(f) + noise.Fractal(u, v, 2, 2, 3) * 0.8f);
        const float fCleft = noise.Fractal(u, v, 8, 32, 3);
        texel.m_fMix = Clamp01(0.35f + 0.35f * SmoothStep(0.2f, 0.8f, fLayer) + 0.4f * (fCleft - 0.5f));
        texel.m_fHeight = fLayer * 0.5f + fCleft * 0.5f;
        break;
    }
    case ETexturePattern::Sandstone: {
        const float fBand = std::sin(2.0f * kfPi * (v * float(f) + noise.Fractal(u, v, 2, 2, 3)));
        const float fGrain = noise.Value(u, v, 64, 64, 5);
        texel.m_fMix = Clamp01(0.5f + 0.3f * fBand + 0.3f * (fGrain - 0.5f));
        texel.m_fHeight = fGrain;
        break;
    }
    case ETexturePattern::Concrete: {
        const float fCloud = noise.Fractal(u, v, 4, 4, 5);
        // Peaks of a fine noise layer become pits: darker by 0.3 and at height 0, against at least
        // 0.6 around them.
        const bool bPit = noise.Value(u, v, 40, 40, 11) > 0.78f;
        texel.m_fMix = Clamp01(0.5f + 0.7f * (fCloud - 0.5f) - (bPit ? 0.3f : 0.0f));
        texel.m_fHeight = bPit ? 0.0f : 0.6f + 0.2f * fCloud;
        break;
    }
    case ETexturePattern::Brick: {
        // Bricks twice as wide as high; an even row count keeps the offset rows tiling.
        const int nRows = f + (f % 2);
        const CGridCell cell = GridCell(u, v, nRows / 2, nRows, 0.5f, 0.12f);
        texel.m_bJoint = cell.m_bJoint;
        const float fSurface = noise.Fractal(u, v, 16, 16, 3);
        // The cell number picks one tone for the whole brick, and the surface noise then varies it
        // from pixel to pixel.
        texel.m_fMix =
            Clamp01(0.2f + 0.6f * noise.Random(cell.m_nColumn, cell.m_nRow, 31) + 0.4f * (fSurface - 0.5f));
        texel.m_fHeight =
            cell.m_bJoint ? 0.0f : SmoothStep(0.06f, 0.12f, cell.m_fEdge) * (0.8f + 0.2f * fSurface);
        // The shade varies the mortar, whose colour is otherwise fixed. It runs from 0.85 to 1.15,
        // and a surface value of 0.5 leaves the mortar unchanged.
        texel.m_fShade = cell.m_bJoint ? 0.85f + 0.3f * fSurface : 1.0f;
        break;
    }
    case ETexturePattern::Tile:
    case ETexturePattern::Mosaic: {
        const bool bMosaic = recipe.m_ePattern == ETexturePattern::Mosaic;
        const CGridCell cell = GridCell(u, v, f, f, 0.0f, bMosaic ? 0.16f : 0.06f);
        texel.m_bJoint = cell.m_bJoint;
        const float fPick = noise.Random(cell.m_nColumn, cell.m_nRow, 41);
        // Mosaic picks one of three flat tones: 0.2 gives 0, 0.5 gives 0.5 and 0.9 gives 1. Tiles
        // stay close to the middle tone with a slight cloudiness.
        texel.m_fMix = bMosaic
                           ? std::floor(fPick * 3.0f) / 2.0f
                           : Clamp01(0.5f + 0.3f * (fPick - 0.5f) + 0.2f * (noise.Value(u, v, 8, 8) - 0.5f));
        texel.m_fHeight = cell.m_bJoint ? 0.0f : SmoothStep(0.02f, 0.1f, cell.m_fEdge);
        break;
    }
    case ETexturePattern::Checker: {
        const bool bAcross = Fraction(u * float(f)) < 0.5f;
        const bool bDown = Fraction(v * float(f)) < 0.5f;
        // Plain weave: threads four pixels wide, crossing over and under.
        const float fThread = 0.25f * (std::sin(kfPi * float(px) / 2.0f) + std::sin(kfPi * float(py) / 2.0f));
        // Squares where both stripes cross are dark, those with one stripe are halfway, and the
        // rest are light; the thread adds at most 0.075 either way.
        texel.m_fMix =
            Clamp01((bAcross && bDown ? 0.0f : (bAcross || bDown ? 0.5f : 1.0f)) + 0.15f * fThread);
        texel.m_fHeight = 0.5f + fThread;
        break;
    }
    case ETexturePattern::Twill: {
        // Pixels with an equal px + py share a thread, which makes the diagonal ribs, two pixels
        // raised and two lowered.
        const bool bWarp = Wrap(px + py, 4) < 2;
        const float fSlub = noise.Fractal(u, v, 2, 32, 2);
        texel.m_fMix = Clamp01((bWarp ? 0.2f : 0.65f) + 0.5f * (fSlub - 0.5f));
        texel.m_fHeight = bWarp ? 0.7f : 0.3f;
        break;
    }
    case ETexturePattern::Linen: {
        const float fAcross = 0.5f + 0.5f * std::sin(2.0f * kfPi * float(py) / 4.0f);
        const float fDown = 0.5f + 0.5f * std::sin(2.0f * kfPi * float(px) / 4.0f);
        // Blocks of 4 x 4 pixels alternate in which thread lies on top, so the full weave repeats
        // after 8 pixels.
        const bool bOver = ((px / 4 + py / 4) % 2) != 0;
        const float fSlub = noise.Fractal(u, v, 3, 24, 2);
        const float fThread = bOver ? fAcross : fDown;
        texel.m_fMix = Clamp01(0.3f + 0.4f * fThread + 0.6f * (fSlub - 0.5f));
        texel.m_fHeight = fThread;
        break;
    }
    case ETexturePattern::Carpet: {
        const float fTuft = noise.Value(u, v, 64, 64, 13);
        const float fWear = noise.Fractal(u, v, 4, 4, 3);
        texel.m_fMix = Clamp01(0.5f + 0.6f * (fTuft - 0.5f) + 0.4f * (fWear - 0.5f));
        texel.m_fHeight = fTuft;
        break;
    }
    case ETexturePattern::Leather: {
        float fNearest = 0.0f;
        float fSecond = 0.0f;
        noise.Cells(u, v, f, fNearest, fSecond);
        // Close to 0 on a cell border, where both distances are equal, and 1 from a gap of 0.12
        // on: narrow, dark, sunken creases around raised cells.
        const float fCrease = SmoothStep(0.0f, 0.12f, fSecond - fNearest);
        texel.m_fMix = Clamp01(0.3f + 0.5f * fCrease + 0.3f * (noise.Fractal(u, v, 4, 4, 3) - 0.5f));
        texel.m_fHeight = fCrease;
        break;
    }
    case ETexturePattern::Grain: {
        const float fGrain = noise.Value(u, v, 48, 48, 17);
        texel.m_fMix = Clamp01(0.5f + 0.3f * (fGrain - 0.5f));
        texel.m_fHeight = fGrain;
        break;
    }
    }
    return texel;
}

// The shade is applied after the mix and can exceed 1, hence the limit at 255. The result is
// opaque whatever alpha the inputs have.
QRgb MixColour(QRgb rgbDark, QRgb rgbLight, float fMix, float fShade)
{
    auto channel = [&](int nDark, int nLight) {
        const float f = (float(nDark) + (float(nLight) - float(nDark)) * fMix) * fShade;
        return int(std::lround(std::min(255.0f, std::max(0.0f, f))));
    };
    return qRgb(channel(qRed(rgbDark), qRed(rgbLight)), channel(qGreen(rgbDark), qGreen(rgbLight)),
                channel(qBlue(rgbDark), qBlue(rgbLight)));
}

QImage NormalMap(const std::vector<float>& vecHeight, int nSize, float fStrength)
{
    QImage img(nSize, nSize, QImage::Format_RGB32);
    // Rows follow each other as PaintTexture stores them. Wrapping lets an edge pixel take its
    // slope from the opposite edge, so the normal map tiles along with the diffuse image.
    auto height = [&](int x, int y) { return vecHeight[size_t(Wrap(y, nSize) * nSize + Wrap(x, nSize))]; };
    for (int y = 0; y < nSize; ++y)
    {
        auto* pLine = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < nSize; ++x)
        {
            // Image rows grow downwards, normals point up the image.
            const float fSlopeX = (height(x + 1, y) - height(x - 1, y)) * fStrength;
            const float fSlopeY = (height(x, y - 1) - height(x, y + 1)) * fStrength;
            // The constant 1 is the upward part of the normal, so the length cannot be 0 even on
            // flat ground.
            const float fLength = std::sqrt(fSlopeX * fSlopeX + fSlopeY * fSlopeY + 1.0f);
            auto encode = [](float f) { return int(std::lround((f * 0.5f + 0.5f) * 255.0f)); };
            // The normal leans away from the rising side, hence the minus signs. Flat ground
            // encodes as (128, 128, 255); a slope of 1 to the right gives (37, 128, 218).
            pLine[x] = qRgb(encode(-fSlopeX / fLength), encode(-fSlopeY / fLength), encode(1.0f / fLength));
        }
    }
    return img;
}
} // namespace

// m_imgNormal stays null unless fNormalStrength is above 0. The diffuse image does not depend on
// the strength.
CTextureImages PaintTexture(const CTextureRecipe& recipe, int nSize, float fNormalStrength)
{
    const CTileNoise noise(recipe.m_nSeed);
    // Joints between bricks and tiles: a light, slightly warm mortar.
    const QRgb rgbJoint = qRgb(200, 196, 188);
    CTextureImages images;
    images.m_imgDiffuse = QImage(nSize, nSize, QImage::Format_RGB32);
    // Heights are gathered for the whole image first, because a slope needs neighbours in rows not
    // yet drawn and on the far edge.
    std::vector<float> vecHeight(size_t(nSize) * size_t(nSize));
    for (int y = 0; y < nSize; ++y)
    {
        auto* pLine = reinterpret_cast<QRgb*>(images.m_imgDiffuse.scanLine(y));
        for (int x = 0; x < nSize; ++x)
        {
            // Samples lie at pixel centres, so u and v stay strictly between 0 and 1: from about
            // 0.004 to 0.996 at 128 pixels. Sampling both 0 and 1 would draw the same column
            // twice.
            const float u = (float(x) + 0.5f) / float(nSize);
            const float v = (float(y) + 0.5f) / float(nSize);
            const CTexel texel = Sample(recipe, noise, u, v, x, y);
            pLine[x] = texel.m_bJoint
                           ? MixColour(rgbJoint, rgbJoint, 0.0f, texel.m_fShade)
                           : MixColour(recipe.m_rgbDark, recipe.m_rgbLight, texel.m_fMix, texel.m_fShade);
            vecHeight[size_t(y * nSize + x)] = texel.m_fHeight;
        }
    }
    if (fNormalStrength > 0.0f)
        images.m_imgNormal = NormalMap(vecHeight, nSize, fNormalStrength);
    return images;
}

// Draws a lit ball on a transparent square. A null imgDiffuse selects the plain colour; otherwise
// rgbBase is not used.
QImage PaintPreview(const QImage& imgDiffuse, QRgb rgbBase, int nSize)
{
    QImage img(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the corners outside the ball must be cleared.
    img.fill(Qt::transparent);
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The one-pixel margin leaves room for the smoothed edge.
    const QRectF rcBall(1.0, 1.0, nSize - 2.0, nSize - 2.0);
    painter.setPen(Qt::NoPen);
    // The texture is scaled to half the preview size and the brush repeats it, so its pattern
    // shows about twice in each direction.
    if (imgDiffuse.isNull())
        painter.setBrush(QColor(rgbBase));
    else
        painter.setBrush(
            QBrush(imgDiffuse.scaled(nSize / 2, nSize / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    painter.drawEllipse(rcBall);
    // Light from the upper left: a highlight fading into a darker rim.
    QRadialGradient gradient(rcBall.center(), rcBall.width() / 2.0,
                             rcBall.center() - QPointF(nSize / 5.0, nSize / 5.0));
    // The shading is a translucent layer over the same circle: white fades out by the middle stop,
    // then black grows towards the rim, leaving the base colour clearest in between.
    gradient.setColorAt(0.0, QColor(255, 255, 255, 110));
    gradient.setColorAt(0.5, QColor(255, 255, 255, 0));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 120));
    painter.setBrush(gradient);
    painter.drawEllipse(rcBall);
    // Painting has to finish before the image is handed on.
    painter.end();
    return img;
}

// Writes the averages of red, green and blue, in that order, as 0..1; adChannels must have room
// for three. A fully red image gives 1, 0, 0.
void MeanColour(const QImage& img, double adChannels[3])
{
    // A fixed format makes it valid to read each line as QRgb, whatever format came in.
    const QImage imgRgb = img.convertToFormat(QImage::Format_RGB32);
    double adSum[3] = {0.0, 0.0, 0.0};
    for (int y = 0; y < imgRgb.height(); ++y)
    {
        const auto* pLine = reinterpret_cast<const QRgb*>(imgRgb.constScanLine(y));
        for (int x = 0; x < imgRgb.width(); ++x)
        {
            adSum[0] += qRed(pLine[x]);
            adSum[1] += qGreen(pLine[x]);
            adSum[2] += qBlue(pLine[x]);
        }
    }
    // Dividing by 255 per pixel scales the sums to 0..1. The minimum of 1 makes an empty image
    // yield zeros instead of 0 / 0.
    const double dCount = std::max(1.0, double(imgRgb.width()) * double(imgRgb.height()) * 255.0);
    for (int i = 0; i < 3; ++i)
        adChannels[i] = adSum[i] / dCount;
}
