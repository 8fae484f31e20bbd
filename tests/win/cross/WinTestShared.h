#pragma once

// What the test runner and its peer process agree on.

#include "CopyDataCore_win.h"

#include <string>
#include <vector>

namespace wintest
{
// A receiver peer posts its window handle to the runner's window with this message.
constexpr UINT kPeerReadyMessage = WM_APP + 1;
constexpr ml::platform::NativeWindowHandle kTestSender = 0xABC;
constexpr std::uint64_t kTestDwData = 0x55AA;
// Peer exit codes beside the receiver's result.
constexpr DWORD kExitNotDelivered = 999999;
constexpr DWORD kExitTooFast = 999998;
constexpr DWORD kExitBadArguments = 999997;

struct CPayload
{
    const char* szName;
    std::string strBytes; // what the receiver must decode
    std::string strJunk;  // sent after the counted bytes, no zero byte between
};

const std::vector<CPayload>& Payloads();
const CPayload* FindPayload(const std::string& strName);

std::vector<char> ToBytes(const std::string& str);
std::wstring Utf8ToWide(const std::string& str);
std::wstring HandleText(ml::platform::NativeWindowHandle hWindow);
ml::platform::NativeWindowHandle ParseHandle(const std::wstring& strText);

// Argument list of this process as wide texts.
std::vector<std::wstring> CommandLineArguments();
} // namespace wintest
