#pragma once

// The few members of a material that the tiles, the search and the panel show, read either from
// its JSON object or straight from its text: a library of 50,000 materials is read without
// building 50,000 JSON objects.

#include "MaterialLook.h"

#include <QJsonObject>
#include <QString>

namespace ml::view
{
struct CMaterialFields
{
    QString strId;          // empty unless a string
    QString strName;        // empty unless a string
    QString strCategory;    // empty unless a string
    QString strTextureFile; // "texture_file" of "diffuse_texture" (DiffuseTextureFile)
    // Where strTextureFile stands unescaped in the text it was read from (bytes from the text's
    // start, and its length); -1 when it does not, or was read from an object.
    int nTextureAt = -1;
    int nTextureLength = 0;
    CMaterialLook look;

    friend bool operator==(const CMaterialFields& a, const CMaterialFields& b)
    {
        return a.strId == b.strId && a.strName == b.strName && a.strCategory == b.strCategory &&
               a.strTextureFile == b.strTextureFile && a.look.color == b.look.color &&
               a.look.dRoughness == b.look.dRoughness && a.look.bHasRoughness == b.look.bHasRoughness;
    }
};

CMaterialFields MaterialFieldsOf(const QJsonObject& jsonMaterial);

// The fields of the JSON object that the nLength bytes at p hold, as MaterialFieldsOf its parsed
// object would give. False when the text is not plainly valid JSON of the forms this reader
// follows (an escape of \u form, a member read here given twice, a 4-byte UTF-8 character, deep
// nesting, ...): the JSON parser is then to read it, and alone decides whether it is valid. True
// only for text that is valid JSON.
bool ReadMaterialFields(const char* p, int nLength, CMaterialFields& fields);
} // namespace ml::view
