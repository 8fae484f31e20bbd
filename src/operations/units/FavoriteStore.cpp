#include "operations/units/FavoriteStore.h"

#include "bridge/units/MaterialScan.h"
#include "platform/FolderFiles.h"
#include "platform/Logging.h"

#include <algorithm>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QStringList>
#include <quillon/Common.h>

namespace ml
{
const char* const kFavoritesFolderVariable = "MATERIALLIB_FAVORITES_DIR";
const char* const kFavoriteLibraryTail = "]}";

namespace
{

const QString kFavoriteSuffix = QStringLiteral(".json");

bool IsFileId(QStringView id)
{
    return !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\')) &&
           !id.contains(QLatin1Char(':'));
}

struct SFavoriteFile
{
    // The first four UTF-16 units of the id as one number: it decides most comparisons. An id
    // that ends sooner is padded with the lowest unit, so the key never orders two ids wrongly.
    quint64 nKey;
    // "<id>.json"
    QString strName;

    QStringView Id() const { return QStringView(strName).chopped(kFavoriteSuffix.size()); }
};

// The favourite files of the folder, ordered by id as QString orders ids, at most kMaxFavoriteFiles.
std::vector<SFavoriteFile> FavoriteFiles(const platform::CFolderFiles& folder)
{
    QStringList listNames = folder.FileNames(kFavoriteSuffix, kMaxFavoriteFiles);
    std::vector<SFavoriteFile> vecFiles;
    vecFiles.reserve(static_cast<std::size_t>(listNames.size()));
    for (QString& strName : listNames)
    {
        const int nId = strName.size() - kFavoriteSuffix.size();
        quint64 nKey = 0;
        for (int i = 0; i < 4; ++i)
        {
            nKey = (nKey << 16) | (i < nId ? strName.at(i).unicode() : 0);
        }
        vecFiles.push_back({nKey, std::move(strName)});
    }
    std::sort(vecFiles.begin(), vecFiles.end(), [](const SFavoriteFile& a, const SFavoriteFile& b) {
        return a.nKey != b.nKey ? a.nKey < b.nKey : a.Id().compare(b.Id()) < 0;
    });
    return vecFiles;
}

// What a reload left out, so that a favourite the view does not list is never a silent loss.
void LogLeftOut(const CStoredFavorites& stored, const QString& strFolder)
{
    if (stored.nUnreadable > 0)
    {
        qCWarning(lcFavorites, "%d files of %s are not listed: unreadable, or larger than %lld bytes",
                  stored.nUnreadable, qUtf8Printable(strFolder),
                  static_cast<long long>(kMaxFavoriteFileSize));
    }
    if (stored.nNoFavorite > 0)
    {
        qCWarning(lcFavorites, "%d files of %s are not listed: no material whose id is the file's name",
                  stored.nNoFavorite, qUtf8Printable(strFolder));
    }
    if (stored.bPastListing)
    {
        qCWarning(lcFavorites, "%s holds more than %d files; those past them are not listed",
                  qUtf8Printable(strFolder), kMaxFavoriteFiles);
    }
}
} // namespace

bool IsFavoriteFileId(const QString& strId)
{
    return IsFileId(strId);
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
    // Absolute, so a host that changes its current directory keeps its favourites; in Qt's
    // form ("/" on every system), which the file code and the prefix checks compare with.
    strFolder = QDir::cleanPath(QDir(strFolder).absolutePath());
    if (!strFolder.endsWith(QLatin1Char('/')))
    {
        strFolder += QLatin1Char('/');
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

EFavoriteStored StoreFavorite(const QString& strFolder, const QString& strId, const QString& strText,
                              bool bTexturesComplete)
{
    const QString strFile = strFolder + strId + QStringLiteral(".json");
    EFavoriteStored eStored = EFavoriteStored::Stored;
    if (!bTexturesComplete)
    {
        eStored = EFavoriteStored::TextureMissing;
    }
    else if (strText.toUtf8().size() > kMaxFavoriteFileSize)
    {
        eStored = EFavoriteStored::TooLarge;
    }
    else if (!Common::WriteFile(strText, strFile))
    {
        eStored = EFavoriteStored::WriteFailed;
    }
    if (eStored != EFavoriteStored::Stored)
    {
        qCWarning(lcFavorites, "favourite %s not stored%s", qUtf8Printable(strFile),
                  eStored == EFavoriteStored::TextureMissing ? " (a texture could not be copied)"
                  : eStored == EFavoriteStored::TooLarge     ? " (larger than a favourite may be)"
                                                             : "");
    }
    return eStored;
}

QString FavoriteLibraryName()
{
    return QStringLiteral("Favorite Library");
}

QByteArray FavoriteLibraryHead()
{
    const QByteArray name = FavoriteLibraryName().toUtf8();
    return "{\"name\":\"" + name + "\",\"id\":\"" + name + "\",\"instances\":[";
}

bool OpenFavoritesFolder(platform::CFolderFiles& folder, const QString& strFolder)
{
    return folder.Open(strFolder.isEmpty() ? QStringLiteral(".") : strFolder);
}

EFavoriteFile AppendFavoriteFile(const platform::CFolderFiles& folder, const QString& strName,
                                 QByteArray& buffer, QString* pName)
{
    const QStringView fileId = QStringView(strName).chopped(kFavoriteSuffix.size());
    // A favourite that the view could not remove is not offered to it.
    if (!strName.endsWith(kFavoriteSuffix) || !IsFileId(fileId))
    {
        return EFavoriteFile::NoFavorite;
    }
    // Read straight into its place; a file that is refused is cut off again.
    const int nStart = buffer.size();
    // Sized by the file, bounded whatever it claims or becomes while it is read.
    const qint64 nRead = folder.AppendFile(strName, kMaxFavoriteFileSize, buffer);
    if (nRead < 0)
    {
        return EFavoriteFile::Unreadable;
    }
    const QByteArray bytes = QByteArray::fromRawData(buffer.constData() + nStart, static_cast<int>(nRead));
    // Read and indexed in one pass where that is certain; the parser decides the rest.
    CMaterialMembers members;
    QJsonObject material;
    const bool bScanned =
        ScanMaterialMembers(bytes.constData(), static_cast<std::size_t>(bytes.size()), members);
    if (!bScanned)
    {
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        if (!document.isObject())
        {
            buffer.truncate(nStart);
            return EFavoriteFile::NoFavorite;
        }
        material = document.object();
        const QJsonValue id = material.value(QStringLiteral("id"));
        const QJsonValue name = material.value(QStringLiteral("name"));
        members.bIdIsString = id.isString();
        members.strId = id.toString();
        members.bNameIsString = name.isString();
        members.strName = name.toString();
    }
    if (!members.bNameIsString || !members.bIdIsString || QStringView(members.strId).compare(fileId) != 0)
    {
        buffer.truncate(nStart);
        return EFavoriteFile::NoFavorite;
    }
    // The file's text is one whole JSON object, so it joins the array as it stands; rendering it
    // again would cost more than reading it. Raw control characters, which Qt's parser lets
    // through inside strings, are escaped by rendering it again: a zero byte would cut the whole
    // library text short, and a strict parser in the view refuses them. What the scan took has
    // none: its strings refuse them, and only blanks lie between. A byte order mark in front,
    // which the parser skips, would stand between two favourites of the library and break it.
    if (!bScanned &&
        (bytes.startsWith("\xef\xbb\xbf") || std::any_of(bytes.cbegin(), bytes.cend(), [](char ch) {
             return static_cast<unsigned char>(ch) < 0x20 && ch != '\n' && ch != '\r' && ch != '\t';
         })))
    {
        const QByteArray rendered = QJsonDocument(material).toJson(QJsonDocument::Compact);
        buffer.truncate(nStart);
        buffer += rendered;
    }
    if (pName != nullptr)
    {
        *pName = std::move(members.strName);
    }
    return EFavoriteFile::Listed;
}

CStoredFavorites ReadStoredFavorites(const QString& strFolder)
{
    CStoredFavorites stored;
    platform::CFolderFiles folder;
    if (OpenFavoritesFolder(folder, strFolder))
    {
        const std::vector<SFavoriteFile> vecFiles = FavoriteFiles(folder);
        stored.bPastListing = vecFiles.size() >= static_cast<std::size_t>(kMaxFavoriteFiles);
        // Each file is read for its name only: the library is made from the files when it is sent.
        QByteArray buffer;
        for (const SFavoriteFile& file : vecFiles)
        {
            buffer.clear();
            QString strName;
            const EFavoriteFile eFile = AppendFavoriteFile(folder, file.strName, buffer, &strName);
            if (eFile == EFavoriteFile::Unreadable)
            {
                ++stored.nUnreadable;
                continue;
            }
            if (eFile == EFavoriteFile::NoFavorite)
            {
                ++stored.nNoFavorite;
                continue;
            }
            stored.nBytes += buffer.size();
            // In order, so each goes in at the end; the id read is the file's.
            stored.mapNames.insert(stored.mapNames.cend(), file.Id().toString(), strName);
            stored.listFiles << file.strName;
        }
    }
    LogLeftOut(stored, strFolder);
    return stored;
}

QByteArray FavoriteLibraryBytes(const QString& strFolder, const QStringList& listFiles)
{
    QByteArray library = FavoriteLibraryHead();
    platform::CFolderFiles folder;
    if (OpenFavoritesFolder(folder, strFolder))
    {
        bool bFirst = true;
        for (const QString& strName : listFiles)
        {
            const int nUndo = library.size();
            if (!bFirst)
            {
                library += ',';
            }
            if (AppendFavoriteFile(folder, strName, library, nullptr) != EFavoriteFile::Listed)
            {
                library.truncate(nUndo);
                continue;
            }
            bFirst = false;
        }
    }
    return library + kFavoriteLibraryTail;
}
} // namespace ml
