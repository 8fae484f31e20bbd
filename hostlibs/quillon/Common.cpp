#include "quillon/Common.h"

#include "HashCache.h"
#include "PlainName.h"
#include "SafeFiles.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <xxhash.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStandardPaths>

namespace
{
Q_LOGGING_CATEGORY(lcFiles, "quillon.files")

// Chunks that stay in the processor's cache between the hash and the write.
constexpr qint64 kChunkSize = 256 * 1024;
// A whole file read for its bytes: beyond this a slow or stalled file system is given up on.
constexpr int kReadTimeoutMs = 10000;
constexpr qint64 kDefaultMaxTextureMb = 512;

bool EndsWithSeparator(const QString& strFolder)
{
    // Both forms are accepted because QDir::separator() is a backslash on Windows, while Qt paths
    // use the slash.
    return strFolder.endsWith(QLatin1Char('/')) || strFolder.endsWith(QDir::separator());
}

// strFileName plus "." and the source's suffix, unless it already ends with that suffix.
QString FinalFileName(const QString& strFileName, const QString& strSuffix)
{
    // A source without a suffix adds nothing, not even a dot.
    if (strSuffix.isEmpty())
    {
        return strFileName;
    }
    const QString strDotSuffix = QLatin1Char('.') + strSuffix;
    // The comparison ignores case: with suffix "png", "wood.PNG" stays as it is, while "wood.jpg"
    // becomes "wood.jpg.png".
    if (strFileName.endsWith(strDotSuffix, Qt::CaseInsensitive))
    {
        return strFileName;
    }
    return strFileName + strDotSuffix;
}

QString SuffixOf(const QString& strPath)
{
    // Only the part after the last dot counts, so "a.tar.gz" gives "gz"; the dot is not included.
    return QFileInfo(strPath).suffix();
}

// XXH3-128 of the content as 32 lower-case hex digits, most significant first.
class CContentHash
{
public:
    CContentHash()
        : m_pState(XXH3_createState(), &XXH3_freeState)
    {
        XXH3_128bits_reset(m_pState.get());
    }
    void Add(const char* pData, qint64 nSize)
    {
        XXH3_128bits_update(m_pState.get(), pData, static_cast<size_t>(nSize));
    }
    QString Name() const
    {
        // The canonical form is big-endian on every machine, so a content gets the same name
        // whatever the processor's byte order. Its 16 bytes become 32 hex digits.
        XXH128_canonical_t canonical;
        XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(m_pState.get()));
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(canonical.digest), sizeof(canonical.digest)).toHex());
    }
    // False when the state could not be allocated. ReadWhole asks this before its first Add.
    bool IsValid() const { return m_pState != nullptr; }

private:
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> m_pState;
};

// A texture past the limit is neither read nor copied: it would hold the caller and fill the disk.
bool IsTooLarge(const QString& strPath, const quillon::CFileIdentity& identity)
{
    const qint64 nMax = Common::MaxTextureBytes();
    if (identity.nSize <= nMax)
    {
        return false;
    }
    qCWarning(lcFiles) << "texture" << strPath << "not copied:" << identity.nSize << "bytes, more than the"
                       << nMax / (1024 * 1024) << "MiB a texture may have (MATERIALLIB_MAX_TEXTURE_MB)";
    return true;
}

// Pairs a content name with the identity of the file version it was computed from. ReadWhole fills
// both only on success, so a failed read leaves nothing that could be recorded.
struct CSourceRead
{
    QString strContentName;
    quillon::CFileIdentity identity;
};

