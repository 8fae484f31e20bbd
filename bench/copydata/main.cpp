// Copy-data round trips through the real receiver (handler on the GUI thread, reply after
// it) against raw AF_UNIX transfers of the same bytes between two threads, measured in the
// same run. Prints microseconds per message and the ratios; the goal is at most 2x raw.

#include "platform/CopyData.h"
#include "platform/CopyDataFrame.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

using namespace ml::platform;

namespace
{
using CClock = std::chrono::steady_clock;

class CBenchWindow final : public QWidget
{
public:
    std::size_t m_nBytesSeen = 0;

protected:
    bool nativeEvent(const QByteArray& eventType, void* pMessage, ml::NativeEventResult* pResult) override
    {
        // As the dialog does: take a copy of the message, then handle it.
        CCopyDataMessage message;
        if (!ReadCopyDataEvent(eventType, pMessage, message))
            return QWidget::nativeEvent(eventType, pMessage, pResult);
        return Receive(message);
    }

public:
    bool Receive(const CCopyDataMessage& message)
    {
        m_nBytesSeen += message.vecBytes.size();
        return true;
    }
};

// A stream socket may accept only part of the data, so this loops, moving pData on by what was
// taken. It returns false as soon as a send fails; with nBytes 0 it returns true without a system
// call.
bool WriteAll(int nFd, const char* pData, std::size_t nBytes)
{
    while (nBytes > 0)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the whole benchmark.
        const ssize_t nSent = ::send(nFd, pData, nBytes, MSG_NOSIGNAL);
        if (nSent <= 0)
            return false;
        pData += nSent;
        nBytes -= static_cast<std::size_t>(nSent);
    }
    return true;
}

// Counterpart of WriteAll: one message may arrive in several pieces, so it reads until nBytes are
// in. On false, pData may already hold part of the data.
bool ReadAll(int nFd, char* pData, std::size_t nBytes)
{
    while (nBytes > 0)
    {
        const ssize_t nRead = ::recv(nFd, pData, nBytes, 0);
        // Zero means the peer closed the connection, which before nBytes have arrived is as much a
        // failure as an error.
        if (nRead <= 0)
            return false;
        pData += nRead;
        nBytes -= static_cast<std::size_t>(nRead);
    }
    return true;
}

// The floor: a blocking server thread that reads each request whole into a buffer sized
// from its header and answers, over one connection or a new one per message.
double RawMicroseconds(std::size_t nBytes, int nCount, bool bConnectEach)
{
    QTemporaryDir tempDir;
    const std::string strPath = tempDir.filePath("raw.sock").toStdString();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, strPath.c_str(), sizeof(address.sun_path) - 1);
    // Bound and listening before the server thread starts and the client connects; a connect made
    // earlier would be refused.
    const int nListen = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::bind(nListen, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::listen(nListen, 64);

    // Captures the locals by reference, which holds because the thread is joined before the
    // function returns.
    std::thread server([&] {
        std::vector<char> vecBody;
        int nPeer = -1;
        for (int i = 0; i < nCount; ++i)
        {
            // Accepts for the first message, and again after each close when bConnectEach is set;
            // otherwise the same peer serves all nCount messages.
            if (nPeer < 0)
                nPeer = ::accept(nListen, nullptr, nullptr);
            unsigned char aHeader[kRequestHeaderBytes];
            CCopyDataHeader header;
            if (!ReadAll(nPeer, reinterpret_cast<char*>(aHeader), sizeof(aHeader)) ||
                !DecodeRequestHeader(aHeader, header))
                break;
            // Every request here has the same size, so only the first resize allocates and later
            // messages reuse the memory.
            vecBody.resize(header.nCbData);
            ReadAll(nPeer, vecBody.data(), vecBody.size());
            unsigned char aReply[kReplyBytes];
            EncodeReply(1, aReply);
            WriteAll(nPeer, reinterpret_cast<const char*>(aReply), sizeof(aReply));
            if (bConnectEach)
            {
                ::close(nPeer);
                nPeer = -1;
            }
        }
        // With one connection the peer is still open after the loop; with bConnectEach it is
        // already closed and set to -1.
        if (nPeer >= 0)
            ::close(nPeer);
    });

    // Header and body share one buffer, so a request goes out in one WriteAll rather than two.
    std::vector<char> vecRequest(kRequestHeaderBytes + nBytes, 'x');
    EncodeRequestHeader({0, 0, static_cast<std::uint32_t>(nBytes)},
                        reinterpret_cast<unsigned char*>(vecRequest.data()));
    // Building the request and starting the thread stay outside the measured time; connecting is
    // inside it.
    const auto tpStart = CClock::now();
    int nClient = -1;
    for (int i = 0; i < nCount; ++i)
    {
        if (nClient < 0)
        {
            nClient = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ::connect(nClient, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        }
        char aReply[kReplyBytes];
        WriteAll(nClient, vecRequest.data(), vecRequest.size());
        // Waiting for the reply before the next request keeps one message in flight, so the figure
        // is a round trip and not throughput.
        ReadAll(nClient, aReply, sizeof(aReply));
        if (bConnectEach)
        {
            ::close(nClient);
            nClient = -1;
        }
    }
    const auto tpEnd = CClock::now();
    if (nClient >= 0)
        ::close(nClient);
    server.join();
    ::close(nListen);
    // Mean per message: 4000 messages in 40 ms give 10 us.
    return std::chrono::duration<double, std::micro>(tpEnd - tpStart).count() / nCount;
}

// Runs the client on a worker while the GUI thread serves the receiver.
double ThroughReceiver(const std::function<void()>& fnClient, int nCount)
{
    // Written by the worker and read only after join, which makes the value visible here without a
    // lock.
    double nMicroseconds = 0;
    std::thread client([&] {
        const auto tpStart = CClock::now();
        fnClient();
        nMicroseconds = std::chrono::duration<double, std::micro>(CClock::now() - tpStart).count() / nCount;
        // Posted to the thread of qApp, since exit must act on the loop that runs there. If the
        // client finishes before exec starts, the call waits in the queue and still ends the loop.
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); });
    });
    QApplication::exec();
    client.join();
    return nMicroseconds;
}

