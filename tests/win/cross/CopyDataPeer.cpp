// The other process of the copy-data tests: a sender, or a receiver that misbehaves on purpose.

#include "CopyDataCore_win.h"
#include "WinTestShared.h"

#include <chrono>
#include <string>

using namespace ml::platform;
using namespace wintest;

namespace
{
// Both globals are set by RunReceiver before the window exists, because ReceiverProc has no other
// way to reach the arguments.
std::wstring g_strMode;
HWND g_hRunner = nullptr;

// Sends one named payload and turns the outcome into the exit code: the receiver's own result when
// it was delivered in no less than the minimum time, otherwise one of the kExit codes.
int RunSend(const std::vector<std::wstring>& vecArgs)
{
    const HWND hTarget = reinterpret_cast<HWND>(ParseHandle(vecArgs[2]));
    const CPayload* pPayload = FindPayload(ml::platform::WideToUtf8(vecArgs[3]));
    const int nTimeoutMs = std::stoi(vecArgs[4]);
    const int nMinElapsedMs = std::stoi(vecArgs[5]);
    if (pPayload == nullptr)
    {
        return kExitBadArguments;
    }
    const auto tStart = std::chrono::steady_clock::now();
    std::optional<std::int64_t> nResult;
    // Payloads without junk take the library's sending path. Those with junk need a cbData smaller
    // than the buffer, so they are sent by hand.
    if (pPayload->strJunk.empty())
    {
        CCopyDataMessage message;
        message.hSender = kTestSender;
        message.nDwData = kTestDwData;
        message.vecBytes = ToBytes(pPayload->strBytes);
        nResult = SendCopyData(reinterpret_cast<NativeWindowHandle>(hTarget), message, kConnectTimeoutMs,
                               nTimeoutMs);
    }
    else
    {
        // Bytes past cbData that the receiver must not read, and no terminating zero.
        std::vector<char> vecBuffer = ToBytes(pPayload->strBytes + pPayload->strJunk);
        COPYDATASTRUCT cds{};
        cds.dwData = kTestDwData;
        // Counts strBytes only: 5 bytes with 3 of junk make a buffer of 8 and a cbData of 5.
        cds.cbData = static_cast<DWORD>(pPayload->strBytes.size());
        cds.lpData = vecBuffer.data();
        DWORD_PTR nRaw = 0;
        // Zero means failure or timeout and leaves nResult empty, which ends as kExitNotDelivered.
        // SMTO_ABORTIFHUNG gives up early on a receiver that looks hung.
        if (SendMessageTimeoutW(hTarget, WM_COPYDATA, kTestSender, reinterpret_cast<LPARAM>(&cds),
                                SMTO_ABORTIFHUNG | SMTO_BLOCK, static_cast<UINT>(nTimeoutMs), &nRaw) != 0)
        {
            nResult = static_cast<std::int64_t>(nRaw);
        }
    }
    const auto nElapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart)
            .count();
    if (!nResult)
    {
        return kExitNotDelivered;
    }
    // Tests that the receiver really held the sender up: with a minimum of 200, a result after 50
    // ms is kExitTooFast.
    if (nElapsedMs < nMinElapsedMs)
    {
        return kExitTooFast;
    }
    return static_cast<int>(*nResult);
}

// Decodes each WM_COPYDATA first and then acts by mode. The sender stays blocked until this
// returns, so hanging or exiting inside the handler is what it gets to feel.
LRESULT CALLBACK ReceiverProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    if (nMessage == WM_COPYDATA)
    {
        const MSG msg{hWnd, nMessage, wParam, lParam, 0, {}};
        CCopyDataMessage message;
        const bool bDecoded = DecodeCopyDataMsg(&msg, message);
        if (g_strMode == L"hang-sleep")
        {
            // The thread stops pumping for good, so only the end of the process, at the latest
            // through Watchdog, gets it out of here.
            Sleep(INFINITE);
        }
        else if (g_strMode == L"hang-pump")
        {
            // Keeps pumping, so the window never looks hung, but never returns.
            MSG nested;
            // WM_CLOSE still works in here: it destroys the window, WM_DESTROY posts the quit
            // message, GetMessageW returns 0 and the process exits without the handler ever
            // returning.
            while (GetMessageW(&nested, nullptr, 0, 0) > 0)
            {
                DispatchMessageW(&nested);
            }
            ExitProcess(0);
        }
        else if (g_strMode == L"die")
        {
            // The process goes while the sender is still waiting for its result.
            ExitProcess(7);
        }
        else if (g_strMode == L"echo" && bDecoded)
        {
            // The bytes are moved out, so only bDecoded may be used after this.
            PostCopyData(reinterpret_cast<NativeWindowHandle>(g_hRunner), std::move(message.vecBytes));
        }
        // This value travels back to the sender as its result: 1 for a decoded message, 0 for a
        // refused one.
        return bDecoded ? 1 : 0;
    }
    if (nMessage == WM_CLOSE)
    {
        DestroyWindow(hWnd);
        return 0;
    }
    if (nMessage == WM_DESTROY)
    {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hWnd, nMessage, wParam, lParam);
}