// Reads the opened source to its end, hashing it and handing every chunk to pOut when given.
// Fails when the file changed while it was read: the bytes would belong to no one version.
bool ReadWhole(quillon::CReadFile& input, quillon::CNewFile* pOut, CSourceRead& result,
               const std::atomic<bool>* pCancelled = nullptr)
{
    CContentHash hash;
    if (!hash.IsValid())
    {
        return false;
    }
    const quillon::CFileIdentity before = input.Identity();
    std::unique_ptr<char[]> pBuffer(new char[kChunkSize]);
    qint64 nTotal = 0;
    for (;;)
    {
        const qint64 nRead = input.Read(pBuffer.get(), kChunkSize);
        if (nRead == 0)
        {
            break;
        }
        if (nRead < 0 || (pCancelled != nullptr && pCancelled->load()))
        {
            return false;
        }
        hash.Add(pBuffer.get(), nRead);
        if (pOut != nullptr && !pOut->Write(pBuffer.get(), nRead))
        {
            return false;
        }
        nTotal += nRead;
    }
    const quillon::CFileIdentity after = input.Identity();
    if (!before.IsValid() || after != before || nTotal != before.nSize)
    {
        qCWarning(lcFiles) << "source changed while it was read";
        return false;
    }
    result.strContentName = hash.Name();
    result.identity = before;
    return true;
}

// True when the folder's own file strName holds exactly the bytes of the source.
bool SameBytes(const quillon::CSafeFolder& folder, const QString& strName, const QString& strSrcPath)
{
    quillon::CReadFile copy;
    quillon::CReadFile source;
    // Different sizes settle the answer without reading any content.
    if (!copy.OpenIn(folder, strName) || !source.Open(strSrcPath) ||
        copy.Identity().nSize != source.Identity().nSize)
    {
        return false;
    }
    std::unique_ptr<char[]> pA(new char[kChunkSize]);
    std::unique_ptr<char[]> pB(new char[kChunkSize]);
    for (;;)
    {
        const qint64 nA = copy.Read(pA.get(), kChunkSize);
        qint64 nB = 0;
        // A read may return fewer bytes than asked, so the source is read until it matches the
        // copy's chunk. If the copy gave 256 KiB and the source first gives 100 KiB, the loop asks
        // for the remaining 156 KiB. A source that ends early counts as different.
        while (nB < nA)
        {
            const qint64 nRead = source.Read(pB.get() + nB, nA - nB);
            if (nRead <= 0)
            {
                return false;
            }
            nB += nRead;
        }
        // A failed read of the copy gives a negative nA, which skips the loop above and must be
        // caught here before the cast to size_t.
        if (nA < 0 || std::memcmp(pA.get(), pB.get(), static_cast<size_t>(nA)) != 0)
        {
            return false;
        }
        if (nA == 0)
        {
            // The copy has ended with all bytes equal; one more read makes sure the source ends
            // here too, in case it grew after the sizes were compared.
            char ch = 0;
            return source.Read(&ch, 1) == 0;
        }
    }
}

// Places the written copy under the source's content name: an unchanged copy this library made
// with that content is kept, anything else there is replaced (the entry, never through it).
QString PlaceByContent(const quillon::CSafeFolder& folder, quillon::CNewFile& output, const CSourceRead& read,
                       const QString& strSuffix, quillon::CHashCache& cache)
{
    const QString strName = FinalFileName(read.strContentName, strSuffix);
    const QString strPath = folder.PathOf(strName);
    quillon::CFileIdentity existing;
    if (folder.Lookup(strName, &existing) == quillon::EEntry::OwnFile &&
        cache.IsOwnCopy(strPath, existing, read.strContentName))
    {
        output.Discard();
        return strPath;
    }
    quillon::CFileIdentity placed;
    if (!output.Commit(strName, true, &placed))
    {
        qCWarning(lcFiles) << "a copy could not be put in place in" << folder.Path();
        return QString();
    }
    cache.RecordCopy(strPath, placed, read.strContentName);
    return strPath;
}
} // namespace

bool Common::QStringToQJsonObject(const QString& strText, QJsonObject& jsonObject)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(strText.toUtf8(), &error);
    // Valid JSON whose top level is an array is refused as well. On failure jsonObject keeps its
    // former value.
    if (error.error != QJsonParseError::NoError || !document.isObject())
    {
        return false;
    }
    jsonObject = document.object();
    return true;
}

QString Common::QJsonObjectToQString(const QJsonObject& jsonObject)
{
    return QString::fromUtf8(QJsonDocument(jsonObject).toJson(QJsonDocument::Compact));
}

