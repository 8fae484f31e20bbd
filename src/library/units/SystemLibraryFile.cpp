#include "library/units/SystemLibraryFile.h"

#include <new>

#include <QFile>

namespace ml
{
QString SystemLibraryPath(const QString& strExecutableFolder)
{
    return strExecutableFolder + QStringLiteral("/MaterialLocal/SystemMaterials.mlib");
}

QString SystemTexturePath(const QString& strExecutableFolder)
{
    return strExecutableFolder + QStringLiteral("/MaterialLocal/textures/");
}

namespace
{
ESystemLibraryRead ReadWithin(const QString& strPath, std::size_t nMaxFileBytes, std::vector<char>& vecBytes,
                              qint64& nFileBytes)
{
    // Opened by its wide path, so folders outside the local code page work too.
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
    {
        return ESystemLibraryRead::Missing;
    }
    nFileBytes = file.size();
    if (nFileBytes < 0 || static_cast<quint64>(nFileBytes) > nMaxFileBytes)
    {
        return ESystemLibraryRead::TooLarge;
    }
    const std::size_t nSize = static_cast<std::size_t>(nFileBytes);
    vecBytes.reserve(nSize);
    vecBytes.resize(nSize);
    qint64 nRead = nSize == 0 ? 0 : file.read(vecBytes.data(), static_cast<qint64>(nSize));
    if (nRead < 0)
    {
        nRead = 0;
    }
    vecBytes.resize(static_cast<std::size_t>(nRead));
    // A file that grew while it was read is read to its end, within the same bound.
    char aChunk[65536];
    for (;;)
    {
        const qint64 nMore = file.read(aChunk, sizeof(aChunk));
        if (nMore <= 0)
        {
            break;
        }
        if (vecBytes.size() + static_cast<std::size_t>(nMore) > nMaxFileBytes)
        {
            std::vector<char>().swap(vecBytes);
            return ESystemLibraryRead::TooLarge;
        }
        vecBytes.insert(vecBytes.end(), aChunk, aChunk + nMore);
    }
    return ESystemLibraryRead::Read;
}
} // namespace

ESystemLibraryRead ReadSystemLibraryFile(const QString& strPath, std::size_t nMaxFileBytes,
                                         std::vector<char>& vecBytes, qint64& nFileBytes)
{
    std::vector<char>().swap(vecBytes);
    // A large library on a host short of address space must cost the library, not the host.
    try
    {
        return ReadWithin(strPath, nMaxFileBytes, vecBytes, nFileBytes);
    }
    catch (const std::bad_alloc&)
    {
        std::vector<char>().swap(vecBytes);
        return ESystemLibraryRead::NoMemory;
    }
}
} // namespace ml
