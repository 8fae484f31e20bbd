// The system library file beside the host's executable.

#include "CMaterialLibApplication.h"
#include "library/units/SystemLibraryFile.h"
#include "platform/CopyData.h"

#include <limits>
#include <new>
#include <vector>

void CMaterialLibApplication::LoadSystemLibrary(QString& strSysJsonString, QString& strTexturePath)
{
    const QString strExecutableFolder = ml::platform::ExecutableFolderText();
    strTexturePath = ml::SystemTexturePath(strExecutableFolder);
    std::vector<char> vecBytes;
    qint64 nFileBytes = 0;
    // A QString holds at most an int's worth of bytes.
    if (ml::ReadSystemLibraryFile(ml::SystemLibraryPath(strExecutableFolder),
                                  static_cast<std::size_t>(std::numeric_limits<int>::max()), vecBytes,
                                  nFileBytes) != ml::ESystemLibraryRead::Read ||
        vecBytes.empty())
    {
        return;
    }
    // Decoded it takes twice its size: without that memory the library is left out, not the host.
    try
    {
        strSysJsonString = QString::fromLocal8Bit(
            vecBytes.data(), static_cast<int>(qstrnlen(vecBytes.data(), static_cast<uint>(vecBytes.size()))));
    }
    catch (const std::bad_alloc&)
    {
        strSysJsonString.clear();
    }
}
