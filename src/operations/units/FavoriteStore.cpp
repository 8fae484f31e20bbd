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

// Bytes of the text escaped twice (into the payload, then into the message), or more where a
// control character's escape is longer.
qint64 TwiceEscapedBound(const QByteArray& bytes)
{
    qint64 nBytes = bytes.size();
    for (const char ch : bytes)
    {
        const auto c = static_cast<unsigned char>(ch);
        nBytes += c == '"' || c == '\\' ? 3 : c < 0x20 ? 6 : 0;
    }
    return nBytes;
}

// What a reload left out, so that a favourite the view does not list is never a silent loss.
void LogLeftOut(const CStoredFavorites& stored, const QString& strFolder)
{
    if (stored.nPastBudget > 0)
    {
        qCWarning(lcFavorites,
                  "%d files of %s are not listed: the favourites listed before them fill the one message "
                  "that carries them",
                  stored.nPastBudget, qUtf8Printable(strFolder));
    }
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

CStoredFavorites ReadStoredFavorites(const QString& strFolder)
{
    CStoredFavorites stored;
    const QByteArray name = FavoriteLibraryName().toUtf8();
    QByteArray library = "{\"name\":\"" + name + "\",\"id\":\"" + name + "\",\"instances\":[";
    platform::CFolderFiles folder;
    if (folder.Open(strFolder.isEmpty() ? QStringLiteral(".") : strFolder))
    {
        bool bFirst = true;
        qint64 nBytesLeft = kMaxFavoriteBytes;
        qint64 nEscapedLeft = kMaxFavoriteMessageBytes;
        const std::vector<SFavoriteFile> vecFiles = FavoriteFiles(folder);
        stored.bPastListing = vecFiles.size() >= static_cast<std::size_t>(kMaxFavoriteFiles);
        for (auto itFile = vecFiles.cbegin(); itFile != vecFiles.cend(); ++itFile)
        {
            const SFavoriteFile& file = *itFile;
            const QStringView fileId = file.Id();
            // A favourite that the view could not remove is not offered to it.
            if (!IsFileId(fileId))
            {
                ++stored.nNoFavorite;
                continue;
            }
            // Read straight into its place in the library; a file that is refused is cut off again.
            const int nUndo = library.size();
            if (!bFirst)
            {
                library += ',';
            }
            const int nStart = library.size();
            // Sized by the file, bounded whatever it claims or becomes while it is read.
            const qint64 nRead = folder.AppendFile(file.strName, kMaxFavoriteFileSize, library);
            if (nRead < 0)
            {
                library.truncate(nUndo);
                ++stored.nUnreadable;
                continue;
            }
            const QByteArray bytes =
                QByteArray::fromRawData(library.constData() + nStart, static_cast<int>(nRead));
            const qint64 nEscaped = TwiceEscapedBound(bytes);
            if (nRead > nBytesLeft || nEscaped > nEscapedLeft)
            {
                // The first by id are listed; the files from here on are counted, not read.
                library.truncate(nUndo);
                stored.nPastBudget = static_cast<int>(vecFiles.cend() - itFile);
                break;
            }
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
                    library.truncate(nUndo);
                    ++stored.nNoFavorite;
                    continue;
                }
                material = document.object();
                const QJsonValue id = material.value(QStringLiteral("id"));
                const QJsonValue name = material.value(QStringLiteral("name"));
                members.bIdIsString = id.isString();
                members.strId = id.toString();
                members.bNameIsString = name.isString();
                members.strName = name.toString();
            }
            if (!members.bNameIsString || !members.bIdIsString ||
                QStringView(members.strId).compare(fileId) != 0)
            {
                library.truncate(nUndo);
                ++stored.nNoFavorite;
                continue;
            }
            nBytesLeft -= nRead;
            nEscapedLeft -= nEscaped;
            bFirst = false;
            // The file's text is one whole JSON object, so it joins the array as it stands; rendering
            // it again would cost more than reading it. Raw control characters, which Qt's parser lets
            // through inside strings, are escaped by rendering it again: a zero byte would cut the
            // whole library text short, and a strict parser in the view refuses them. What the scan
            // took has none: its strings refuse them, and only blanks lie between.
            if (!bScanned && std::any_of(bytes.cbegin(), bytes.cend(), [](char ch) {
                    return static_cast<unsigned char>(ch) < 0x20 && ch != '\n' && ch != '\r' && ch != '\t';
                }))
            {
                const QByteArray rendered = QJsonDocument(material).toJson(QJsonDocument::Compact);
                library.truncate(nStart);
                library += rendered;
            }
            // In order, so each goes in at the end; the id read is the file's.
            stored.mapNames.insert(stored.mapNames.cend(), members.strId, members.strName);
        }
    }
    library += "]}";
    stored.baLibrary = std::move(library);
    LogLeftOut(stored, strFolder);
    return stored;
}
} // namespace ml
