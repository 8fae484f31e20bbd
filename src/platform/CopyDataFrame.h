#pragma once

// Internal to the Linux copy-data transport (docs/protocol.md, section 2): frame layout,
// socket naming and the socket folder rules, shared by sender, receiver and tests.

#include "CopyDataCore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ml::platform
{
constexpr std::size_t kRequestHeaderBytes = 24; // "MLCD", u64 sender, u64 dwData, u32 cbData
constexpr std::size_t kReplyBytes = 12;         // "MLCR", i64 result

// What the receivers of this process allow their peers; changed by tests only.
struct CReceiverLimits
{
    int nMaxConnections = 64; // per window; at the cap the longest-idle connection is closed
    int nIdleCloseMs = 60000; // a connection without a frame for this long is closed
    int nStallMs = 3000;      // no progress within a frame, or before a reply is taken
    std::size_t nMaxInboundBytes = std::size_t(512) * 1024 * 1024; // frames being read, together
    std::size_t nFloorBytesPerMs = 4 * 1024; // a frame's deadline grows by its size at this rate
};
// GUI thread only.
void SetCopyDataReceiverLimits(const CReceiverLimits& limits);
CReceiverLimits CopyDataReceiverLimits();
// The bytes the receivers of this process hold for frames being read.
std::size_t CopyDataInboundBytes();

// True when nPid is nRoot, or with bDescendants a process below it, or this process.
bool IsPeerProcess(std::int64_t nPid, std::int64_t nRoot, bool bDescendants);

struct CCopyDataHeader
{
    NativeWindowHandle hSender = 0;
    std::uint64_t nDwData = 0;
    std::uint32_t nCbData = 0;
};

void EncodeRequestHeader(const CCopyDataHeader& header, unsigned char* pOut);
// False on a bad magic; the size is not judged here.
bool DecodeRequestHeader(const unsigned char* pIn, CCopyDataHeader& header);
void EncodeReply(std::int64_t nResult, unsigned char* pOut);
bool DecodeReply(const unsigned char* pIn, std::int64_t& nResult);

// The display number of a DISPLAY value (":99.0" gives "99"); "none" without one.
std::string DisplayNumber(const char* pszDisplay);

// The private folder when one is in use, else $XDG_RUNTIME_DIR/materiallib when that is an
// absolute path, else /tmp/materiallib-<uid>; no trailing separator. Not checked.
std::string CopyDataFolder();

// A folder that this process uses instead of the environment's: the view is handed the
// dialog's private folder (--socket-dir). False, and nothing changed, when it is refused.
bool UseCopyDataFolder(const std::string& strFolder);
// The private folder in use; empty when the environment's folder is.
std::string PrivateCopyDataFolder();
// Where the shared fallback folder lives ("/tmp"); tests only. Forgets a private folder.
void SetCopyDataFallbackBase(const std::string& strBase);

// True when the folder is a real directory of this user without group or other permission
// bits; with bCreate a missing folder is made with mode 0700 first.
bool CheckCopyDataFolder(const std::string& strFolder, bool bCreate);

// The socket path of a window from the folder above and the display; empty when the folder is
// refused or the path does not fit a socket address. With bCreateFolder, a refused shared
// fallback folder (taken by another user) is replaced by a private one made with mkdtemp.
std::string CopyDataSocketPath(NativeWindowHandle hWindow, bool bCreateFolder);
// Removes the other socket files of this folder whose listener is gone (left by killed processes
// or a display that went away); the user's own sockets of this library only.
void RemoveStaleSockets(const std::string& strOwnPath);
} // namespace ml::platform
