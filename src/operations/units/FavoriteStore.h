#pragma once

#include "platform/CopyDataCore.h"
#include "platform/FolderFiles.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace ml
{
// Environment variable by which a host keeps favourites in a folder of its choice.
extern const char* const kFavoritesFolderVariable;

// Largest favourite file that is read back.
constexpr qint64 kMaxFavoriteFileSize = 1 << 20;
// Most favourite files looked at in one reload.
constexpr int kMaxFavoriteFiles = 100000;

// The favourites folder as a plain prefix: absolute, ending in the platform's separator. The
// per-user data folder unless the environment variable names another; empty when the system
// knows no data folder for the user.
QString FavoritesFolder();

// Creates the folder when it is missing; false when it is no folder afterwards.
bool EnsureFavoritesFolder(const QString& strFolder);

// A favourite's id names a file of the favourites folder only without "/", "\" or ":".
bool IsFavoriteFileId(const QString& strId);

// Removes "<id>.json" of the folder; an id that names no file of the folder touches nothing.
bool RemoveFavoriteFile(const QString& strFolder, const QString& strId);

enum class EFavoriteStored
{
    Stored,
    TextureMissing, // one of its images could not be copied: it would point at a file it lacks
    TooLarge,       // larger than a reload reads: announced now, gone after a restart
    WriteFailed,
};
// Writes the favourite strText as "<strId>.json" of the folder, unless one of its images is
// missing or the file would be larger than a reload reads.
EFavoriteStored StoreFavorite(const QString& strFolder, const QString& strId, const QString& strText,
                              bool bTexturesComplete);

// Name and id of the library in which stored favourites reach the view.
QString FavoriteLibraryName();

// The library's text around its favourites: {"name", "id", "instances":[ ... ]}, shaped as the
// project library.
QByteArray FavoriteLibraryHead();
extern const char* const kFavoriteLibraryTail;

// Opens the favourites folder for reading (the current folder when strFolder is empty).
bool OpenFavoritesFolder(platform::CFolderFiles& folder, const QString& strFolder);

enum class EFavoriteFile
{
    Listed,
    Unreadable, // gone, no regular file, unreadable or larger than kMaxFavoriteFileSize
    NoFavorite, // no material whose id is the file's stem
};
// Appends the file strName ("<id>.json") of the folder to buffer as the library lists it: the
// file's UTF-8 bytes as read, a material with raw control characters rendered again. Unless
// Listed, buffer is left as it was. pName, when given, gets the material's name.
EFavoriteFile AppendFavoriteFile(const platform::CFolderFiles& folder, const QString& strName,
                                 QByteArray& buffer, QString* pName);

struct CStoredFavorites
{
    // The files ("<id>.json") that hold their favourite, ordered by id: the library is made from
    // them as it is sent (CFavoriteConfigurationStream), never held whole.
    QStringList listFiles;
    qint64 nBytes = 0; // their bytes as listed
    // id to name, for the favourites registry.
    QMap<QString, QString> mapNames;
    // Files left out, by why (each logged with its count).
    int nUnreadable = 0;
    int nNoFavorite = 0;
    bool bPastListing = false; // the folder holds more than kMaxFavoriteFiles candidates
};

// Reads the favourites kept in the folder: each "<id>.json" that holds a material (a JSON object
// with a string "name" and "id" equal to the file's stem). Other files are skipped, never touched.
CStoredFavorites ReadStoredFavorites(const QString& strFolder);

// The library of those files as one text; for a caller that needs it whole.
QByteArray FavoriteLibraryBytes(const QString& strFolder, const QStringList& listFiles);
} // namespace ml
