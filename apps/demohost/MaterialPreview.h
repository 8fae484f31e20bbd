#pragma once

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QString>

// How the demo host pictures a material: its "base_color", its roughness and its diffuse texture.
struct CMaterialLook
{
    QColor colorBase = QColor(180, 180, 180);
    bool bHasColor = false;
    double dRoughness = 0.5;
    QString strDiffuseTexture;

    static CMaterialLook FromJson(const QJsonObject& material);
};

// A square tile: the texture (tinted towards the colour), or a swatch of the colour.
QImage MaterialTile(const CMaterialLook& look, int nSize);
// A shaded sphere on a floor, drawn with the material.
QImage SampleObject(const CMaterialLook& look, QSize size);
