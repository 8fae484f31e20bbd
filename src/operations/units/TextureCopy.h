#pragma once

// The texture images of a material that is copied: where each one is read from, and its copy.

#include <atomic>
#include <functional>
#include <vector>

#include <QJsonObject>
#include <QString>

namespace quillon
{
class CHashCache;
}

namespace ml
{
// Where the material being copied keeps its images.
struct CTextureOrigin
{
    QString strLibType; // "system", "favorite" or "project"
    bool bCloudMaterial = false;
    QString strSystemFolder;   // the system library's textures, a plain prefix; empty when unknown
    QString strFavoriteFolder; // the favourites folder, a plain prefix
    // A cloud texture's name to its file in the client's cache; empty when it is not there, and
    // then bNotStored says that the server sent it but the cache could not keep it.
    std::function<QString(const QString&, bool& bNotStored)> fnCloudFile;
};

struct CTextureSource
{
    QString strKey;          // "diffuse_texture" or "normal_texture"
    QString strSourcePath;   // the file to copy; empty when there is none to read
    QString strCopyName;     // the name a cloud texture's copy takes; empty for the others
    bool bNotStored = false; // a cloud image the server sent and the cache could not keep
    bool IsCloud() const { return !strCopyName.isEmpty(); }
};

// The texture entries of the material that name an image, in key order. An entry whose name
// would lead out of its library's folder, that has no folder to be read from, or a project
// material's that is no full path, is listed without a source path.
std::vector<CTextureSource> ChooseTextureSources(const QJsonObject& material, const CTextureOrigin& origin);

struct CTextureCopy
{
    enum class EEntry
    {
        Copied,    // the entry names strPath
        Unchanged, // the entry stays as it was
        Removed,   // the entry loses its file: a cloud image that could not be had
    };
    EEntry eEntry = EEntry::Unchanged;
    QString strPath;
    // An image was there to copy and no copy was made (full disk, locked folder).
    bool bWriteFailed = false;
};

// Copies the source into strFolder: a cloud image under its own name, any other by its content;
// bDurable makes the copy durable first. The cache spares reading an unchanged source again. A
// flag that turns true stops it, leaving no file.
CTextureCopy CopyTexture(const CTextureSource& source, const QString& strFolder, bool bDurable,
                         quillon::CHashCache& cache, const std::atomic<bool>* pCancelled = nullptr);

// A material with copies of its images, made where no dialog state is touched (off the GUI thread).
struct CTexturesCopied
{
    QJsonObject material;
    // Every image that was there to copy was copied.
    bool bComplete = true;
    // A cloud image the server sent and the cache could not keep: then nothing was copied.
    QString strNotStored;
    bool bCancelled = false;
};

// Copies the material's images (its sources as chosen above) into strFolder and points its
// entries at the copies; for a favourite (bToFavorite) relative to the favourites folder and
// durable, otherwise every entry is then one the host takes as it is.
CTexturesCopied CopyTextures(QJsonObject material, const std::vector<CTextureSource>& vecSources,
                             const CTextureOrigin& origin, const QString& strFolder, bool bToFavorite,
                             quillon::CHashCache& cache, const std::atomic<bool>* pCancelled = nullptr);

// The bytes of the local images that copying the material reads (cloud images are not counted).
qint64 LocalTextureBytes(const QJsonObject& material, const CTextureOrigin& origin);

// Sets the entry's "texture_file" to strFile, or removes it when strFile is empty.
void SetTextureFile(QJsonObject& material, const QString& strKey, const QString& strFile);
} // namespace ml