double SendCopyDataMicroseconds(NativeWindowHandle hWindow, std::size_t nBytes, int nCount,
                                bool& bAllDelivered)
{
    CCopyDataMessage message;
    message.vecBytes.assign(nBytes, 'x');
    bAllDelivered = true;
    return ThroughReceiver(
        [&] {
            // SendCopyData stands left of the &&, so every message is sent even after a failure;
            // the other way round, the rest would be skipped and the time come out too short. An
            // empty result or any value but 1 counts as not delivered.
            for (int i = 0; i < nCount; ++i)
                bAllDelivered =
                    SendCopyData(hWindow, message) == std::optional<std::int64_t>(1) && bAllDelivered;
        },
        nCount);
}

// The receiver alone: one connection carries every request.
double PersistentMicroseconds(NativeWindowHandle hWindow, std::size_t nBytes, int nCount)
{
    const std::string strPath = CopyDataSocketPath(hWindow, false);
    return ThroughReceiver(
        [&] {
            // Connecting and building the request run inside the timed client, so their cost is
            // spread over nCount messages.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, strPath.c_str(), sizeof(address.sun_path) - 1);
            const int nFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
            std::vector<char> vecRequest(kRequestHeaderBytes + nBytes, 'x');
            EncodeRequestHeader({0, 0, static_cast<std::uint32_t>(nBytes)},
                                reinterpret_cast<unsigned char*>(vecRequest.data()));
            for (int i = 0; i < nCount; ++i)
            {
                char aReply[kReplyBytes];
                WriteAll(nFd, vecRequest.data(), vecRequest.size());
                ReadAll(nFd, aReply, sizeof(aReply));
            }
            ::close(nFd);
        },
        nCount);
}

void Report(const char* pszWhat, double nMeasured, double nBaseline)
{
    std::printf("  %-44s %10.1f us   ratio %.2f\n", pszWhat, nMeasured, nMeasured / nBaseline);
}
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtimeDir;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    QApplication app(argc, argv);
    CBenchWindow window;
    if (!AllowCopyData(&window, [&window](CCopyDataMessage& message) { return window.Receive(message); }))
    {
        std::fprintf(stderr, "no receiver\n");
        return 1;
    }
    const auto hWindow = static_cast<NativeWindowHandle>(window.winId());

    // Rounds interleave the cases, so that load from elsewhere falls on all of them; each
    // case keeps its best round.
    const int nRounds = 7;
    const int nSmallCount = 4000;
    const int nLargeCount = 8;
    const std::size_t nSmall = 100;
    const std::size_t nLarge = 20 * 1000 * 1000;
    bool bSmallDelivered = true;
    bool bLargeDelivered = true;
    bool bDelivered = false;
    SendCopyDataMicroseconds(hWindow, nSmall, 500, bDelivered); // warm-up

    const double nNone = 1e300;
    double nRawSmall = nNone, nRawSmallConnect = nNone, nSmallMeasured = nNone, nSmallPersistent = nNone;
    double nRawLarge = nNone, nLargeMeasured = nNone;
    for (int nRound = 0; nRound < nRounds; ++nRound)
    {
        nRawSmall = std::min(nRawSmall, RawMicroseconds(nSmall, nSmallCount, false));
        nRawSmallConnect = std::min(nRawSmallConnect, RawMicroseconds(nSmall, nSmallCount, true));
        nSmallMeasured =
            std::min(nSmallMeasured, SendCopyDataMicroseconds(hWindow, nSmall, nSmallCount, bDelivered));
        bSmallDelivered = bSmallDelivered && bDelivered;
        nSmallPersistent = std::min(nSmallPersistent, PersistentMicroseconds(hWindow, nSmall, nSmallCount));
        nRawLarge = std::min(nRawLarge, RawMicroseconds(nLarge, nLargeCount, true));
        nLargeMeasured =
            std::min(nLargeMeasured, SendCopyDataMicroseconds(hWindow, nLarge, nLargeCount, bDelivered));
        bLargeDelivered = bLargeDelivered && bDelivered;
    }

    std::printf("copy-data, 100-byte message (best of %d rounds of %d)\n", nRounds, nSmallCount);
    std::printf("  %-44s %10.1f us\n", "raw ping-pong, one connection", nRawSmall);
    std::printf("  %-44s %10.1f us\n", "raw ping-pong, connection per message", nRawSmallConnect);
    Report("SendCopyData vs raw with connect", nSmallMeasured, nRawSmallConnect);
    Report("SendCopyData vs raw one connection", nSmallMeasured, nRawSmall);
    Report("receiver, one connection vs raw", nSmallPersistent, nRawSmall);
    std::printf("copy-data, 20 MB message (best of %d rounds of %d)\n", nRounds, nLargeCount);
    std::printf("  %-44s %10.1f us\n", "raw transfer and reply", nRawLarge);
    Report("SendCopyData vs raw", nLargeMeasured, nRawLarge);
    if (!bSmallDelivered || !bLargeDelivered)
    {
        std::fprintf(stderr, "some messages were not delivered\n");
        return 1;
    }
    return 0;
}
