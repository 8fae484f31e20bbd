#include "CopyDataCore.h"
#include "CopyDataFrame.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ml::platform
{
namespace
{
using CClock = std::chrono::steady_clock;

constexpr unsigned char kRequestMagic[4] = {'M', 'L', 'C', 'D'};
constexpr unsigned char kReplyMagic[4] = {'M', 'L', 'C', 'R'};

constexpr std::size_t kLargeMessageBytes = 1024 * 1024;

std::atomic<int> g_nPendingWorkers{0};

void PutLittleEndian(unsigned char* pOut, std::uint64_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        pOut[i] = static_cast<unsigned char>(nValue >> (8 * i));
}

std::uint64_t GetLittleEndian(const unsigned char* pIn, int nBytes)
{
    std::uint64_t nValue = 0;
    for (int i = nBytes - 1; i >= 0; --i)
        nValue = (nValue << 8) | pIn[i];
    return nValue;
}

class CFileDescriptor
{
public:
    explicit CFileDescriptor(int nFd)
        : m_nFd(nFd)
    {
    }
    ~CFileDescriptor()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return m_nFd; }

private:
    int m_nFd;
};

int RemainingMs(CClock::time_point tpDeadline)
{
    // Rounded up, so that a wait never ends before its deadline.
    const auto nLeft = std::chrono::ceil<std::chrono::milliseconds>(tpDeadline - CClock::now()).count();
    return nLeft > 0 ? static_cast<int>(nLeft) : 0;
}

// Bounds the socket's next blocking send or receive by what is left until the deadline.
bool LimitTo(int nFd, int nOption, CClock::time_point tpDeadline)
{
    const int nLeftMs = RemainingMs(tpDeadline);
    if (nLeftMs == 0)
        return false;
    timeval timeout{};
    timeout.tv_sec = nLeftMs / 1000;
    timeout.tv_usec = (nLeftMs % 1000) * 1000;
    return ::setsockopt(nFd, SOL_SOCKET, nOption, &timeout, sizeof(timeout)) == 0;
}

bool ConnectWithin(int nFd, const std::string& strPath, int nTimeoutMs)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    // A blocking AF_UNIX connect waits for room in the listener's backlog up to the send time-out.
    timeval timeout{};
    timeout.tv_sec = nTimeoutMs / 1000;
    timeout.tv_usec = (nTimeoutMs % 1000) * 1000;
    if (nTimeoutMs <= 0)
        timeout.tv_usec = 1000;
    if (::setsockopt(nFd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0)
        return false;
    const auto tpDeadline = CClock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;)
    {
        if (::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
            errno == EISCONN)
            return true;
        if (errno != EINTR || RemainingMs(tpDeadline) == 0)
            return false;
    }
}

bool PeerIsThisUser(int nFd)
{
    ucred credentials{};
    socklen_t nLength = sizeof(credentials);
    return ::getsockopt(nFd, SOL_SOCKET, SO_PEERCRED, &credentials, &nLength) == 0 &&
           credentials.uid == ::geteuid();
}

// Blocking calls under a time-out: the kernel moves a large body without a wake-up of ours
// per buffer's worth.
bool SendAll(int nFd, iovec* pParts, int nParts, CClock::time_point tpDeadline)
{
    // A small request fits the socket buffer at once and needs no time-out.
    for (bool bFirst = true; nParts > 0; bFirst = false)
    {
        if (!bFirst && !LimitTo(nFd, SO_SNDTIMEO, tpDeadline))
            return false;
        msghdr header{};
        header.msg_iov = pParts;
        header.msg_iovlen = static_cast<std::size_t>(nParts);
        const ssize_t nSent = ::sendmsg(nFd, &header, MSG_NOSIGNAL | (bFirst ? MSG_DONTWAIT : 0));
        if (nSent < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue; // the time-out shows in the next LimitTo
            return false;
        }
        auto nLeft = static_cast<std::size_t>(nSent);
        while (nParts > 0 && nLeft >= pParts->iov_len)
        {
            nLeft -= pParts->iov_len;
            ++pParts;
            --nParts;
        }
        if (nParts > 0)
        {
            pParts->iov_base = static_cast<char*>(pParts->iov_base) + nLeft;
            pParts->iov_len -= nLeft;
        }
    }
    return true;
}

bool ReceiveAll(int nFd, unsigned char* pOut, std::size_t nBytes, CClock::time_point tpDeadline)
{
    std::size_t nDone = 0;
    while (nDone < nBytes)
    {
        if (!LimitTo(nFd, SO_RCVTIMEO, tpDeadline))
            return false;
        const ssize_t nRead = ::recv(nFd, pOut + nDone, nBytes - nDone, MSG_WAITALL);
        if (nRead > 0)
            nDone += static_cast<std::size_t>(nRead);
        else if (nRead == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
    }
    return true;
}
} // namespace

void EncodeRequestHeader(const CCopyDataHeader& header, unsigned char* pOut)
{
    std::memcpy(pOut, kRequestMagic, 4);
    PutLittleEndian(pOut + 4, header.hSender, 8);
    PutLittleEndian(pOut + 12, header.nDwData, 8);
    PutLittleEndian(pOut + 20, header.nCbData, 4);
}

