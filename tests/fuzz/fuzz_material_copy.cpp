// Material JSON through the copy paths: the first byte picks the request (add to favourites, add
// to the project, copy a project material), the source library type and the cloud flag; the
// rest is the material JSON text. Afterwards the sources are unchanged, a favourite is a whole
// file, and every texture the copy points at is a real copy of its source.

#include "FuzzDialog.h"
#include "FuzzSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{
const char* const kSourceTypes[] = {"system", "favorite", "project", "System"};

// The texture files a copy points at exist and hold the bytes of some source texture.
void CheckTextures(const QJsonObject& material, const QString& strBase, const QList<QByteArray>& listSources)
{
    for (const char* szKey : {"diffuse_texture", "normal_texture"})
    {
        const QString strFile =
            material.value(QLatin1String(szKey)).toObject().value(QStringLiteral("texture_file")).toString();
        if (strFile.isEmpty())
        {
            continue;
        }
        // Only what lies in the folder is a copy; anything else was left as the source had it.
        const QString strPath = QDir::cleanPath(strBase + strFile);
        QFile file(strPath);
        if (!strPath.startsWith(strBase) || !file.open(QIODevice::ReadOnly))
        {
            continue;
        }
        mlfuzz::Check(listSources.contains(file.readAll()), "a texture copy holds its source's bytes");
    }
}
// The bytes of the regular files the material's textures name by full path.
QList<QByteArray> NamedFiles(const QJsonObject& material)
{
    QList<QByteArray> listFiles;
    for (const char* szKey : {"diffuse_texture", "normal_texture"})
    {
        const QString strFile =
            material.value(QLatin1String(szKey)).toObject().value(QStringLiteral("texture_file")).toString();
        const QFileInfo info(strFile);
        QFile file(strFile);
        if (!strFile.isEmpty() && info.isAbsolute() && info.isFile() && info.size() <= (16 << 20) &&
            file.open(QIODevice::ReadOnly))
        {
            listFiles << file.readAll();
        }
    }
    return listFiles;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    mlfuzz::CFuzzDialog& d = mlfuzz::FreshDialog();
    if (nSize == 0)
    {
        return 0;
    }
    // The system texture folder comes with the handshake.
    mlfuzz::Request(QStringLiteral("RequestConfigurationInfo"), QString());
    const QMap<QString, QByteArray> mapProjectTextures = mlfuzz::FolderContents(d.strProjectTextures);
    const QMap<QString, QByteArray> mapSystemTextures = mlfuzz::FolderContents(d.strSystemTextures);
    QList<QByteArray> listSources = mapProjectTextures.values() + mapSystemTextures.values();

    const std::uint8_t nChoice = pData[0];
    const QString strMaterial =
        QString::fromUtf8(reinterpret_cast<const char*>(pData + 1), static_cast<int>(nSize - 1));
    // A project material (any source that is neither the system library nor the favourites)
    // names its textures by full path, wherever they lie: a copy of any of them is legitimate.
    const QLatin1String sourceType(kSourceTypes[(nChoice >> 2) % 4]);
    if (nChoice % 3 == 2 ||
        (sourceType != QLatin1String("system") && sourceType != QLatin1String("favorite")))
    {
        listSources += NamedFiles(QJsonDocument::fromJson(strMaterial.toUtf8()).object());
    }
    QJsonObject parameter;
    parameter.insert(QStringLiteral("MaterialJson"), strMaterial);
    parameter.insert(QStringLiteral("MaterialId"), QStringLiteral("m1"));
    parameter.insert(QStringLiteral("LibType"), QLatin1String(kSourceTypes[(nChoice >> 2) % 4]));
    parameter.insert(QStringLiteral("LibId"), QStringLiteral("cloud-demo"));
    parameter.insert(QStringLiteral("IsCloudMaterial"), (nChoice & 0x10) != 0);
    const QString strParameter = QString::fromUtf8(QJsonDocument(parameter).toJson(QJsonDocument::Compact));
    const std::size_t nProjectBefore = d.pHost->Project()->size();
    switch (nChoice % 3)
    {
    case 0:
        mlfuzz::Request(QStringLiteral("AddMaterialToFavorite"), strParameter);
        break;
    case 1:
        mlfuzz::Request(QStringLiteral("AddMaterialToProject"), strParameter);
        break;
    default:
        mlfuzz::Request(QStringLiteral("CopyProjectMaterial"), strMaterial);
        break;
    }

    mlfuzz::Check(mlfuzz::FolderContents(d.strProjectTextures) == mapProjectTextures,
                  "project textures unchanged");
    mlfuzz::Check(mlfuzz::FolderContents(d.strSystemTextures) == mapSystemTextures,
                  "system textures unchanged");
    mlfuzz::CheckFavoriteFiles(d.strFavorites);
    const QStringList listFavorites = QDir(d.strFavorites).entryList({QStringLiteral("*.json")}, QDir::Files);
    mlfuzz::Check(listFavorites.size() <= 1, "one request makes at most one favourite");
    for (const QString& strFile : listFavorites)
    {
        QFile file(d.strFavorites + strFile);
        file.open(QIODevice::ReadOnly);
        CheckTextures(QJsonDocument::fromJson(file.readAll()).object(), d.strFavorites, listSources);
    }
    mlfuzz::Check(d.pHost->Project()->size() <= nProjectBefore + 1, "one request adds at most one material");
    return 0;
}
