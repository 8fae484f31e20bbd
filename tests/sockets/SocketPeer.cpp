// The attacker of the two-user socket suite, run as whichever user the case names.
//   connect <socket> <count> [<claimed frame bytes> <bytes sent at once>]
//     opens count connections (each then starts a frame that never ends, when a size is
//     given), prints "CONNECTED <n> FAILED <n> <errno of the first failure>", then
//     "CLOSED <n>" once every connection was closed by the receiver or 15 s passed; it keeps
//     what is open (a byte every 200 ms into the frames) until its input ends.
//   squat <socket>
//     takes the socket's name (removing what is there) and listens open to everyone;
//     "LISTENING" or "REFUSED <errno>"; at the end of its input "BYTES <n>", what it was sent.

#include "platform/CopyDataFrame.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
using CClock = std::chrono::steady_clock;

sockaddr_un Address(const char* pszPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, pszPath, sizeof(address.sun_path) - 1);
    return address;
}

bool InputEnded(int nTimeoutMs)
{
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    if (::poll(&pfd, 1, nTimeoutMs) <= 0)
        return false;
    char aBuffer[256];
    return ::read(STDIN_FILENO, aBuffer, sizeof(aBuffer)) <= 0;
}

bool SendAll(int nFd, const char* pData, std::size_t nBytes)
{
    while (nBytes > 0)
    {
        const ssize_t nSent = ::send(nFd, pData, nBytes, MSG_NOSIGNAL);
        if (nSent <= 0)
            return false;
        pData += nSent;
        nBytes -= static_cast<std::size_t>(nSent);
    }
    return true;
}

int Connect(const char* pszPath, int nCount, long long nClaimed, long long nAtOnce)
{
    const sockaddr_un address = Address(pszPath);
    std::vector<int> vecFds;
    int nFailed = 0;
    int nFirstErrno = 0;
    for (int i = 0; i < nCount; ++i)
    {
        const int nFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        {
            if (nFirstErrno == 0)
                nFirstErrno = errno;
            ++nFailed;
            ::close(nFd);
            continue;
        }
        if (nClaimed > 0)
        {
            ml::platform::CCopyDataHeader header;
            header.nCbData = static_cast<std::uint32_t>(nClaimed);
            unsigned char aHeader[ml::platform::kRequestHeaderBytes];
            ml::platform::EncodeRequestHeader(header, aHeader);
            const std::vector<char> vecBody(static_cast<std::size_t>(nAtOnce), 'x');
            // A closed connection ends the sending; what the receiver keeps is what counts.
            if (SendAll(nFd, reinterpret_cast<const char*>(aHeader), sizeof(aHeader)))
                SendAll(nFd, vecBody.data(), vecBody.size());
        }
        vecFds.push_back(nFd);
    }
    std::printf("CONNECTED %d FAILED %d %s\n", static_cast<int>(vecFds.size()), nFailed,
                nFirstErrno != 0 ? std::strerror(nFirstErrno) : "-");
    std::fflush(stdout);

    std::vector<bool> vecClosed(vecFds.size(), false);
    int nClosed = 0;
    bool bReported = false;
    const auto tpGiveUp = CClock::now() + std::chrono::seconds(15);
    for (;;)
    {
        for (std::size_t i = 0; i < vecFds.size(); ++i)
        {
            if (vecClosed[i])
                continue;
            char aBuffer[64];
            const ssize_t nRead = ::recv(vecFds[i], aBuffer, sizeof(aBuffer), MSG_DONTWAIT);
            const bool bGone = nRead == 0 || (nRead < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
                               (nClaimed > 0 && ::send(vecFds[i], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                                errno != EAGAIN && errno != EWOULDBLOCK);
            if (bGone)
            {
                vecClosed[i] = true;
                ++nClosed;
            }
        }
        if (!bReported && (nClosed == static_cast<int>(vecFds.size()) || CClock::now() > tpGiveUp))
        {
            std::printf("CLOSED %d\n", nClosed);
            std::fflush(stdout);
            bReported = true;
        }
        if (InputEnded(200))
            return 0;
    }
}

int Squat(const char* pszPath)
{
    ::umask(0);
    ::unlink(pszPath);
    const sockaddr_un address = Address(pszPath);
    const int nListen = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(nListen, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(nListen, 16) != 0)
    {
        std::printf("REFUSED %s\n", std::strerror(errno));
        std::fflush(stdout);
        while (!InputEnded(-1))
        {
        }
        return 0;
    }
    std::printf("LISTENING\n");
    std::fflush(stdout);
    long long nBytes = 0;
    std::vector<pollfd> vecPoll{{STDIN_FILENO, POLLIN, 0}, {nListen, POLLIN, 0}};
    for (;;)
    {
        if (::poll(vecPoll.data(), vecPoll.size(), -1) < 0)
            break;
        if (vecPoll[0].revents != 0)
        {
            char aBuffer[256];
            if (::read(STDIN_FILENO, aBuffer, sizeof(aBuffer)) <= 0)
                break;
        }
        if (vecPoll[1].revents != 0)
        {
            const int nFd = ::accept(nListen, nullptr, nullptr);
            if (nFd >= 0)
                vecPoll.push_back({nFd, POLLIN, 0});
        }
        for (std::size_t i = 2; i < vecPoll.size(); ++i)
        {
            if (vecPoll[i].fd < 0 || vecPoll[i].revents == 0)
                continue;
            char aBuffer[4096];
            const ssize_t nRead = ::read(vecPoll[i].fd, aBuffer, sizeof(aBuffer));
            if (nRead > 0)
                nBytes += nRead;
            else
            {
                ::close(vecPoll[i].fd);
                vecPoll[i].fd = -1;
            }
        }
    }
    ::unlink(pszPath);
    std::printf("BYTES %lld\n", nBytes);
    std::fflush(stdout);
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    const std::string strCommand = argc > 2 ? argv[1] : "";
    if (strCommand == "connect" && argc >= 4)
        return Connect(argv[2], std::atoi(argv[3]), argc >= 6 ? std::atoll(argv[4]) : 0,
                       argc >= 6 ? std::atoll(argv[5]) : 0);
    if (strCommand == "squat")
        return Squat(argv[2]);
    std::fprintf(stderr, "usage: materiallib-socketpeer connect|squat <socket> ...\n");
    return 2;
}
