#pragma once

// What a tile shows of a material without a texture: its colour and roughness, read from the
// material JSON, and the swatch painted from them.

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace ml::view
{
constexpr double kDefaultRoughness = 0.5;

struct CMaterialLook
{
    QColor color; // invalid when the material names none
    double dRoughness = kDefaultRoughness;
    bool bHasRoughness = false;
};

// "base_color", then "color", then "diffuse_color": an array of 3 or 4 numbers (0..1, or 0..255
// when any exceeds 1) or a "#rrggbb" text. "roughness": a number, clamped to 0..1.
CMaterialLook ReadMaterialLook(const QJsonObject& jsonMaterial);
QColor ParseColorValue(const QJsonValue& value);
// The colour of an array of nCount numbers as ParseColorValue reads it, or invalid.
QColor ColorFromNumbers(const double* pValues, int nCount);
// The colour of a "#rgb"/"#rrggbb" text (blanks around it ignored), or invalid.
QColor ColorFromText(const QString& strText);
// The form the view writes: [r, g, b] as numbers 0..1 with four decimals.
QJsonArray ColorToJson(const QColor& color);

// A shaded ball of the colour whose highlight widens with the roughness.
QImage PaintSwatch(const QColor& color, double dRoughness, int nSize);
// The one preview style of every tile: a sphere lit from the upper left, its surface the
// texture (when given) tinted by the colour, its highlight small and bright when smooth, wide
// and dull when rough. Transparent outside the ball.
QImage RenderSphere(const QImage& imageTexture, const QColor& color, double dRoughness, int nSize);
// While a preview loads: an outlined empty ball, clearly no material's look.
QImage PaintLoadingPlaceholder(int nSize, bool bDark);
// Marks a preview whose picture could not be read: a small crossed frame in the lower right.
void PaintMissingMark(QImage& image);

// "texture_file" of "diffuse_texture", or empty.
QString DiffuseTextureFile(const QJsonObject& jsonMaterial);
// The image path of a texture entry: absolute paths and paths already under the folder stand
// as they are, the others follow the folder text directly (it ends with its separator).
QString ResolveTexturePath(const QString& strFolder, const QString& strTextureFile);
} // namespace ml::view