bool Common::WriteFile(const QString& strContent, const QString& strFilePath)
{
    if (strFilePath.isEmpty())
    {
        return false;
    }
    const QFileInfo info(strFilePath);
    const QString strName = info.fileName();
    quillon::CSafeFolder folder;
    // The folder is the user's and no one else's to change, or nothing is written in it.
    if (!quillon::IsPlainName(strName) || !folder.Open(info.path(), quillon::EFolderPolicy::Owned, false))
    {
        qCWarning(lcFiles) << "did not write" << strFilePath << "(its folder is refused)";
        return false;
    }
    // An entry that is a link or someone else's is neither replaced nor written through.
    if (folder.Lookup(strName, nullptr) == quillon::EEntry::Other)
    {
        qCWarning(lcFiles) << "refused to replace an entry that is not the user's file:" << strFilePath;
        return false;
    }
    quillon::CNewFile file;
    const QByteArray content = strContent.toUtf8();
    if (!file.Create(folder) || !file.Write(content.constData(), content.size()) || !file.Sync() ||
        !file.Commit(strName, true))
    {
        qCWarning(lcFiles) << "could not write" << strFilePath;
        return false;
    }
    return true;
}

namespace
{
// The opened file's bytes, at most nMaxSize and within the time bound; one byte past the size it
// had shows a file that grew meanwhile, which is not taken.
bool ReadOpened(quillon::CReadFile& file, const QString& strPath, qint64 nMaxSize, QByteArray& bytes)
{
    const qint64 nSize = file.Identity().nSize;
    if (nSize < 0 || nSize > nMaxSize)
    {
        qCWarning(lcFiles) << "left out" << strPath << "- larger than" << nMaxSize << "bytes";
        return false;
    }
    QDeadlineTimer deadline(kReadTimeoutMs);
    QByteArray result(static_cast<int>(nSize + 1), Qt::Uninitialized);
    qint64 nTotal = 0;
    for (;;)
    {
        const qint64 nRead =
            file.Read(result.data() + nTotal, std::min<qint64>(kChunkSize, result.size() - nTotal));
        if (nRead < 0)
        {
            return false;
        }
        if (nRead == 0)
        {
            break;
        }
        nTotal += nRead;
        if (nTotal > nSize)
        {
            return false;
        }
        if (deadline.hasExpired())
        {
            qCWarning(lcFiles) << "left out" << strPath << "- not read within" << kReadTimeoutMs << "ms";
            return false;
        }
    }
    result.truncate(static_cast<int>(nTotal));
    bytes = result;
    return true;
}
} // namespace

bool Common::ReadOwnFile(const QString& strPath, qint64 nMaxSize, QByteArray& bytes)
{
    const QFileInfo info(strPath);
    quillon::CSafeFolder folder;
    quillon::CReadFile file;
    return folder.Open(info.path(), quillon::EFolderPolicy::Owned, false) &&
           file.OpenIn(folder, info.fileName()) && ReadOpened(file, strPath, nMaxSize, bytes);
}

bool Common::ReadRegularFile(const QString& strPath, qint64 nMaxSize, QByteArray& bytes)
{
    quillon::CReadFile file;
    return file.Open(strPath) && ReadOpened(file, strPath, nMaxSize, bytes);
}

bool Common::IsOwnFile(const QString& strPath)
{
    const QFileInfo info(strPath);
    quillon::CSafeFolder folder;
    return folder.Open(info.path(), quillon::EFolderPolicy::Owned, false) &&
           folder.Lookup(info.fileName(), nullptr) == quillon::EEntry::OwnFile;
}

std::shared_ptr<quillon::CHashCache> Common::LoadHashCache()
{
    auto pCache = std::make_shared<quillon::CHashCache>();
    pCache->Load();
    return pCache;
}

QString Common::HashFile(const QString& strFilePath, quillon::CHashCache& cache)
{
    quillon::CFileIdentity identity;
    if (!quillon::StatFile(strFilePath, identity) || IsTooLarge(strFilePath, identity))
    {
        return QString();
    }
    const QString strKnown = cache.SourceName(identity);
    if (!strKnown.isEmpty())
    {
        return strKnown;
    }
    quillon::CReadFile input;
    CSourceRead read;
    if (!input.Open(strFilePath) || !ReadWhole(input, nullptr, read))
    {
        return QString();
    }
    cache.RecordSource(read.identity, read.strContentName);
    cache.Save();
    return read.strContentName;
}