int RunReceiver(const std::vector<std::wstring>& vecArgs)
{
    g_strMode = vecArgs[1];
    g_hRunner = reinterpret_cast<HWND>(ParseHandle(vecArgs[2]));
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ReceiverProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MlCopyDataPeer";
    RegisterClassW(&wc);
    // A message-only window is never shown and gets no broadcasts, but it can still be sent
    // WM_COPYDATA by handle.
    const HWND hWnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      wc.hInstance, nullptr);
    if (hWnd == nullptr)
    {
        return 3;
    }
    // Posted only once the window exists, so the runner can use the handle in wParam at once.
    // Messages sent before the loop starts wait until it pumps.
    PostMessageW(g_hRunner, kPeerReadyMessage, reinterpret_cast<WPARAM>(hWnd), 0);
    MSG msg;
    // Comparing with > 0 ends the loop on WM_QUIT (0) and also on an error (-1).
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
    {
        DispatchMessageW(&msg);
    }
    return 0;
}

// Replaces an existing file; a partial write counts as failure.
bool WriteUtf8File(const std::wstring& strPath, const std::string& strText)
{
    const HANDLE hFile = CreateFileW(strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    DWORD nWritten = 0;
    const bool bOk =
        WriteFile(hFile, strText.data(), static_cast<DWORD>(strText.size()), &nWritten, nullptr) &&
        nWritten == strText.size();
    CloseHandle(hFile);
    return bOk;
}

// Writes the executable folder as seen here and as seen from inside a DLL of another folder.
int RunExeFolder(const std::vector<std::wstring>& vecArgs)
{
    const HMODULE hProbe = LoadLibraryW(vecArgs[2].c_str());
    if (hProbe == nullptr)
    {
        return 4;
    }
    using ProbeFunction = int (*)(char*, int);
    // The step through void* avoids a direct cast between unrelated function pointer types.
    const auto pfnProbe = reinterpret_cast<ProbeFunction>(
        reinterpret_cast<void*>(GetProcAddress(hProbe, "ProbeExecutableFolder")));
    if (pfnProbe == nullptr)
    {
        return 5;
    }
    std::string strFromDll(65536, '\0');
    const int nLength = pfnProbe(strFromDll.data(), static_cast<int>(strFromDll.size()));
    // A negative length becomes 0, so the second line of the file is then empty rather than 65536
    // zero bytes.
    strFromDll.resize(static_cast<std::size_t>(nLength < 0 ? 0 : nLength));
    return WriteUtf8File(vecArgs[3], ExecutableFolder() + "\n" + strFromDll + "\n") ? 0 : 6;
}

// Runs on its own thread, so it ends the process after 90 seconds even while the main thread is
// stuck in a hanging mode.
DWORD WINAPI Watchdog(LPVOID)
{
    // A peer that the runner lost never outlives the test run by much.
    Sleep(90000);
    ExitProcess(98);
}
} // namespace

int main()
{
    const std::vector<std::wstring> vecArgs = CommandLineArguments();
    // Started before the mode is chosen, so it covers all of them. Closing the handle does not
    // stop the thread.
    CloseHandle(CreateThread(nullptr, 0, &Watchdog, nullptr, 0, nullptr));
    // The size is tested before any element is read; "send" takes four more arguments: target,
    // payload name, timeout and minimum time.
    if (vecArgs.size() == 6 && vecArgs[1] == L"send")
    {
        return RunSend(vecArgs);
    }
    if (vecArgs.size() == 3 && (vecArgs[1] == L"hang-sleep" || vecArgs[1] == L"hang-pump" ||
                                vecArgs[1] == L"die" || vecArgs[1] == L"echo"))
    {
        return RunReceiver(vecArgs);
    }
    if (vecArgs.size() == 4 && vecArgs[1] == L"exefolder")
    {
        return RunExeFolder(vecArgs);
    }
    return static_cast<int>(kExitBadArguments);
}
