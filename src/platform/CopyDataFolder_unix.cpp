// Where copy-data sockets live: the per-user folder and the socket name of a window.

#include "CopyDataFrame.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ml::platform
{
std::string DisplayNumber(const char* pszDisplay)
{
    if (pszDisplay == nullptr)
        return "none";
    const char* pszColon = std::strrchr(pszDisplay, ':');
    if (pszColon == nullptr)
        return "none";
    std::string strNumber;
    for (const char* p = pszColon + 1; *p >= '0' && *p <= '9'; ++p)
        strNumber += *p;
    return strNumber.empty() ? "none" : strNumber;
}

std::string CopyDataFolder()
{
    // Relative values are invalid by the XDG rules and are ignored.
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    if (pszRuntime != nullptr && pszRuntime[0] == '/')
    {
        std::string strFolder = pszRuntime;
        while (strFolder.size() > 1 && strFolder.back() == '/')
            strFolder.pop_back();
        return (strFolder == "/" ? "" : strFolder) + "/materiallib";
    }
    return "/tmp/materiallib-" + std::to_string(::geteuid());
}

bool CheckCopyDataFolder(const std::string& strFolder, bool bCreate)
{
    if (bCreate && ::mkdir(strFolder.c_str(), 0700) == 0)
        ::chmod(strFolder.c_str(), 0700); // the umask must not leave the owner locked out
    struct stat status
    {
    };
    if (::lstat(strFolder.c_str(), &status) != 0)
        return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

std::string CopyDataSocketPath(NativeWindowHandle hWindow, bool bCreateFolder)
{
    const std::string strFolder = CopyDataFolder();
    if (!CheckCopyDataFolder(strFolder, bCreateFolder))
        return {};
    std::string strPath = strFolder + "/copydata-" + DisplayNumber(std::getenv("DISPLAY")) + "-" +
                          std::to_string(static_cast<std::uint64_t>(hWindow)) + ".sock";
    if (strPath.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return strPath;
}
} // namespace ml::platform
