#include "operations/units/FavoriteStore.h"

#include "bridge/units/MaterialScan.h"

#include <algorithm>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QStringList>

namespace ml
{
const char* const kFavoritesFolderVariable = "MATERIALLIB_FAVORITES_DIR";

namespace
{
const QString kFavoriteSuffix = QStringLiteral(".json");

// Ids of the favourite files of the folder (their names' stems), ordered, at most kMaxFavoriteFiles.
QStringList FavoriteFileIds(const QString& strFolder)
{
    QStringList listIds;
    QDirIterator it(strFolder.isEmpty() ? QStringLiteral(".") : strFolder,
                    QStringList{QStringLiteral("*") + kFavoriteSuffix}, QDir::Files);
    while (it.hasNext() && listIds.size() < kMaxFavoriteFiles)
    {
        it.next();
        const QString strName = it.fileName();
        // The name filter ignores letter case; the suffix that the dialog writes does not.
        if (strName.endsWith(kFavoriteSuffix) && strName.size() > kFavoriteSuffix.size())
        {
            listIds << strName.left(strName.size() - kFavoriteSuffix.size());
        }
    }
    std::sort(listIds.begin(), listIds.end());
    return listIds;
}
} // namespace

bool IsFavoriteFileId(const QString& strId)
{
    return !strId.contains(QLatin1Char('/')) && !strId.contains(QLatin1Char('\\')) &&
           !strId.contains(QLatin1Char(':'));
}

bool RemoveFavoriteFile(const QString& strFolder, const QString& strId)
{
    return IsFavoriteFileId(strId) && QFile::remove(strFolder + strId + kFavoriteSuffix);
}

QString FavoritesFolder()
{
    QString strFolder = qEnvironmentVariable(kFavoritesFolderVariable);
    if (strFolder.isEmpty())
    {
        const QString strData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (strData.isEmpty())
        {
            return QString();
        }
        strFolder = strData + QStringLiteral("/MaterialLibrary/Favorites");
    }
    // Absolute, so a host that changes its current directory keeps its favourites.
    strFolder = QDir::toNativeSeparators(QDir::cleanPath(QDir(strFolder).absolutePath()));
    if (!strFolder.endsWith(QDir::separator()))
    {
        strFolder += QDir::separator();
    }
    return strFolder;
}

bool EnsureFavoritesFolder(const QString& strFolder)
{
    if (strFolder.isEmpty())
    {
        return true;
    }
    // The folders it makes are the user's alone; existing ones keep their mode.
    QStringList listMissing;
    for (QFileInfo info(QDir::cleanPath(QDir(strFolder).absolutePath())); !info.exists() && !info.isRoot();
         info = QFileInfo(info.path()))
    {
        listMissing.prepend(info.filePath());
    }
    for (const QString& strMissing : listMissing)
    {
        if (!QDir().mkdir(strMissing) ||
            !QFile::setPermissions(strMissing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        {
            break;
        }
    }
    return QFileInfo(strFolder).isDir();
}

QString FavoriteLibraryName()
{
    return QStringLiteral("Favorite Library");
}

CStoredFavorites ReadStoredFavorites(const QString& strFolder)
{
    CStoredFavorites stored;
    const QByteArray name = FavoriteLibraryName().toUtf8();
    QByteArray library = "{\"name\":\"" + name + "\",\"id\":\"" + name + "\",\"instances\":[";
    bool bFirst = true;
    qint64 nBytesLeft = kMaxFavoriteBytes;
    for (const QString& strId : FavoriteFileIds(strFolder))
    {
        // A favourite that the view could not remove is not offered to it.
        if (!IsFavoriteFileId(strId))
        {
            continue;
        }
        QFile file(strFolder + strId + kFavoriteSuffix);
        if (!file.open(QIODevice::ReadOnly))
        {
            continue;
        }
        // Sized by the file, bounded whatever it claims or becomes while it is read.
        const qint64 nSize = file.size();
        if (nSize > kMaxFavoriteFileSize)
        {
            continue;
        }
        const QByteArray bytes = file.read(nSize + 1);
        if (bytes.size() > kMaxFavoriteFileSize)
        {
            continue;
        }
        if (bytes.size() > nBytesLeft)
        {
            break;
        }
        // Read and indexed in one pass where that is certain; the parser decides the rest.
        CMaterialMembers members;
        if (!ScanMaterialMembers(bytes.constData(), static_cast<std::size_t>(bytes.size()), members))
        {
            const QJsonDocument document = QJsonDocument::fromJson(bytes);
            if (!document.isObject())
            {
                continue;
            }
            const QJsonObject material = document.object();
            const QJsonValue id = material.value(QStringLiteral("id"));
            const QJsonValue name = material.value(QStringLiteral("name"));
            members.bIdIsString = id.isString();
            members.strId = id.toString();
            members.bNameIsString = name.isString();
            members.strName = name.toString();
        }
        if (!members.bNameIsString || !members.bIdIsString || members.strId != strId)
        {
            continue;
        }
        nBytesLeft -= bytes.size();
        // The file's text is one whole JSON object, so it joins the array as it stands; rendering
        // it again would cost more than reading it.
        if (!bFirst)
        {
            library += ',';
        }
        bFirst = false;
        library += bytes;
        stored.mapNames.insert(strId, members.strName);
    }
    library += "]}";
    stored.baLibrary = std::move(library);
    return stored;
}
} // namespace ml
