#pragma once

#include "platform/CopyDataCore.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace ml
{
// Environment variable by which a host keeps favourites in a folder of its choice.
extern const char* const kFavoritesFolderVariable;

// Largest favourite file that is read back, and the most favourite bytes read at one reload;
// the reloaded library travels to the view in one message, escaped twice, which a material's
// quotes make up to twice as long: half the frame limit.
constexpr qint64 kMaxFavoriteFileSize = 1 << 20;
constexpr qint64 kMaxFavoriteBytes = platform::kMaxCopyDataBytes / 2;
// The most the library may take escaped twice inside that message, room left for the rest of it.
constexpr qint64 kMaxFavoriteMessageBytes = platform::kMaxCopyDataBytes - (1 << 20);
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

struct CStoredFavorites
{
    // {"name", "id", "instances"}, shaped as the project library, instances ordered by id: the
    // files' UTF-8 bytes as read.
    QByteArray baLibrary;
    QString LibraryText() const { return QString::fromUtf8(baLibrary); }
    // id to name, for the favourites registry.
    QMap<QString, QString> mapNames;
    // Files left out, by why (each logged with its count).
    int nUnreadable = 0;       // gone, no regular file, unreadable or larger than kMaxFavoriteFileSize
    int nNoFavorite = 0;       // no material whose id is the file's stem
    int nPastBudget = 0;       // whole favourites past what one message carries
    bool bPastListing = false; // the folder holds more than kMaxFavoriteFiles candidates
};

// Reads the favourites kept in the folder: each "<id>.json" that holds a material (a JSON object
// with a string "name" and "id" equal to the file's stem). Other files are skipped, never touched.
CStoredFavorites ReadStoredFavorites(const QString& strFolder);
} // namespace ml
