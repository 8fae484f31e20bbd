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
        // it again would cost more than reading it. Raw control characters, which Qt's parser lets
        // through inside strings, are escaped by rendering it again: a zero byte would cut the
        // whole library text short, and a strict parser in the view refuses them.
        if (!bFirst)
        {
            library += ',';
        }
        bFirst = false;
        const bool bControl = std::any_of(bytes.cbegin(), bytes.cend(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20 && ch != '\n' && ch != '\r' && ch != '\t';
        });
        library += bControl ? QJsonDocument(material).toJson(QJsonDocument::Compact) : bytes;
        stored.mapNames.insert(strId, nameValue.toString());
    }
    library += "]}";
    stored.strLibraryText = QString::fromUtf8(library.constData(), library.size());
    return stored;
}
} // namespace ml