bool DecodeRequestHeader(const unsigned char* pIn, CCopyDataHeader& header)
{
    if (std::memcmp(pIn, kRequestMagic, 4) != 0)
        return false;
    header.hSender = static_cast<NativeWindowHandle>(GetLittleEndian(pIn + 4, 8));
    header.nDwData = GetLittleEndian(pIn + 12, 8);
    header.nCbData = static_cast<std::uint32_t>(GetLittleEndian(pIn + 20, 4));
    return true;
}

void EncodeReply(std::int64_t nResult, unsigned char* pOut)
{
    std::memcpy(pOut, kReplyMagic, 4);
    PutLittleEndian(pOut + 4, static_cast<std::uint64_t>(nResult), 8);
}

bool DecodeReply(const unsigned char* pIn, std::int64_t& nResult)
{
    if (std::memcmp(pIn, kReplyMagic, 4) != 0)
        return false;
    nResult = static_cast<std::int64_t>(GetLittleEndian(pIn + 4, 8));
    return true;
}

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

std::optional<std::int64_t> SendCopyData(NativeWindowHandle hTarget, const CCopyDataMessage& message,
                                         int nConnectTimeoutMs, int nReplyTimeoutMs)
{
    if (message.vecBytes.size() > kMaxCopyDataBytes)
        return std::nullopt;
    const std::string strPath = CopyDataSocketPath(hTarget, false);
    if (strPath.empty())
        return std::nullopt;
    CFileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0 || !ConnectWithin(socket.Get(), strPath, nConnectTimeoutMs) ||
        !PeerIsThisUser(socket.Get()))
        return std::nullopt;
    if (message.vecBytes.size() > kLargeMessageBytes)
    {
        // Fewer, larger hand-overs to the receiver; the system caps what it grants.
        const int nBufferBytes = 4 * 1024 * 1024;
        ::setsockopt(socket.Get(), SOL_SOCKET, SO_SNDBUF, &nBufferBytes, sizeof(nBufferBytes));
    }

    // The reply wait covers the request's own transfer: a receiver busy in a handler reads nothing.
    const auto tpDeadline = CClock::now() + std::chrono::milliseconds(nReplyTimeoutMs);
    unsigned char aHeader[kRequestHeaderBytes];
    EncodeRequestHeader(
        {message.hSender, message.nDwData, static_cast<std::uint32_t>(message.vecBytes.size())}, aHeader);
    iovec aParts[2] = {{aHeader, sizeof(aHeader)},
                       {const_cast<char*>(message.vecBytes.data()), message.vecBytes.size()}};
    if (!SendAll(socket.Get(), aParts, message.vecBytes.empty() ? 1 : 2, tpDeadline))
        return std::nullopt;
    unsigned char aReply[kReplyBytes];
    std::int64_t nResult = 0;
    if (!ReceiveAll(socket.Get(), aReply, sizeof(aReply), tpDeadline) || !DecodeReply(aReply, nResult))
        return std::nullopt;
    return nResult;
}

bool PostCopyData(NativeWindowHandle hTarget, std::vector<char> vecBytes)
{
    int nPending = g_nPendingWorkers.load();
    do
    {
        if (nPending >= kMaxPendingCopyDataWorkers)
            return false;
    } while (!g_nPendingWorkers.compare_exchange_weak(nPending, nPending + 1));
    try
    {
        std::thread(
            [hTarget](std::vector<char> vecOwned) {
                CCopyDataMessage message;
                message.vecBytes = std::move(vecOwned);
                SendCopyData(hTarget, message);
                --g_nPendingWorkers;
            },
            std::move(vecBytes))
            .detach();
    }
    catch (...)
    {
        --g_nPendingWorkers;
        return false;
    }
    return true;
}

int PendingCopyDataWorkers()
{
    return g_nPendingWorkers.load();
}

std::string ExecutableFolder()
{
    std::string strPath(256, '\0');
    for (;;)
    {
        const ssize_t nLength = ::readlink("/proc/self/exe", strPath.data(), strPath.size());
        if (nLength < 0)
            return {};
        if (static_cast<std::size_t>(nLength) < strPath.size())
        {
            strPath.resize(static_cast<std::size_t>(nLength));
            break;
        }
        strPath.resize(strPath.size() * 2);
    }
    const std::size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash);
}

bool NewGuidBytes(unsigned char aBytes[16])
{
    std::size_t nDone = 0;
    while (nDone < 16)
    {
        const ssize_t nRead = ::getrandom(aBytes + nDone, 16 - nDone, 0);
        if (nRead > 0)
            nDone += static_cast<std::size_t>(nRead);
        else if (nRead < 0 && errno != EINTR)
            break;
    }
    if (nDone < 16)
    {
        // Kernels without getrandom(): the same pool through the device.
        CFileDescriptor device(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
        nDone = 0;
        while (device.Get() >= 0 && nDone < 16)
        {
            const ssize_t nRead = ::read(device.Get(), aBytes + nDone, 16 - nDone);
            if (nRead > 0)
                nDone += static_cast<std::size_t>(nRead);
            else if (nRead == 0 || errno != EINTR)
                break;
        }
        if (nDone < 16)
            return false;
    }
    aBytes[6] = static_cast<unsigned char>((aBytes[6] & 0x0F) | 0x40); // version 4
    aBytes[8] = static_cast<unsigned char>((aBytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return true;
}
} // namespace ml::platform
