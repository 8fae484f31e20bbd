#pragma once

// The Windows pieces of the copy-data core that the Qt glue and the Wine tests reach
// beyond the portable header.

#include "CopyDataCore.h"

#include <cstddef>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601 // ChangeWindowMessageFilterEx
#endif
#include <windows.h>

namespace ml::platform
{
// PostCopyData drops messages beyond this many workers still waiting.
constexpr int kMaxPendingCopyDataWorkers = 64;

// Starts a detached worker that owns its copy of the bytes and sends them with dwData 0 and
// no sender. False (the message dropped) when no worker could be started or too many are
// still waiting on unresponsive windows. Unordered: the dialog uses QueueCopyData.
bool PostCopyData(NativeWindowHandle hTarget, std::vector<char> vecBytes);

// Number of workers of PostCopyData still running.
int PendingCopyDataWorkers();

// Copies exactly cbData bytes and dwData out of a COPYDATASTRUCT; the sender is left as is.
// False for a null structure, data missing behind a non-zero size, or a size above the limit.
bool DecodeCopyDataStruct(const void* pCds, CCopyDataMessage& message);

// The same for a whole MSG (what Qt hands nativeEvent): false unless it is WM_COPYDATA;
// wParam becomes the sender.
bool DecodeCopyDataMsg(const void* pMsg, CCopyDataMessage& message);

// Lets WM_COPYDATA from processes of lower integrity reach this one window.
bool AllowCopyDataForWindow(NativeWindowHandle hWindow);

// PostCopyData with its own bound on the wait for the receiver.
bool PostCopyDataWithTimeout(NativeWindowHandle hTarget, std::vector<char> vecBytes, int nTimeoutMs);

// ExecutableFolder starting from a buffer of nStartChars wide characters.
std::string ExecutableFolderWithBuffer(std::size_t nStartChars);

// The text before the last backslash (the whole text when there is none), as UTF-8.
std::string FolderOfPath(const std::wstring& strPath);

std::string WideToUtf8(const std::wstring& str);

// The GUID's 16 bytes in the order of its standard textual form.
void GuidToBytes(const GUID& guid, unsigned char aBytes[16]);
} // namespace ml::platform
