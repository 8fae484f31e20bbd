/*
 * Writes two sample material libraries below a root folder: a system library as one file with its
 * textures, and a cloud library as a listing with a JSON file and a preview image for each
 * material. Both check their material table and create the folders first, then send each material
 * through WriteMaterial, which saves its textures and fills its JSON object. The library file
 * comes last, so it is not written unless everything it names has been. The first failure ends the
 * run with false and leaves its reason in m_strError.
 */
#include "CSampleDataWriter.h"

#include <cmath>

#include <QDir>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>

namespace
{
// Three decimals are plenty for a colour and keep the file readable.
double Rounded(double d)
{
    // Scales, rounds to a whole number and scales back: 128 / 255 = 0.50196 becomes 502 and then
    // 0.502.
    return std::round(d * 1000.0) / 1000.0;
}

// Expects exactly three channels, in the order red, green, blue.
QJsonArray ColourArray(const double adChannels[3])
{
    return QJsonArray{Rounded(adChannels[0]), Rounded(adChannels[1]), Rounded(adChannels[2])};
}

// A repeated id would make two materials one; a repeated image stem would silently show one
// material's texture on another.
bool UniqueIdsAndStems(const std::vector<CSampleMaterial>& vecMaterials, QString& strError)
{
    // Ids and stems are kept in separate sets, so a material may use its own id as the stem of its
    // texture.
    QSet<QString> setStems;
    QSet<QString> setIds;
    for (const CSampleMaterial& material : vecMaterials)
    {
        const QString strId = QString::fromUtf8(material.m_pszId);
        if (setIds.contains(strId))
        {
            strError = QStringLiteral("material id %1 is used twice").arg(strId);
            return false;
        }
        setIds.insert(strId);
        // A material without a texture has no stem to compare, so any number of them may pass;
        // their ids have been checked above.
        if (material.m_pszTexture == nullptr)
            continue;
        const QString strStem = QString::fromUtf8(material.m_pszTexture);
        if (setStems.contains(strStem))
        {
            strError = QStringLiteral("texture %1 is used twice").arg(strStem);
            return false;
        }
        setStems.insert(strStem);
    }
    return true;
}
} // namespace

// cleanPath removes a trailing slash, so "out/data/" becomes "out/data" and the paths appended
// below, which start with a slash, do not get two.
CSampleDataWriter::CSampleDataWriter(const QString& strRoot)
    : m_strRoot(QDir::cleanPath(strRoot))
{
}

bool CSampleDataWriter::WriteSystemLibrary()
{
    const QString strLocal = m_strRoot + QStringLiteral("/MaterialLocal");
    const QString strTextures = strLocal + QStringLiteral("/textures");
    // The check runs before MakeFolder, so a table with a repeated id or stem stops the run before
    // anything is created on disk.
    if (!UniqueIdsAndStems(SystemMaterials(), m_strError) || !MakeFolder(strTextures))
        return false;
    QJsonArray arrInstances;
    for (const CSampleMaterial& material : SystemMaterials())
    {
        QJsonObject objMaterial;
        // Only here because WriteMaterial fills it; this library has no previews to paint from it.
        QImage imgDiffuse;
        if (!WriteMaterial(material, strTextures, objMaterial, imgDiffuse))
            return false;
        arrInstances.append(objMaterial);
    }
    const QJsonObject objLibrary{{QStringLiteral("name"), QStringLiteral("System Library")},
                                 {QStringLiteral("id"), QStringLiteral("System Library")},
                                 {QStringLiteral("instances"), arrInstances}};
    return WriteJson(strLocal + QStringLiteral("/SystemMaterials.mlib"), objLibrary);
}

// Unlike the system library, each material gets a file of its own, and library.json lists only id,
// name and preview.
bool CSampleDataWriter::WriteCloudLibrary()
{
    const QString strLibrary =
        m_strRoot + QStringLiteral("/cloud-sample/libraries/") + QString::fromLatin1(s_pszCloudLibraryId);
    const QString strTextures = strLibrary + QStringLiteral("/textures");
    const QString strMaterials = strLibrary + QStringLiteral("/materials");
    if (!UniqueIdsAndStems(CloudMaterials(), m_strError) || !MakeFolder(strTextures) ||
        !MakeFolder(strMaterials))
        return false;
    QJsonArray arrListing;
    for (const CSampleMaterial& material : CloudMaterials())
    {
        QJsonObject objMaterial;
        // Must be a new, null image for each material: WriteMaterial leaves it untouched when
        // there is no texture, and an image from the material before would end up in this preview.
        QImage imgDiffuse;
        if (!WriteMaterial(material, strTextures, objMaterial, imgDiffuse))
            return false;
        const QString strId = QString::fromUtf8(material.m_pszId);
        const QString strPreview = QStringLiteral("preview_") + strId + QStringLiteral(".png");
        // PaintPreview gets both the diffuse image and the base colour, because the image is null
        // for a material without a texture.
        if (!WriteImage(strTextures + QLatin1Char('/') + strPreview,
                        PaintPreview(imgDiffuse, material.m_rgbBase, s_nPreviewSize)) ||
            !WriteJson(strMaterials + QLatin1Char('/') + strId + QStringLiteral(".json"), objMaterial))
            return false;
        arrListing.append(QJsonObject{{QStringLiteral("id"), strId},
                                      {QStringLiteral("name"), QString::fromUtf8(material.m_pszName)},
                                      {QStringLiteral("preview"), strPreview}});
    }
    const QJsonObject objLibrary{{QStringLiteral("id"), QString::fromLatin1(s_pszCloudLibraryId)},
                                 {QStringLiteral("name"), QStringLiteral("Cloud Demo Library")},
                                 {QStringLiteral("materials"), arrListing}};
    return WriteJson(strLibrary + QStringLiteral("/library.json"), objLibrary);
}

