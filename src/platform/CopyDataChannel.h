#pragma once

// One kept connection to a target window, used by that target's send worker only; another
// thread may only Interrupt its waits.

#include "CopyDataCore.h"
#include "CopyDataSender.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace ml::platform
{
class CCopyDataChannel
{
public:
    explicit CCopyDataChannel(NativeWindowHandle hTarget);
    ~CCopyDataChannel();
    CCopyDataChannel(const CCopyDataChannel&) = delete;
    CCopyDataChannel& operator=(const CCopyDataChannel&) = delete;

    // Delivers one message and waits for the receiver's result; nullopt when it could not be
    // delivered within the waits (the connection is closed then). A kept connection that the
    // receiver closed while idle is replaced once, so that no message is lost to it.
    // nWritten: bytes of the frame that TryWrite already put on the connection.
    std::optional<std::int64_t> Send(const CCopyDataMessage& message, int nConnectTimeoutMs,
                                     int nReplyTimeoutMs, std::size_t nWritten = 0);
    // Delivers a message of nBytes made by the stream (Prepare has run) as it is made; the
    // frame's head goes first, and a kept connection found closed on it is replaced as in Send.
    std::optional<std::int64_t> SendStream(NativeWindowHandle hSender, std::size_t nBytes,
                                           ICopyDataStream& stream, int nConnectTimeoutMs,
                                           int nReplyTimeoutMs);
    // Puts as much of a small frame as fits on the open connection without waiting; the bytes
    // written (0 when none, or when it is closed or large). Send then finishes it.
    std::size_t TryWrite(const CCopyDataMessage& message);
    // Puts a small frame whole on a connection of its own without waiting (for the connect, the
    // write or the reply) and closes it: the receiver still reads it. For a last message that
    // must not wait behind a hung one. False when it did not go at once (Windows: never goes).
    bool PostWithoutReply(const CCopyDataMessage& message) const;
    void Close();
    bool IsOpen() const;
    // Another window from now on; the kept connection goes.
    void Retarget(NativeWindowHandle hTarget)
    {
        Close();
        m_hTarget = hTarget;
    }
    // Any thread: the wait in progress, and every later one until ClearInterrupt, ends at once
    // as failed. Windows: SendMessageTimeoutW cannot be woken; its reply wait bounds it.
    void Interrupt();
    // The sending thread, before a message that must not see an earlier interruption.
    void ClearInterrupt();
    // The process the listener must be (0: any process of this user).
    // A change closes the connection, so the next send checks the new listener.
    void ExpectPeer(const std::pair<std::int64_t, bool>& peer)
    {
        if (peer.first != m_nPeerPid || peer.second != m_bPeerDescendants)
            Close();
        m_nPeerPid = peer.first;
        m_bPeerDescendants = peer.second;
    }

    // Tells a window apart from a later one that got the same handle (X11 reuses the ids of
    // windows that are gone): the socket file on Linux, the owning thread on Windows. 0 when
    // there is no such window.
    static std::uint64_t Identity(NativeWindowHandle hTarget);

private:
    NativeWindowHandle m_hTarget;
    std::intptr_t m_nHandle = -1;
    std::intptr_t m_nWakeHandle = -1; // Linux: an eventfd that Interrupt makes readable
    std::int64_t m_nPeerPid = 0;
    bool m_bPeerDescendants = false;
};
} // namespace ml::platform
