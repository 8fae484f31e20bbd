// Where copy-data sockets live: the per-user folder and the socket name of a window.

#include "CopyDataFrame.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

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

namespace
{
std::mutex g_mutexFolder;
std::string g_strFolderOverride; // a private folder this process uses instead
std::string g_strFallbackBase = "/tmp";
std::vector<std::string> g_vecMadeFolders; // private folders this process made

// Only an empty folder goes: sockets of windows still open (or a view's) keep it.
void RemoveMadeFolders()
{
    std::lock_guard<std::mutex> lock(g_mutexFolder);
    for (const std::string& strFolder : g_vecMadeFolders)
        ::rmdir(strFolder.c_str());
}

// Without XDG_RUNTIME_DIR the shared fallback may be taken by another user; then a private
// folder of our own, whose path the dialog hands to the view.
std::string MakePrivateFolder()
{
    std::string strTemplate;
    {
        std::lock_guard<std::mutex> lock(g_mutexFolder);
        strTemplate = g_strFallbackBase + "/materiallib-" + std::to_string(::geteuid()) + "-XXXXXX";
    }
    if (::mkdtemp(strTemplate.data()) == nullptr)
        return {};
    std::lock_guard<std::mutex> lock(g_mutexFolder);
    if (g_strFolderOverride.empty())
    {
        // Not left behind in /tmp, one per run, while someone holds the shared name.
        if (g_vecMadeFolders.empty())
            std::atexit(&RemoveMadeFolders);
        g_vecMadeFolders.push_back(strTemplate);
        g_strFolderOverride = strTemplate;
    }
    else
        ::rmdir(strTemplate.c_str()); // another thread was first
    return g_strFolderOverride;
}
} // namespace

bool UseCopyDataFolder(const std::string& strFolder)
{
    if (strFolder.empty() || strFolder[0] != '/' || !CheckCopyDataFolder(strFolder, false))
        return false;
    std::lock_guard<std::mutex> lock(g_mutexFolder);
    g_strFolderOverride = strFolder;
    return true;
}

std::string PrivateCopyDataFolder()
{
    std::lock_guard<std::mutex> lock(g_mutexFolder);
    return g_strFolderOverride;
}

void SetCopyDataFallbackBase(const std::string& strBase)
{
    std::lock_guard<std::mutex> lock(g_mutexFolder);
    g_strFallbackBase = strBase;
    g_strFolderOverride.clear();
}

std::string CopyDataFolder()
{
    {
        std::lock_guard<std::mutex> lock(g_mutexFolder);
        if (!g_strFolderOverride.empty())
            return g_strFolderOverride;
    }
    // Relative values are invalid by the XDG rules and are ignored.
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    if (pszRuntime != nullptr && pszRuntime[0] == '/')
    {
        std::string strFolder = pszRuntime;
        while (strFolder.size() > 1 && strFolder.back() == '/')
            strFolder.pop_back();
        return (strFolder == "/" ? "" : strFolder) + "/materiallib";
    }
    std::lock_guard<std::mutex> lock(g_mutexFolder);
    return g_strFallbackBase + "/materiallib-" + std::to_string(::geteuid());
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
    std::string strFolder = CopyDataFolder();
    if (!CheckCopyDataFolder(strFolder, bCreateFolder))
    {
        const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
        const bool bFallback = pszRuntime == nullptr || pszRuntime[0] != '/';
        if (!bCreateFolder || !bFallback || !PrivateCopyDataFolder().empty())
            return {};
        strFolder = MakePrivateFolder();
        if (strFolder.empty() || !CheckCopyDataFolder(strFolder, false))
            return {};
    }
    std::string strPath = strFolder + "/copydata-" + DisplayNumber(std::getenv("DISPLAY")) + "-" +
                          std::to_string(static_cast<std::uint64_t>(hWindow)) + ".sock";
    if (strPath.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return strPath;
}
void RemoveStaleSockets(const std::string& strOwnPath)
{
    const std::string::size_type nSlash = strOwnPath.rfind('/');
    if (nSlash == std::string::npos)
        return;
    const std::string strFolder = strOwnPath.substr(0, nSlash);
    DIR* pDir = ::opendir(strFolder.c_str());
    if (pDir == nullptr)
        return;
    // A bound on the work: a folder of the user's own, seldom more than a few files.
    int nLeft = 1024;
    while (const struct dirent* pEntry = ::readdir(pDir))
    {
        const std::string strName = pEntry->d_name;
        const std::string strPath = strFolder + "/" + strName;
        if (--nLeft < 0)
            break;
        if (strName.rfind("copydata-", 0) != 0 || strName.size() < 14 ||
            strName.compare(strName.size() - 5, 5, ".sock") != 0 || strPath == strOwnPath ||
            strPath.size() >= sizeof(sockaddr_un::sun_path))
            continue;
        struct stat status
        {
        };
        if (::lstat(strPath.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) ||
            status.st_uid != ::geteuid())
            continue;
        // Only a name that nobody listens on any more goes: a refused connect says so.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
        const int nProbe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (nProbe < 0)
            break;
        const bool bStale =
            ::connect(nProbe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
            errno == ECONNREFUSED;
        ::close(nProbe);
        if (bStale)
            ::unlink(strPath.c_str());
    }
    ::closedir(pDir);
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
