#pragma once

// The system library file beside the host's executable.

#include <cstddef>
#include <vector>

#include <QString>

namespace ml
{
// The executable folder followed by "/MaterialLocal/SystemMaterials.mlib".
QString SystemLibraryPath(const QString& strExecutableFolder);
// The executable folder followed by "/MaterialLocal/textures/".
QString SystemTexturePath(const QString& strExecutableFolder);

enum class ESystemLibraryRead
{
    Missing,  // no such file, or it cannot be opened: nothing read
    Read,     // vecBytes holds the whole file (possibly empty)
    TooLarge, // the file alone would take more than nMaxFileBytes: nothing read
    NoMemory  // the memory for its bytes could not be had: nothing kept
};

// Reads the whole file into vecBytes, unless its size already passes nMaxFileBytes. Throws nothing.
ESystemLibraryRead ReadSystemLibraryFile(const QString& strPath, std::size_t nMaxFileBytes,
                                         std::vector<char>& vecBytes, qint64& nFileBytes);
} // namespace ml