// Fills objMaterial for both libraries and writes the texture files on the way. imgDiffuse is set
// only if the material has a texture.
bool CSampleDataWriter::WriteMaterial(const CSampleMaterial& material, const QString& strTextureFolder,
                                      QJsonObject& objMaterial, QImage& imgDiffuse)
{
    objMaterial.insert(QStringLiteral("id"), QString::fromUtf8(material.m_pszId));
    objMaterial.insert(QStringLiteral("name"), QString::fromUtf8(material.m_pszName));
    objMaterial.insert(QStringLiteral("category"), QString::fromUtf8(material.m_pszCategory));
    objMaterial.insert(QStringLiteral("roughness"), Rounded(material.m_fRoughness));
    objMaterial.insert(QStringLiteral("metallic"), Rounded(material.m_fMetallic));
    // Turns the 0 to 255 channels into the 0 to 1 range; 51 becomes 0.2. For a textured material
    // these values are replaced below.
    double adBase[3] = {qRed(material.m_rgbBase) / 255.0, qGreen(material.m_rgbBase) / 255.0,
                        qBlue(material.m_rgbBase) / 255.0};
    if (material.m_pszTexture != nullptr)
    {
        const QString strStem = QString::fromUtf8(material.m_pszTexture);
        const CTextureImages images =
            PaintTexture(material.m_recipe, s_nTextureSize, material.m_fNormalStrength);
        // The JSON holds only the file name, without the folder, so the library can be moved
        // together with its textures.
        const QString strDiffuse = strStem + QStringLiteral(".png");
        if (!WriteImage(strTextureFolder + QLatin1Char('/') + strDiffuse, images.m_imgDiffuse))
            return false;
        objMaterial.insert(QStringLiteral("diffuse_texture"),
                           QJsonObject{{QStringLiteral("texture_file"), strDiffuse},
                                       {QStringLiteral("scale"), Rounded(material.m_fScale)}});
        // A null normal image means that the texture has none: no file is written and the key is
        // left out.
        if (!images.m_imgNormal.isNull())
        {
            const QString strNormal = strStem + QStringLiteral("_n.png");
            if (!WriteImage(strTextureFolder + QLatin1Char('/') + strNormal, images.m_imgNormal))
                return false;
            objMaterial.insert(QStringLiteral("normal_texture"),
                               QJsonObject{{QStringLiteral("texture_file"), strNormal}});
        }
        // A viewer without textures should still show roughly the right colour.
        MeanColour(images.m_imgDiffuse, adBase);
        // QImage shares its pixels, so handing the image out does not copy them.
        imgDiffuse = images.m_imgDiffuse;
    }
    // Inserted only now, because the mean colour of the texture may have replaced adBase.
    objMaterial.insert(QStringLiteral("base_color"), ColourArray(adBase));
    return true;
}

// mkpath creates missing parents too and succeeds if the folder already exists, so writing over an
// earlier run works.
bool CSampleDataWriter::MakeFolder(const QString& strPath)
{
    if (QDir().mkpath(strPath))
        return true;
    m_strError = QStringLiteral("cannot create folder %1").arg(strPath);
    return false;
}

// QSaveFile writes to a temporary file and puts it in place on commit, so an image that fails
// halfway leaves an earlier file of that name as it was.
bool CSampleDataWriter::WriteImage(const QString& strPath, const QImage& img)
{
    QSaveFile file(strPath);
    if (file.open(QIODevice::WriteOnly))
    {
        QImageWriter writer(&file, "png");
        if (writer.write(img) && file.commit())
            return true;
        m_strError = QStringLiteral("cannot write %1: %2").arg(strPath, writer.errorString());
        return false;
    }
    m_strError = QStringLiteral("cannot write %1: %2").arg(strPath, file.errorString());
    return false;
}

bool CSampleDataWriter::WriteJson(const QString& strPath, const QJsonObject& obj)
{
    // UTF-8 without a byte order mark: the library file is read as local 8-bit text.
    QSaveFile file(strPath);
    // The conditions run in order and stop at the first failure; write returns -1 on an error.
    // Without commit the temporary file is thrown away, so no half-written library replaces an old
    // one.
    if (file.open(QIODevice::WriteOnly) &&
        file.write(QJsonDocument(obj).toJson(QJsonDocument::Indented)) >= 0 && file.commit())
        return true;
    m_strError = QStringLiteral("cannot write %1: %2").arg(strPath, file.errorString());
    return false;
}
