// Where copy-data sockets live: the per-user folder and the socket name of a window.

#include "CopyDataFrame.h"

#include <cstdio>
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
bool IsPeerProcess(std::int64_t nPid, std::int64_t nRoot, bool bDescendants)
{
    if (nPid <= 0)
        return false;
    if (nPid == nRoot || nPid == ::getpid())
        return true;
    // Up the parent chain: /proc/<pid>/stat holds "pid (name) state ppid ...".
    for (int nDepth = 0; bDescendants && nPid > 1 && nDepth < 64; ++nDepth)
    {
        char aPath[64];
        std::snprintf(aPath, sizeof(aPath), "/proc/%lld/stat", static_cast<long long>(nPid));
        std::FILE* pFile = std::fopen(aPath, "re");
        if (pFile == nullptr)
            return false;
        char aLine[512];
        const bool bRead = std::fgets(aLine, sizeof(aLine), pFile) != nullptr;
        std::fclose(pFile);
        const char* pszEnd = bRead ? std::strrchr(aLine, ')') : nullptr;
        long long nParent = 0;
        char cState = 0;
        if (pszEnd == nullptr || std::sscanf(pszEnd + 1, " %c %lld", &cState, &nParent) != 2)
            return false;
        nPid = nParent;
        if (nPid == nRoot)
            return true;
    }
    return false;
}
} // namespace ml::platform
