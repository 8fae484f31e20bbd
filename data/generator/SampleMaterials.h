#pragma once

#include "SampleTextures.h"

#include <vector>

// One material of a sample library, as the generator draws and writes it.
struct CSampleMaterial
{
    const char* m_pszId;
    const char* m_pszName; // UTF-8
    const char* m_pszCategory;
    // File stem of its images in the texture folder; nullptr for a plain colour.
    const char* m_pszTexture;
    CTextureRecipe m_recipe;
    // Base colour of a plain material; a textured one takes the mean of its image.
    QRgb m_rgbBase;
    float m_fRoughness;
    float m_fMetallic;
    float m_fScale;
    // 0: no normal map.
    float m_fNormalStrength;
};

const std::vector<CSampleMaterial>& SystemMaterials();
const std::vector<CSampleMaterial>& CloudMaterials();
