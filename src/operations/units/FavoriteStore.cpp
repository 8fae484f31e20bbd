#include "operations/units/FavoriteStore.h"

#include "bridge/units/ViewRequest.h"

#include <algorithm>

#include <QDir>
#include <QDirIterator>
#include <QFile>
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

// Names of the favourite files of the folder, ordered by id, at most kMaxFavoriteFiles.
QStringList FavoriteFileNames(const QString& strFolder)
{
    QStringList listNames;
    QDirIterator it(strFolder.isEmpty() ? QStringLiteral(".") : strFolder,
                    QStringList{QStringLiteral("*") + kFavoriteSuffix}, QDir::Files);
    while (it.hasNext() && listNames.size() < kMaxFavoriteFiles)
    {
        it.next();
        const QString strName = it.fileName();
        if (strName.endsWith(kFavoriteSuffix) && strName.size() > kFavoriteSuffix.size())
        {
            listNames << strName;
        }
    }
    // Every name ends in the same suffix, so ordering the names orders the ids.
    std::sort(listNames.begin(), listNames.end());
    return listNames;
}
} // namespace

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
    return strFolder.isEmpty() || QDir().mkpath(strFolder);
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
    for (const QString& strFileName : FavoriteFileNames(strFolder))
    {
        const QString strId = strFileName.left(strFileName.size() - kFavoriteSuffix.size());
        // A favourite that the view could not remove is not offered to it.
        if (!IsFavoriteFileId(strId))
        {
            continue;
        }
        QFile file(strFolder + strFileName);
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
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        if (!document.isObject())
        {
            continue;
        }
        const QJsonObject material = document.object();
        const QJsonValue nameValue = material.value(QStringLiteral("name"));
        if (!nameValue.isString() || material.value(QStringLiteral("id")) != QJsonValue(strId))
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
        stored.mapNames.insert(strId, nameValue.toString());
    }
    library += "]}";
    stored.strLibraryText = QString::fromUtf8(library);
    return stored;
}
} // namespace ml
