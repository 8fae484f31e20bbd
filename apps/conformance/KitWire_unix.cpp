#include "KitWire.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace ml::kit
{
namespace
{
using Clock = std::chrono::steady_clock;

// The steady clock keeps deadlines unaffected by changes to the system time.
qint64 MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Appends the lowest byte first: 258 in 4 bytes becomes 02 01 00 00. Bits above nBytes are dropped
// without notice.
void PutLe(QByteArray& ba, quint64 nValue, int nBytes)
{
    for (int n = 0; n < nBytes; ++n)
    {
        ba.append(char((nValue >> (8 * n)) & 0xff));
    }
}

// Starts at the last byte, so the highest one is shifted furthest: 02 01 00 00 gives 258. The
// quint8 cast stops a negative char from filling the upper bits with ones. The caller makes sure
// that nBytes bytes are there.
quint64 GetLe(const char* p, int nBytes)
{
    quint64 nValue = 0;
    for (int n = nBytes - 1; n >= 0; --n)
    {
        nValue = (nValue << 8) | quint8(p[n]);
    }
    return nValue;
}

// False when the encoded path leaves no room for its terminating zero, which the memset supplies.
// Linux has 108 bytes here, so 107 is the longest path accepted.
bool FillAddress(const QString& strPath, sockaddr_un& address)
{
    const QByteArray baPath = QFile::encodeName(strPath);
    if (baPath.size() >= int(sizeof(address.sun_path)))
    {
        return false;
    }
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, baPath.constData(), size_t(baPath.size()));
    return true;
}

// Writes everything or gives up at the deadline.
bool WriteAll(int nFd, const char* p, size_t nSize, int nTimeoutMs)
{
    // Taken once, so all passes share one budget: after 1000 of 3000 ms the next poll waits at
    // most 2000.
    const Clock::time_point start = Clock::now();
    while (nSize > 0)
    {
        const qint64 nLeft = nTimeoutMs - MsSince(start);
        if (nLeft <= 0)
        {
            return false;
        }
        pollfd fd{nFd, POLLOUT, 0};
        if (::poll(&fd, 1, int(nLeft)) <= 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the process. Fewer bytes than asked may be taken, hence the loop.
        const ssize_t nDone = ::send(nFd, p, nSize, MSG_NOSIGNAL);
        if (nDone < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
            {
                continue;
            }
            return false;
        }
        p += nDone;
        nSize -= size_t(nDone);
    }
    return true;
}

// pnRead, when given, gets the bytes that came and pbClosed whether the peer closed first.
bool ReadAll(int nFd, char* p, size_t nSize, int nTimeoutMs, size_t* pnRead = nullptr,
             bool* pbClosed = nullptr)
{
    const Clock::time_point start = Clock::now();
    while (nSize > 0)
    {
        const qint64 nLeft = nTimeoutMs - MsSince(start);
        if (nLeft <= 0)
        {
            return false;
        }
        pollfd fd{nFd, POLLIN, 0};
        if (::poll(&fd, 1, int(nLeft)) <= 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        const ssize_t nDone = ::recv(nFd, p, nSize, 0);
        if (nDone == 0)
        {
            if (pbClosed != nullptr)
            {
                *pbClosed = true;
            }
            return false;
        }
        if (nDone < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
            {
                continue;
            }
            // A peer that closed with our bytes unread resets the connection.
            if (pbClosed != nullptr && errno == ECONNRESET)
            {
                *pbClosed = true;
            }
            return false;
        }
        p += nDone;
        nSize -= size_t(nDone);
        if (pnRead != nullptr)
        {
            *pnRead += size_t(nDone);
        }
    }
    return true;
}
} // namespace

QString DisplayNumber()
{
    const QString strDisplay = qEnvironmentVariable("DISPLAY");
    // The last colon counts, since a host may precede it: "localhost:10.0" gives "10", as the
    // digits end at the dot.
    const int nColon = strDisplay.lastIndexOf(QLatin1Char(':'));
    if (nColon < 0)
    {
        return QStringLiteral("none");
    }
    QString strNumber;
    for (int n = nColon + 1; n < strDisplay.size() && strDisplay.at(n).isDigit(); ++n)
    {
        strNumber += strDisplay.at(n);
    }
    return strNumber.isEmpty() ? QStringLiteral("none") : strNumber;
}

bool WireUsesFolders()
{
    return true;
}

bool WireCarriesResults()
{
    return true;
}

bool IsSameOrDescendant(qint64 nPid, qint64 nAncestor)
{
    for (int nDepth = 0; nDepth < 64 && nPid > 1; ++nDepth)
    {
        if (nPid == nAncestor)
        {
            return true;
        }
        QFile file(QStringLiteral("/proc/%1/stat").arg(nPid));
        if (!file.open(QIODevice::ReadOnly))
        {
            return false;
        }
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const QByteArray baStat = file.read(4096);
        const QList<QByteArray> listFields = baStat.mid(baStat.lastIndexOf(')') + 2).split(' ');
        nPid = listFields.size() > 1 ? listFields.at(1).toLongLong() : 0;
    }
    return false;
}

QString SocketFolder(QString& strError)
{
    const QString strRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString strFolder = strRuntime.isEmpty() ? QStringLiteral("/tmp/materiallib-%1").arg(::getuid())
                                                   : strRuntime + QStringLiteral("/materiallib");
    // The result of mkdir is not looked at because the folder usually exists already; the two
    // checks below decide.
    const QByteArray baFolder = QFile::encodeName(strFolder);
    ::mkdir(baFolder.constData(), 0700);
    struct stat info
    {
    };
    // lstat does not follow a symbolic link, so a link at this path is refused even when it leads
    // to a directory.
    if (::lstat(baFolder.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
    {
        strError = QStringLiteral("socket folder %1 cannot be made").arg(strFolder);
        return {};
    }
    // The mask 077 covers the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050
    // and is refused.
    if (info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
    {
        strError =
            QStringLiteral("socket folder %1 belongs to another user or is open to others").arg(strFolder);
        return {};
    }
    return strFolder;
}

QString PrivateSocketFolder(QString& strError)
{
    // A name nobody can choose ahead, as the dialog makes when the shared name is taken.
    QByteArray baTemplate =
        QFile::encodeName(QDir::tempPath() + QStringLiteral("/materiallib-%1-XXXXXX").arg(::getuid()));
    if (::mkdtemp(baTemplate.data()) == nullptr)
    {
        strError = QStringLiteral("no private socket folder could be made in %1").arg(QDir::tempPath());
        return {};
    }
    return QFile::decodeName(baTemplate);
}

// Both ends must arrive at the same name: window 42 on display ":99.0" gives
// "copydata-99-42.sock". The display number keeps equal window ids of two displays apart.
QString SocketPath(const QString& strFolder, quint64 nWindow)
{
    return QStringLiteral("%1/copydata-%2-%3.sock").arg(strFolder, DisplayNumber()).arg(nWindow);
}

// Puts the sender at offset 4, nData at 12, the payload size at 20 and the payload at 24, where
// CReceiver::Run looks for them. A 5-byte payload makes a 29-byte frame.
QByteArray EncodeRequest(quint64 nSender, quint64 nData, const QByteArray& baPayload)
{
    QByteArray ba("MLCD");
    PutLe(ba, nSender, 8);
    PutLe(ba, nData, 8);
    PutLe(ba, quint64(baPayload.size()), 4);
    ba += baPayload;
    return ba;
}

// The listening socket and the thread that serves it.
struct CReceiver::CNative
{
    void Run(const FHandler& handler, int nStallMs);

    int nListenFd = -1;
    std::atomic<bool> bStop{false};
    std::thread thread;
};

CReceiver::CReceiver() = default;

// A std::thread that is still joinable when destroyed would terminate the program.
CReceiver::~CReceiver()
{
    Stop();
}

bool CReceiver::Listen(const QString& strPath, FHandler handler, int nStallMs, QString& strError)
{
    sockaddr_un address{};
    if (!FillAddress(strPath, address))
    {
        strError = QStringLiteral("socket path too long: %1").arg(strPath);
        return false;
    }
    m_pNative = std::make_unique<CNative>();
    m_pNative->nListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_pNative->nListenFd < 0)
    {
        strError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::unlink(address.sun_path);
    if (::bind(m_pNative->nListenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_pNative->nListenFd, 16) != 0)
    {
        strError = QStringLiteral("cannot listen on %1: %2")
                       .arg(strPath, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_pNative->nListenFd);
        m_pNative->nListenFd = -1;
        return false;
    }
    ::chmod(address.sun_path, 0600);
    m_strPath = strPath;
    m_handler = std::move(handler);
    m_nStallMs = nStallMs;
    CNative* pNative = m_pNative.get();
    m_pNative->thread = std::thread([this, pNative]() { pNative->Run(m_handler, m_nStallMs); });
    return true;
}

void CReceiver::Stop()
{
    if (!m_pNative || !m_pNative->thread.joinable())
    {
        return;
    }
    m_pNative->bStop = true;
    m_pNative->thread.join();
    ::close(m_pNative->nListenFd);
    m_pNative->nListenFd = -1;
    ::unlink(QFile::encodeName(m_strPath).constData());
}

void CReceiver::CNative::Run(const FHandler& handler, int nStallMs)
{
    struct CConnection
    {
        QByteArray baBuffer;
        Clock::time_point lastProgress;
        qint64 nPid = 0;
    };
    // A few peers at most: the one view and its helpers.
    constexpr size_t nMaxConnections = 16;
    std::map<int, CConnection> mapConnections;
    auto drop = [&](int nFd) {
        ::close(nFd);
        mapConnections.erase(nFd);
    };
    while (!bStop)
    {
        std::vector<pollfd> vecFds{{nListenFd, POLLIN, 0}};
        for (const auto& entry : mapConnections)
        {
            vecFds.push_back({entry.first, POLLIN, 0});
        }
        ::poll(vecFds.data(), vecFds.size(), 50);
        if (vecFds[0].revents & POLLIN)
        {
            const int nFd = ::accept4(nListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (nFd >= 0)
            {
                ucred credentials{};
                socklen_t nLength = sizeof(credentials);
                if (mapConnections.size() >= nMaxConnections)
                {
                    // At the cap the longest-idle connection goes, as the product's receiver does.
                    auto oldest = mapConnections.begin();
                    for (auto it = mapConnections.begin(); it != mapConnections.end(); ++it)
                    {
                        if (it->second.lastProgress < oldest->second.lastProgress)
                        {
                            oldest = it;
                        }
                    }
                    drop(oldest->first);
                }
                if (::getsockopt(nFd, SOL_SOCKET, SO_PEERCRED, &credentials, &nLength) != 0 ||
                    credentials.uid != ::getuid())
                {
                    CInbound fault;
                    fault.eKind = CInbound::WrongUser;
                    fault.nPeerPid = credentials.pid;
                    handler(fault);
                    ::close(nFd);
                }
                else
                {
                    mapConnections[nFd] = CConnection{{}, Clock::now(), credentials.pid};
                }
            }
        }
        for (size_t n = 1; n < vecFds.size(); ++n)
        {
            const int nFd = vecFds[n].fd;
            const auto found = mapConnections.find(nFd);
            if (found == mapConnections.end())
            {
                continue; // evicted above
            }
            CConnection& connection = found->second;
            if (vecFds[n].revents & (POLLIN | POLLHUP | POLLERR))
            {
                char buffer[65536];
                const ssize_t nRead = ::recv(nFd, buffer, sizeof(buffer), 0);
                if (nRead <= 0)
                {
                    if (nRead < 0 && (errno == EAGAIN || errno == EINTR))
                    {
                        continue;
                    }
                    if (!connection.baBuffer.isEmpty())
                    {
                        CInbound fault;
                        fault.eKind = CInbound::Stalled;
                        fault.nPeerPid = connection.nPid;
                        fault.strDetail = QStringLiteral("connection closed inside a frame (%1 bytes of it)")
                                              .arg(connection.baBuffer.size());
                        handler(fault);
                    }
                    drop(nFd);
                    continue;
                }
                connection.baBuffer.append(buffer, int(nRead));
                connection.lastProgress = Clock::now();
                bool bClosed = false;
                while (connection.baBuffer.size() >= 4 && !bClosed)
                {
                    CInbound inbound;
                    inbound.nPeerPid = connection.nPid;
                    if (!connection.baBuffer.startsWith("MLCD"))
                    {
                        inbound.eKind = CInbound::BadMagic;
                        inbound.strDetail = QString::fromLatin1(connection.baBuffer.left(16).toHex(' '));
                        handler(inbound);
                        bClosed = true;
                        break;
                    }
                    if (connection.baBuffer.size() < nHeaderSize)
                    {
                        break;
                    }
                    const char* p = connection.baBuffer.constData();
                    const quint64 nSize = GetLe(p + 20, 4);
                    if (nSize > nFrameLimit)
                    {
                        inbound.eKind = CInbound::TooLarge;
                        inbound.strDetail =
                            QStringLiteral("cbData %1 above the limit of %2").arg(nSize).arg(nFrameLimit);
                        handler(inbound);
                        bClosed = true;
                        break;
                    }
                    if (quint64(connection.baBuffer.size()) < nHeaderSize + nSize)
                    {
                        break;
                    }
                    inbound.nSender = GetLe(p + 4, 8);
                    inbound.nData = GetLe(p + 12, 8);
                    inbound.baPayload = connection.baBuffer.mid(nHeaderSize, int(nSize));
                    connection.baBuffer.remove(0, nHeaderSize + int(nSize));
                    QByteArray baReply("MLCR");
                    PutLe(baReply, quint64(handler(inbound)), 8);
                    if (!WriteAll(nFd, baReply.constData(), size_t(baReply.size()), 5000))
                    {
                        bClosed = true;
                    }
                }
                if (bClosed)
                {
                    drop(nFd);
                }
            }
            else if (!connection.baBuffer.isEmpty() && MsSince(connection.lastProgress) > nStallMs)
            {
                CInbound fault;
                fault.eKind = CInbound::Stalled;
                fault.nPeerPid = connection.nPid;
                fault.strDetail = QStringLiteral("frame stalled after %1 bytes for %2 ms")
                                      .arg(connection.baBuffer.size())
                                      .arg(nStallMs);
                handler(fault);
                drop(nFd);
            }
        }
    }
    for (const auto& entry : mapConnections)
    {
        ::close(entry.first);
    }
}

CSender::~CSender()
{
    Close();
}

// The -1 makes a second call do nothing and tells Send to connect again.
void CSender::Close()
{
    if (m_nFd >= 0)
    {
        ::close(m_nFd);
        m_nFd = -1;
    }
}

bool CSender::Connect(int nTimeoutMs)
{
    sockaddr_un address{};
    if (!FillAddress(m_strPath, address))
    {
        return false;
    }
    const Clock::time_point start = Clock::now();
    // The receiver may still be starting; a missing socket is tried again until the bound.
    while (MsSince(start) < nTimeoutMs)
    {
        m_nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_nFd < 0)
        {
            return false;
        }
        if (::connect(m_nFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        {
            return true;
        }
        // Each try gets a new socket; the poll without descriptors below is just a 50 ms pause.
        Close();
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 50);
    }
    return false;
}

CSender::EResult CSender::Send(quint64 nSender, const QByteArray& baPayload, qint64& nResult,
                               int nReplyTimeoutMs)
{
    nResult = 0;
    char byte = 0;
    // A kept connection the receiver closed while idle is opened again.
    if (m_nFd >= 0 && ::recv(m_nFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
    {
        Close();
    }
    if (m_nFd < 0 && !Connect(5000))
    {
        return NoReceiver;
    }
    const QByteArray baFrame = EncodeRequest(nSender, 0, baPayload);
    if (!WriteAll(m_nFd, baFrame.constData(), size_t(baFrame.size()), nReplyTimeoutMs))
    {
        Close();
        return WriteFailed;
    }
    char reply[nReplySize];
    m_nReplyBytes = 0;
    m_bReplyClosed = false;
    m_nReplyWaitMs = nReplyTimeoutMs;
    if (!ReadAll(m_nFd, reply, sizeof(reply), nReplyTimeoutMs, &m_nReplyBytes, &m_bReplyClosed))
    {
        Close();
        return m_nReplyBytes > 0 ? ShortReply : NoReply;
    }
    if (std::memcmp(reply, "MLCR", 4) != 0)
    {
        Close();
        return BadReply;
    }
    nResult = qint64(GetLe(reply + 4, 8));
    return Ok;
}

// Meant for after a successful Send, which has consumed its 12 bytes. It does not wait, and the
// peek leaves the bytes in place, where the next Send would read them as its reply.
bool CSender::HasStrayBytes()
{
    if (m_nFd < 0)
    {
        return false;
    }
    char byte = 0;
    const ssize_t nPeek = ::recv(m_nFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return nPeek > 0;
}

QString CSender::ResultText(EResult eResult) const
{
    const QString strEnd = m_bReplyClosed ? QStringLiteral("then the connection was closed")
                                          : QStringLiteral("then nothing within %1 ms").arg(m_nReplyWaitMs);
    switch (eResult)
    {
    case CSender::Ok:
        return QStringLiteral("ok");
    case CSender::NoReceiver:
        return QStringLiteral("no receiver on the window's socket within 5 s");
    case CSender::WriteFailed:
        return QStringLiteral("the frame could not be written");
    case CSender::NoReply:
        return m_bReplyClosed ? QStringLiteral("no reply: the connection was closed")
                              : QStringLiteral("no reply within %1 ms").arg(m_nReplyWaitMs);
    case CSender::ShortReply:
        return QStringLiteral("a short reply: %1 of %2 bytes, %3")
            .arg(m_nReplyBytes)
            .arg(nReplySize)
            .arg(strEnd);
    case CSender::BadReply:
        return QStringLiteral("the reply does not start with MLCR");
    }
    return {};
}
} // namespace ml::kit