QString Common::HashFile(const QString& strFilePath)
{
    return HashFile(strFilePath, *LoadHashCache());
}

QString Common::CopyFileToPath(const QString& strSrcPath, const QString& strDstFolder,
                               const QString& strFileName, bool bOverwrite)
{
    return CopyFileToPath(strSrcPath, strDstFolder, strFileName, bOverwrite, *LoadHashCache());
}

QString Common::CopyFileByContent(const QString& strSrcPath, const QString& strDstFolder, bool bSync)
{
    return CopyFileByContent(strSrcPath, strDstFolder, bSync, *LoadHashCache());
}

qint64 Common::MaxTextureBytes()
{
    bool bOk = false;
    const qint64 nMb = qEnvironmentVariable("MATERIALLIB_MAX_TEXTURE_MB").toLongLong(&bOk);
    return (bOk && nMb > 0 ? nMb : kDefaultMaxTextureMb) * 1024 * 1024;
}

QString Common::CopyFileByContent(const QString& strSrcPath, const QString& strDstFolder, bool bSync,
                                  quillon::CHashCache& cache, const std::atomic<bool>* pCancelled)
{
    quillon::CFileIdentity identity;
    if (!quillon::StatFile(strSrcPath, identity) || identity.nSize <= 0)
    {
        qCWarning(lcFiles) << "no texture to copy at" << strSrcPath;
        return QString();
    }
    if (IsTooLarge(strSrcPath, identity))
    {
        return QString();
    }
    quillon::CSafeFolder folder;
    if (!folder.Open(strDstFolder, quillon::EFolderPolicy::Owned))
    {
        qCWarning(lcFiles) << "refused the copies' folder" << strDstFolder;
        return QString();
    }
    const QString strSuffix = SuffixOf(strSrcPath);
    const QString strKnown = cache.SourceName(identity);
    if (!strKnown.isEmpty())
    {
        // An unchanged source whose unchanged copy is there costs two stats.
        const QString strName = FinalFileName(strKnown, strSuffix);
        quillon::CFileIdentity existing;
        if (folder.Lookup(strName, &existing) == quillon::EEntry::OwnFile &&
            cache.IsOwnCopy(folder.PathOf(strName), existing, strKnown))
        {
            return folder.PathOf(strName);
        }
    }
    quillon::CReadFile input;
    quillon::CNewFile output;
    CSourceRead read;
    if (!input.Open(strSrcPath) || !output.Create(folder) || !ReadWhole(input, &output, read, pCancelled) ||
        read.identity.nSize <= 0 || (bSync && !output.Sync()))
    {
        qCWarning(lcFiles) << "could not copy" << strSrcPath;
        return QString();
    }
    cache.RecordSource(read.identity, read.strContentName);
    const QString strPath = PlaceByContent(folder, output, read, strSuffix, cache);
    cache.Save();
    return strPath;
}

