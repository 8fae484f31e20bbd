// The copy-data receiver over a real socket: the input is a stream of request frames, written in
// pieces whose sizes the input chooses, so every frame boundary and every split inside a header
// or a body is met. What the window's handler sees and what the peer gets back are checked
// against an independent reading of the stream.

#include "FuzzSupport.h"
#include "platform/CopyData.h"
#include "platform/CopyDataFrame.h"
#include "platform/QtCompat.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QWidget>

namespace
{
using ml::platform::CCopyDataMessage;

// Records every message; handles those with an odd dwData, so the replies tell them apart.
class CRecordingWindow final : public QWidget
{
public:
    // Messages in order of arrival; the checks compare them by index with the expected frames. The
    // window outlives each input, so the list must be cleared before the next connection.
    std::vector<CCopyDataMessage> m_vecSeen;

protected:
    // Takes copy-data messages that come as native events and passes them to the same Receive as
    // the socket handler; other events go on to QWidget.
    bool nativeEvent(const QByteArray& eventType, void* pMessage, ml::NativeEventResult* pResult) override
    {
        CCopyDataMessage message;
        if (!ml::platform::ReadCopyDataEvent(eventType, pMessage, message))
        {
            return QWidget::nativeEvent(eventType, pMessage, pResult);
        }
        return Receive(message);
    }

public:
    bool Receive(CCopyDataMessage& message)
    {
        // The low bit decides the result: 3 is handled and replied to with 1, 4 is refused and
        // replied to with 0. It is read before the message is moved into the list.
        const bool bHandled = (message.nDwData & 1) != 0;
        m_vecSeen.push_back(std::move(message));
        return bHandled;
    }
};

// Builds the window and its receiver on the first call and returns the same one afterwards. It is
// never deleted, so the pointer held by the handler stays valid for the whole run.
CRecordingWindow* Window()
{
    static CRecordingWindow* s_pWindow = [] {
        // A QWidget can't be constructed before the application object exists.
        mlfuzz::EnsureApplication();
        auto* pWindow = new CRecordingWindow();
        mlfuzz::Check(
            ml::platform::AllowCopyData(
                pWindow, [pWindow](CCopyDataMessage& message) { return pWindow->Receive(message); }),
            "the receiver listens");
        return pWindow;
    }();
    return s_pWindow;
}

// The frames a correct receiver delivers: whole frames up to the first bad one or the end.
std::vector<CCopyDataMessage> ExpectedFrames(const QByteArray& stream)
{
    std::vector<CCopyDataMessage> vecFrames;
    std::size_t nPos = 0;
    const auto* pBytes = reinterpret_cast<const unsigned char*>(stream.constData());
    const std::size_t nSize = static_cast<std::size_t>(stream.size());
    // nPos never passes nSize, because a body is checked against the remaining bytes before it is
    // skipped, so the unsigned subtraction can't wrap. A tail shorter than a header yields no
    // frame.
    while (nSize - nPos >= ml::platform::kRequestHeaderBytes)
    {
        ml::platform::CCopyDataHeader header;
        // A refused header or an oversized body length ends the reading for good: without a
        // trusted length there is no way to find where the next frame starts.
        if (!ml::platform::DecodeRequestHeader(pBytes + nPos, header) ||
            header.nCbData > ml::platform::kMaxCopyDataBytes)
        {
            break;
        }
        // The decoder and the encoder agree on every header they accept.
        unsigned char aAgain[ml::platform::kRequestHeaderBytes];
        ml::platform::EncodeRequestHeader(header, aAgain);
        mlfuzz::Check(std::memcmp(aAgain, pBytes + nPos, sizeof(aAgain)) == 0, "header encodes back");
        nPos += ml::platform::kRequestHeaderBytes;
        // The header is whole but the body is cut off by the end of the stream, so the frame
        // doesn't count. A body of zero bytes passes and gives an empty message.
        if (nSize - nPos < header.nCbData)
        {
            break;
        }
        CCopyDataMessage message;
        message.hSender = header.hSender;
        message.nDwData = header.nDwData;
        message.vecBytes.assign(stream.constData() + nPos, stream.constData() + nPos + header.nCbData);
        nPos += header.nCbData;
        vecFrames.push_back(std::move(message));
    }
    return vecFrames;
}

// Opens a client socket to the window's receiver; the caller closes it. It is non-blocking because
// the receiver runs on this same thread, and a blocking call would keep it from ever being served.
int Connect()
{
    const std::string strPath = ml::platform::CopyDataSocketPath(
        static_cast<ml::platform::NativeWindowHandle>(Window()->winId()), false);
    const int nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra byte copies the path's terminating zero.
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    mlfuzz::Check(::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0,
                  "connect to the receiver");
    return nFd;
}

// Runs the receiver until it has taken everything written so far; collects replies meanwhile.
void Drain(int nFd, std::string& strReplies, bool& bEof)
{
    const QDeadlineTimer deadline(10000);
    for (;;)
    {
        // The receiver reads and replies only while events are processed here.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        char aBuffer[4096];
        for (;;)
        {
            const ssize_t nRead = ::recv(nFd, aBuffer, sizeof(aBuffer), MSG_DONTWAIT);
            if (nRead > 0)
            {
                strReplies.append(aBuffer, static_cast<std::size_t>(nRead));
                continue;
            }
            // Zero means the receiver closed its end; an error other than "nothing yet" or an
            // interruption counts as closed too.
            if (nRead == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            {
                bEof = true;
            }
            break;
        }
        // On a Unix socket SIOCOUTQ tells how much sent data the peer has not read yet; zero means
        // the receiver has taken it all, though its replies may still be on their way.
        int nUnread = 0;
        if (bEof || (::ioctl(nFd, SIOCOUTQ, &nUnread) == 0 && nUnread == 0))
        {
            return;
        }
        mlfuzz::Check(!deadline.hasExpired(), "the receiver takes what was written");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    CRecordingWindow* pWindow = Window();
    mlfuzz::CInput input(pData, nSize);
    std::deque<std::size_t> deqPieces;
    const int nPieces = input.Byte() % 16;
    for (int i = 0; i < nPieces; ++i)
    {
        // A size byte of 0 gives a piece of 1 and 255 gives 256, so no piece is empty.
        deqPieces.push_back(std::size_t(input.Byte()) + 1);
    }
    const QByteArray stream = input.Rest();
    const std::vector<CCopyDataMessage> vecExpected = ExpectedFrames(stream);

    pWindow->m_vecSeen.clear();
    const int nFd = Connect();
    std::string strReplies;
    bool bEof = false;
    std::size_t nPos = 0;
    while (nPos < static_cast<std::size_t>(stream.size()) && !bEof)
    {
        // Once the chosen sizes run out, the rest goes as one piece: 300 bytes with sizes 10 and
        // 256 are cut into 10, 256 and 34.
        std::size_t nPiece = static_cast<std::size_t>(stream.size()) - nPos;
        if (!deqPieces.empty())
        {
            nPiece = std::min(nPiece, deqPieces.front());
            deqPieces.pop_front();
        }
        while (nPiece > 0 && !bEof)
        {
            // MSG_NOSIGNAL turns a write to a closed receiver into an error instead of a SIGPIPE
            // that would end the process. A full buffer just leads to a drain and another try.
            const ssize_t nSent = ::send(nFd, stream.constData() + nPos, nPiece, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (nSent > 0)
            {
                nPos += static_cast<std::size_t>(nSent);
                nPiece -= static_cast<std::size_t>(nSent);
            }
            else if (nSent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            {
                bEof = true; // closed by the receiver after a bad frame
            }
            Drain(nFd, strReplies, bEof);
        }
    }
    ::shutdown(nFd, SHUT_WR);
    // With the sending side shut, the receiver sees the end of the stream while late replies can
    // still be read; its closing ends the loop.
    while (!bEof)
    {
        Drain(nFd, strReplies, bEof);
    }
    ::close(nFd);

    // The counts must match first, as the loop below indexes both lists.
    mlfuzz::Check(pWindow->m_vecSeen.size() == vecExpected.size(),
                  "every whole frame and nothing else is delivered");
    for (std::size_t i = 0; i < vecExpected.size(); ++i)
    {
        const CCopyDataMessage& seen = pWindow->m_vecSeen[i];
        mlfuzz::Check(seen.hSender == vecExpected[i].hSender && seen.nDwData == vecExpected[i].nDwData &&
                          seen.vecBytes == vecExpected[i].vecBytes,
                      "a frame arrives as it was sent");
    }
    mlfuzz::Check(strReplies.size() == vecExpected.size() * ml::platform::kReplyBytes, "one reply per frame");
    for (std::size_t i = 0; i < vecExpected.size(); ++i)
    {
        // Starts at a value that neither expected result, 0 or 1, can equal.
        std::int64_t nResult = -1;
        mlfuzz::Check(ml::platform::DecodeReply(reinterpret_cast<const unsigned char*>(strReplies.data()) +
                                                    i * ml::platform::kReplyBytes,
                                                nResult),
                      "a reply decodes");
        mlfuzz::Check(nResult == static_cast<std::int64_t>(vecExpected[i].nDwData & 1),
                      "the reply carries the result");
    }
    return 0;
}
