#pragma once

// The Qt-free core of copy-data messaging by window handle. Linux: Unix-domain stream
// sockets named after the display and window id (docs/protocol.md). Windows: WM_COPYDATA.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ml::platform
{
// HWND on Windows, the X11 window id on Linux.
using NativeWindowHandle = std::uintptr_t;

constexpr std::uint32_t kMaxCopyDataBytes = 256u * 1024u * 1024u;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kReplyTimeoutMs = 60000;

struct CCopyDataMessage
{
    NativeWindowHandle hSender = 0; // wParam; 0 when not named
    std::uint64_t nDwData = 0;
    std::vector<char> vecBytes;
};

// Delivers one message to the window on a connection of its own and waits for the receiver's
// result (1 handled, 0 not). Empty when it could not be delivered within the waits. Blocking:
// call it on a worker thread. Ordered, kept sending is a link's CCopyDataSender (CopyDataSender.h).
std::optional<std::int64_t> SendCopyData(NativeWindowHandle hTarget, const CCopyDataMessage& message,
                                         int nConnectTimeoutMs = kConnectTimeoutMs,
                                         int nReplyTimeoutMs = kReplyTimeoutMs);

// The folder of the host process's executable, without a trailing separator.
std::string ExecutableFolder();

// A new GUID in the 16 bytes of its standard textual order; false when the platform source failed.
bool NewGuidBytes(unsigned char aBytes[16]);
} // namespace ml::platform