QString Common::CopyFileToPath(const QString& strSrcPath, const QString& strDstFolder,
                               const QString& strFileName, bool bOverwrite, quillon::CHashCache& cache,
                               const std::atomic<bool>* pCancelled)
{
    // The name may come from a cloud material: it must not lead out of the folder.
    if (!quillon::IsPlainName(strFileName))
    {
        return QString();
    }
    quillon::CSafeFolder folder;
    if (strDstFolder.isEmpty() || !folder.Open(strDstFolder, quillon::EFolderPolicy::Owned))
    {
        qCWarning(lcFiles) << "refused the copies' folder" << strDstFolder;
        return QString();
    }
    const QString strSuffix = SuffixOf(strSrcPath);
    const QString strName = FinalFileName(strFileName, strSuffix);
    const QString strPath = folder.PathOf(strName);

    quillon::CFileIdentity identity;
    if (!quillon::StatFile(strSrcPath, identity) || identity.nSize <= 0 || IsTooLarge(strSrcPath, identity))
    {
        return QString();
    }
    const QString strKnown = cache.SourceName(identity);
    quillon::CFileIdentity existing;
    const quillon::EEntry eEntry = folder.Lookup(strName, &existing);
    if (!strKnown.isEmpty() && eEntry == quillon::EEntry::OwnFile &&
        cache.IsOwnCopy(strPath, existing, strKnown))
    {
        return strPath;
    }

    quillon::CReadFile input;
    quillon::CNewFile output;
    CSourceRead read;
    if (!input.Open(strSrcPath) || !output.Create(folder) || !ReadWhole(input, &output, read, pCancelled) ||
        read.identity.nSize <= 0)
    {
        qCWarning(lcFiles) << "could not copy" << strSrcPath;
        return QString();
    }
    cache.RecordSource(read.identity, read.strContentName);
    QString strResult;
    quillon::CFileIdentity placed;
    if (eEntry == quillon::EEntry::Missing && output.Commit(strName, false, &placed))
    {
        cache.RecordCopy(strPath, placed, read.strContentName);
        strResult = strPath;
    }
    else if (eEntry == quillon::EEntry::OwnFile && SameBytes(folder, strName, strSrcPath))
    {
        // Compared, not trusted by its name: the same bytes are kept as they are.
        quillon::CFileIdentity now;
        if (folder.Lookup(strName, &now) == quillon::EEntry::OwnFile)
        {
            cache.RecordCopy(strPath, now, read.strContentName);
        }
        strResult = strPath;
    }
    else if (bOverwrite && eEntry != quillon::EEntry::Missing && output.Commit(strName, true, &placed))
    {
        cache.RecordCopy(strPath, placed, read.strContentName);
        strResult = strPath;
    }
    else if (output.IsOpen())
    {
        // The name is taken by other content (or became taken meanwhile), which is kept: the copy
        // goes under its content name instead.
        strResult = PlaceByContent(folder, output, read, strSuffix, cache);
    }
    cache.Save();
    return strResult;
}

QString Common::GetProjectTextureDir()
{
    // The name in use; another one once the plain name was refused, so that the copies of this
    // process keep meeting in one folder.
    static QString s_strOwnFolder;
    static QString s_strForCache;
    // In the user's cache, not the shared temporary folder: the host keeps these paths, and no
    // other user can make anything there, before or after a reboot.
    const QString strCache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString strOwnName = QStringLiteral("materiallib");
    if (s_strForCache != strCache)
    {
        s_strForCache = strCache;
        s_strOwnFolder = strOwnName;
    }
    quillon::CSafeFolder cache;
    quillon::CSafeFolder own;
    quillon::CSafeFolder textures;
    QString strUsed;
    if (strCache.isEmpty() || !cache.Open(strCache, quillon::EFolderPolicy::Owned) ||
        !cache.OpenPrivateChild(s_strOwnFolder, own, strUsed))
    {
        qCWarning(lcFiles) << "no private folder for texture copies in" << strCache;
        return QString();
    }
    if (strUsed != s_strOwnFolder)
    {
        qCWarning(lcFiles) << "refused" << cache.PathOf(s_strOwnFolder)
                           << "(not the user's private folder); using" << own.Path();
        s_strOwnFolder = strUsed;
    }
    if (!own.OpenPrivateChild(QStringLiteral("project-textures"), textures, strUsed))
    {
        return QString();
    }
    return textures.Path() + QLatin1Char('/');
}

QString Common::GetMaterialLocalDir()
{
    // A variable that is set but empty counts as not set.
    QString strFolder = qEnvironmentVariable("MATERIALLIB_LOCAL_DIR");
    if (strFolder.isEmpty())
    {
        strFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                    QStringLiteral("/MaterialLibrary/");
    }
    // Callers append straight to the result: "/data/mat" becomes "/data/mat/", from which
    // CacheFolderOf makes "/data/mat/x/" for a cache folder "x". The folder itself is not created
    // here.
    if (!EndsWithSeparator(strFolder))
    {
        strFolder += QLatin1Char('/');
    }
    return strFolder;
}
