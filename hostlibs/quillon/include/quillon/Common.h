#pragma once

#include "quillon/QuillonExport.h"

#include <atomic>
#include <memory>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace quillon
{
class CHashCache;
}

// JSON, file and folder helpers of the material client.
class QUILLON_EXPORT Common
{
public:
    // True and the object filled when the text is a JSON object; false otherwise.
    static bool QStringToQJsonObject(const QString& strText, QJsonObject& jsonObject);
    // The object as compact JSON text.
    static QString QJsonObjectToQString(const QJsonObject& jsonObject);
    // Writes the text as UTF-8; the file holds either the old or the whole new text.
    // Atomic and private: a new 0600 file, synced, renamed over the old one. Refuses to replace
    // a link or an entry that is not the user's own file.
    static bool WriteFile(const QString& strContent, const QString& strFilePath);
    // The bytes of the user's own regular file (never reached through a link someone else made,
    // its folder the user's and closed to others' writes) of at most nMaxSize bytes; false for
    // anything else, without waiting on a FIFO or a device, and within a time bound.
    static bool ReadOwnFile(const QString& strPath, qint64 nMaxSize, QByteArray& bytes);
    // As ReadOwnFile for any regular file the user can read (links followed, anyone's): for
    // textures named by a material. Read within a time bound.
    static bool ReadRegularFile(const QString& strPath, qint64 nMaxSize, QByteArray& bytes);
    // True when the path is such a file (of any size).
    static bool IsOwnFile(const QString& strPath);
    // The largest texture that is hashed or copied: MATERIALLIB_MAX_TEXTURE_MB, default 512 MiB.
    static qint64 MaxTextureBytes();
    // What the copies know of files without reading them, loaded from the user's cache folder;
    // its owner (the request handler) hands it to them.
    static std::shared_ptr<quillon::CHashCache> LoadHashCache();
    // The content name of a regular file: 32 lower-case hex digits of its XXH3-128, empty when
    // unreadable. Remembered in the cache per file version (device, inode, size, change times),
    // which is kept across runs.
    static QString HashFile(const QString& strFilePath, quillon::CHashCache& cache);
    // Copies a regular file into the folder (created 0700 when missing; refused when someone else
    // may write to it) as strFileName plus the source's extension (unless strFileName ends with
    // it), 0600, whole or not at all. An existing file of that name is kept as the copy only when
    // this library wrote it with the same content and it is unchanged, or its bytes are equal;
    // bOverwrite replaces another one, otherwise the copy goes under its content name. Returns
    // the copy's full path, or empty. A flag that turns true stops a copy at its next piece,
    // leaving nothing behind.
    static QString CopyFileToPath(const QString& strSrcPath, const QString& strDstFolder,
                                  const QString& strFileName, bool bOverwrite, quillon::CHashCache& cache,
                                  const std::atomic<bool>* pCancelled = nullptr);
    // As CopyFileToPath under the content name, reading the source once; an unchanged source
    // whose unchanged copy is there costs two stats. bSync makes the copy durable first.
    static QString CopyFileByContent(const QString& strSrcPath, const QString& strDstFolder, bool bSync,
                                     quillon::CHashCache& cache,
                                     const std::atomic<bool>* pCancelled = nullptr);
    // The 1.0 forms, kept for callers built against them: each loads the user's cache for the call.
    static QString HashFile(const QString& strFilePath);
    static QString CopyFileToPath(const QString& strSrcPath, const QString& strDstFolder,
                                  const QString& strFileName, bool bOverwrite);
    static QString CopyFileByContent(const QString& strSrcPath, const QString& strDstFolder, bool bSync);
    // The user's private folder for project texture copies: "materiallib/project-textures/" in
    // the user's cache folder ($XDG_CACHE_HOME; 0700, another folder aside when "materiallib"
    // is refused). Ends in "/"; empty when there is none.
    static QString GetProjectTextureDir();
    // The per-user local material folder, ending in "/"; MATERIALLIB_LOCAL_DIR overrides it.
    static QString GetMaterialLocalDir();
};
