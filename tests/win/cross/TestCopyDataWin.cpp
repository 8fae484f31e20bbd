// The Windows copy-data core against real windows, processes, threads and DLLs under Wine.

#include "CopyDataCore_win.h"
#include "CopyDataSender.h"
#include "WinTest.h"
#include "WinTestShared.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <objbase.h>
#include <set>
#include <thread>

namespace
{
// 32 lower-case hex digits, the bytes in order: how the tests read a GUID's bytes.
std::string FormatGuid32(const unsigned char aBytes[16])
{
    // Indexed by half a byte, high half first, so the text reads in memory order: 0x4f becomes '4'
    // then 'f'.
    static const char kDigits[] = "0123456789abcdef";
    std::string strText;
    strText.reserve(32);
    for (int i = 0; i < 16; ++i)
    {
        strText.push_back(kDigits[aBytes[i] >> 4]);
        strText.push_back(kDigits[aBytes[i] & 0x0f]);
    }
    return strText;
}
} // namespace

using namespace ml::platform;
using namespace wintest;

namespace
{
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot disturb the limits the tests check.
// The result is cut to whole milliseconds.
long long MsSince(Clock::time_point tStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tStart).count();
}

// What the runner's receiver windows saw; windows of other threads write it too.
class CReceiverLog
{
public:
    // Has to run before the send it is meant for, since it drops what was logged so far. It also
    // forgets the peer's handle, so a test must have copied that handle out first, as the
    // CPeerReceiver tests do.
    void Reset(int nSleepMs, LRESULT nResult)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecMessages.clear();
        m_nSleepMs = nSleepMs;
        m_nResult = nResult;
        m_hPeer = nullptr;
    }
    void Add(CCopyDataMessage message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecMessages.push_back(std::move(message));
    }
    // Hands out a copy made under the lock, so a test can walk the list while a receiver on
    // another thread still adds to it.
    std::vector<CCopyDataMessage> Messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecMessages;
    }
    std::size_t Count() { return Messages().size(); }

    // The handler reads these three fields without taking the mutex, possibly on another thread
    // than the one that sets them, hence the atomics.
    std::atomic<int> m_nSleepMs{0};
    std::atomic<LRESULT> m_nResult{1};
    std::atomic<HWND> m_hPeer{nullptr};

private:
    std::mutex m_mutex;
    std::vector<CCopyDataMessage> m_vecMessages;
};

// Shared by every window of the runner class in this process. A message that arrives late from one
// test would be counted in the next, so the tests wait for their workers or receivers before they
// end.
CReceiverLog g_log;

// Runs on the thread that created the window. For WM_COPYDATA its return value travels back to the
// sender, which lets a test prove that the reply came from this very handler.
LRESULT CALLBACK RunnerProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    if (nMessage == WM_COPYDATA)
    {
        // Waits before reading, so a sender that freed its bytes early shows here.
        Sleep(static_cast<DWORD>(g_log.m_nSleepMs.load()));
        // The MSG as Qt hands it to nativeEvent.
        const MSG msg{hWnd, nMessage, wParam, lParam, 0, {}};
        // The bytes behind lParam belong to the sender and are valid only during this call, so the
        // message must own its copy before it goes into the log.
        CCopyDataMessage message;
        // A message that does not decode is answered with 0 and not logged, so a test sees it as a
        // missing entry.
        if (!DecodeCopyDataMsg(&msg, message))
        {
            return 0;
        }
        g_log.Add(std::move(message));
        return g_log.m_nResult.load();
    }
    // A peer process announces itself with this message and carries its window handle in wParam.
    // CPeer::StartReceiver waits for the field set here.
    if (nMessage == kPeerReadyMessage)
    {
        g_log.m_hPeer = reinterpret_cast<HWND>(wParam);
        return 0;
    }
    return DefWindowProcW(hWnd, nMessage, wParam, lParam);
}

const wchar_t* RunnerClass()
{
    // The static's initialiser runs once even when two threads create windows at the same time, so
    // the class is registered a single time. The returned name is a literal and outlives wc.
    static const wchar_t* s_szClass = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &RunnerProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"MlCopyDataRunner";
        RegisterClassW(&wc);
        return wc.lpszClassName;
    }();
    return s_szClass;
}

// Owns one window of the runner class. A window belongs to the thread that creates it, and
// DestroyWindow works only there, so an object must be built and destroyed on the same thread. Its
// messages arrive only while that thread pumps.
class CWindow
{
public:
    // A message-only window is a child of HWND_MESSAGE and is not reached by broadcasts. The other
    // kind is a top-level window that stays hidden, because WS_VISIBLE is not set. The handle is
    // null if creation fails, which callers check.
    explicit CWindow(bool bMessageOnly)
        : m_hWnd(CreateWindowExW(0, RunnerClass(), L"", bMessageOnly ? 0 : WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                 CW_USEDEFAULT, 200, 100, bMessageOnly ? HWND_MESSAGE : nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr))
    {
    }
    ~CWindow()
    {
        if (m_hWnd != nullptr)
        {
            DestroyWindow(m_hWnd);
        }
    }
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;
    HWND Handle() const { return m_hWnd; }
    NativeWindowHandle Native() const { return reinterpret_cast<NativeWindowHandle>(m_hWnd); }

private:
    HWND m_hWnd;
};

// Dispatches this thread's messages until fnDone holds or the time is up.
bool PumpUntil(const std::function<bool()>& fnDone, int nTimeoutMs)
{
    const auto tEnd = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;)
    {
        MSG msg;
        // Messages sent from other threads or processes, WM_COPYDATA among them, are delivered
        // inside PeekMessageW itself and never show up in msg. Without this call a sender would
        // wait for its whole timeout.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Tested after pumping and before the clock, so the condition is checked at least once
        // even with a timeout of 0, and a message handled in the last round still counts.
        if (fnDone())
        {
            return true;
        }
        if (Clock::now() >= tEnd)
        {
            return false;
        }
        // Wakes on input but sleeps 20 ms at most, because a condition such as an ended process or
        // a finished worker brings no message. MWMO_INPUTAVAILABLE also returns for input that is
        // already queued, so none is slept over.
        MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

// Works out the folder without the core's ExecutableFolder, so the tests can use it as the
// expected value. The result has no trailing backslash.
std::wstring ProgramFolder()
{
    std::wstring strPath(32768, L'\0');
    // The call returns the length without the terminating zero, so the resize cuts the unused rest
    // of the buffer.
    strPath.resize(GetModuleFileNameW(nullptr, strPath.data(), static_cast<DWORD>(strPath.size())));
    return strPath.substr(0, strPath.rfind(L'\\'));
}

std::wstring PeerProgram()
{
    return ProgramFolder() + L"\\CopyDataPeer.exe";
}

std::wstring ProbeLibrary()
{
    return ProgramFolder() + L"\\ExeFolderProbe.dll";
}

// A process of the peer program, ended when the test leaves it behind.
class CPeer
{
public:
    CPeer() = default;
    ~CPeer()
    {
        // The handles stay null until Start has succeeded, so a peer that was never started needs
        // no clean-up.
        if (m_pi.hProcess != nullptr)
        {
            if (WaitForSingleObject(m_pi.hProcess, 0) != WAIT_OBJECT_0)
            {
                TerminateProcess(m_pi.hProcess, 1);
                // TerminateProcess only begins the end of the process. The wait lets it finish, so
                // that its program file and its windows are really gone for the code that follows.
                WaitForSingleObject(m_pi.hProcess, 5000);
            }
            CloseHandle(m_pi.hProcess);
            CloseHandle(m_pi.hThread);
        }
    }
    CPeer(const CPeer&) = delete;
    CPeer& operator=(const CPeer&) = delete;

    bool Start(const std::wstring& strProgram, const std::wstring& strArguments)
    {
        // The program path is quoted because it may contain spaces. CreateProcessW may write into
        // the command line, so it gets a modifiable string and not a literal.
        std::wstring strCommand = L"\"" + strProgram + L"\" " + strArguments;
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        return CreateProcessW(strProgram.c_str(), strCommand.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &si, &m_pi) != FALSE;
    }

    // The exit code, pumping this thread's messages meanwhile.
    std::optional<DWORD> Wait(int nTimeoutMs)
    {
        // Pumping matters here: the peer may be inside a send to a window of this thread, and a
        // plain blocking wait would keep both sides stuck until a timeout.
        const bool bEnded =
            PumpUntil([this] { return WaitForSingleObject(m_pi.hProcess, 0) == WAIT_OBJECT_0; }, nTimeoutMs);
        DWORD nExit = 0;
        // No value means that the peer is still running when the time is up, or that its exit code
        // could not be read. The destructor then ends the process.
        if (!bEnded || !GetExitCodeProcess(m_pi.hProcess, &nExit))
        {
            return std::nullopt;
        }
        return nExit;
    }

    // Starts a receiver peer and waits for its window handle.
    NativeWindowHandle StartReceiver(const std::wstring& strMode, const CWindow& runner)
    {
        // Cleared before the start, or the handle of an earlier peer would satisfy the wait at
        // once. The new peer gets the runner's handle on its command line and reports back to it.
        // A result of 0 means that it did not start or did not report within 15 seconds.
        g_log.m_hPeer = nullptr;
        if (!Start(PeerProgram(), strMode + L" " + HandleText(runner.Native())) ||
            !PumpUntil([] { return g_log.m_hPeer.load() != nullptr; }, 15000))
        {
            return 0;
        }
        return reinterpret_cast<NativeWindowHandle>(g_log.m_hPeer.load());
    }

private:
    PROCESS_INFORMATION m_pi{};
};

// A receiver window on a thread of its own, in this process.
class CThreadReceiver
{
public:
    CThreadReceiver()
        : m_thread([this] { Run(); })
    {
        // Waits until the window can be used. If it never appears the constructor still returns,
        // and Native() then gives 0, which the tests check.
        PumpUntil([this] { return m_hWnd.load() != nullptr; }, 5000);
    }
    ~CThreadReceiver()
    {
        // WM_QUIT can be posted only to a thread whose ID is known and whose queue exists. Run()
        // publishes the ID after creating the queue, so a non-zero ID covers both.
        PumpUntil([this] { return m_nThreadId.load() != 0; }, 5000);
        PostThreadMessageW(m_nThreadId, WM_QUIT, 0, 0);
        // The thread leaves its loop and destroys its window itself before it ends. Only then may
        // the atomics it uses go away.
        m_thread.join();
    }
    CThreadReceiver(const CThreadReceiver&) = delete;
    CThreadReceiver& operator=(const CThreadReceiver&) = delete;
    NativeWindowHandle Native() const { return reinterpret_cast<NativeWindowHandle>(m_hWnd.load()); }

private:
    void Run()
    {
        // Created here and not in the constructor, so that the handler runs on this thread while
        // the test's thread goes on with its own work.
        const CWindow receiver(true);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // the queue exists before WM_QUIT can come
        m_nThreadId = GetCurrentThreadId();
        // Published last: whoever sees the window handle can rely on the thread ID being set as
        // well.
        m_hWnd = receiver.Handle();
        // GetMessageW gives 0 for WM_QUIT and -1 on an error, and both end the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        {
            DispatchMessageW(&msg);
        }
    }

    std::atomic<HWND> m_hWnd{nullptr};
    std::atomic<DWORD> m_nThreadId{0};
    std::thread m_thread; // last: starts once the fields above exist
};

// A receiver peer process and the runner window that it reports its window to.
struct CPeerReceiver
{
    explicit CPeerReceiver(const wchar_t* szMode)
        : m_hPeer(m_peer.StartReceiver(szMode, m_runner))
    {
    }
    // The order of the fields matters. The window and the peer object must exist before m_hPeer is
    // initialised from them, and on destruction the peer process is ended before the window it
    // reports to.
    CWindow m_runner{true};
    CPeer m_peer;
    NativeWindowHandle m_hPeer;
};

// Fills in the bytes only and leaves the other fields at their defaults.
CCopyDataMessage MessageOf(const std::string& strBytes)
{
    CCopyDataMessage message;
    message.vecBytes = ToBytes(strBytes);
    return message;
}

std::string TextOf(const std::vector<char>& vecBytes)
{
    return std::string(vecBytes.begin(), vecBytes.end());
}

// Keeps pumping while it waits. Tests call it before they end, so that a worker of one test does
// not change the count in the next.
bool WaitForNoWorkers(int nTimeoutMs)
{
    return PumpUntil([] { return PendingCopyDataWorkers() == 0; }, nTimeoutMs);
}

// Replaces one entry of this program's import table while it lives.
class CImportHook
{
public:
    // Walks the import table of the running program and swaps the address of one function. Only
    // calls made through this table are redirected, so the core linked into the program is
    // affected, while other modules keep calling the real function.
    CImportHook(const char* szDll, const char* szFunction, void* pReplacement)
    {
        auto* pBase = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
        const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
        const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        // The descriptor list ends with an entry whose Name is 0, and a directory address of 0
        // means that there are no imports at all. The search stops at the first match.
        for (auto* pImport = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(pBase + dir.VirtualAddress);
             dir.VirtualAddress != 0 && pImport->Name != 0 && m_ppSlot == nullptr; ++pImport)
        {
            if (_stricmp(reinterpret_cast<const char*>(pBase + pImport->Name), szDll) != 0)
            {
                continue;
            }
            // Two parallel arrays describe the imports of a DLL: this one holds the addresses the
            // loader filled in, the other still holds the names. Entry number i of both is the
            // same function, so the loop has to advance them together.
            auto* pSlot = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pImport->FirstThunk);
            const auto* pName = reinterpret_cast<const IMAGE_THUNK_DATA*>(
                pBase +
                (pImport->OriginalFirstThunk != 0 ? pImport->OriginalFirstThunk : pImport->FirstThunk));
            for (; pName->u1.AddressOfData != 0; ++pName, ++pSlot)
            {
                // An import by ordinal carries no name to compare, so it is passed over.
                if (IMAGE_SNAP_BY_ORDINAL(pName->u1.Ordinal))
                {
                    continue;
                }
                const auto* pByName =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(pBase + pName->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(pByName->Name), szFunction) == 0)
                {
                    m_ppSlot = reinterpret_cast<void**>(&pSlot->u1.Function);
                    break;
                }
            }
        }
        // If the function is not imported nothing is changed, and IsInstalled() reports false. The
        // original address is saved before the write, since the destructor needs it.
        if (m_ppSlot != nullptr)
        {
            m_pOriginal = *m_ppSlot;
            Write(pReplacement);
        }
    }
    ~CImportHook()
    {
        if (m_ppSlot != nullptr)
        {
            Write(m_pOriginal);
        }
    }
    CImportHook(const CImportHook&) = delete;
    CImportHook& operator=(const CImportHook&) = delete;
    bool IsInstalled() const { return m_ppSlot != nullptr; }
    // Null when the hook was not installed, so IsInstalled() has to be checked before calling
    // through it.
    void* Original() const { return m_pOriginal; }

private:
    void Write(void* pValue)
    {
        DWORD nOld = 0;
        // The import table may lie on a read-only page, where a plain write would crash. The page
        // is made writable for the one store and then gets its former protection back.
        VirtualProtect(m_ppSlot, sizeof(void*), PAGE_READWRITE, &nOld);
        *m_ppSlot = pValue;
        VirtualProtect(m_ppSlot, sizeof(void*), nOld, &nOld);
    }

    void** m_ppSlot = nullptr;
    void* m_pOriginal = nullptr;
};

// GetTempPathW ends its result with a backslash, so the name can be appended directly. The process
// ID keeps runs at the same time apart. The folder is only named here, not created.
std::wstring TempFolder(const std::wstring& strName)
{
    std::wstring strTemp(MAX_PATH + 1, L'\0');
    strTemp.resize(GetTempPathW(static_cast<DWORD>(strTemp.size()), strTemp.data()));
    return strTemp + strName + L"-" + std::to_wstring(GetCurrentProcessId());
}

// Creates every missing folder along the path.
bool MakeFolders(const std::wstring& strPath)
{
    // Starts at index 3 to step over the root. For "C:\\a\\b" the first backslash found is at 4,
    // which creates "C:\\a"; the next search finds none, so the whole path is created and the
    // function returns.
    for (std::size_t nAt = strPath.find(L'\\', 3);; nAt = strPath.find(L'\\', nAt + 1))
    {
        const std::wstring strPart = strPath.substr(0, nAt);
        // A folder that already exists counts as success, as the upper parts of the path normally
        // do.
        if (!CreateDirectoryW(strPart.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        {
            return false;
        }
        if (nAt == std::wstring::npos)
        {
            return true;
        }
    }
}

std::string ReadFileText(const std::wstring& strPath)
{
    const HANDLE hFile =
        CreateFileW(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A missing file reads as empty text, so the caller's comparison with the expected text fails
    // and reports it.
    if (hFile == INVALID_HANDLE_VALUE)
    {
        return {};
    }
    // Reads one block of at most 65536 bytes, which is plenty for the two short lines the peer
    // writes.
    std::string strText(1 << 16, '\0');
    DWORD nRead = 0;
    ReadFile(hFile, strText.data(), static_cast<DWORD>(strText.size()), &nRead, nullptr);
    CloseHandle(hFile);
    strText.resize(nRead);
    return strText;
}

// Counts the calls and keeps the arguments of the latest one.
struct CFilterCall
{
    int nCalls = 0;
    HWND hWnd = nullptr;
    UINT nMessage = 0;
    DWORD nAction = 0;
};
CFilterCall g_filterCall;
int g_nProcessFilterCalls = 0;
// Has to be set from the hook's Original() before the first hooked call, because RecordFilterEx
// calls through it.
void* g_pRealFilterEx = nullptr;

// Stands in for ChangeWindowMessageFilterEx: it notes the arguments and then passes the call on,
// so the caller still gets the system's own answer.
BOOL WINAPI RecordFilterEx(HWND hWnd, UINT nMessage, DWORD nAction, PCHANGEFILTERSTRUCT pInfo)
{
    ++g_filterCall.nCalls;
    g_filterCall.hWnd = hWnd;
    g_filterCall.nMessage = nMessage;
    g_filterCall.nAction = nAction;
    using FilterEx = BOOL(WINAPI*)(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT);
    return reinterpret_cast<FilterEx>(g_pRealFilterEx)(hWnd, nMessage, nAction, pInfo);
}

// Only counts and claims success. The real process-wide function is not called, so the filter of
// the test process stays as it is.
BOOL WINAPI RecordProcessFilter(UINT, DWORD)
{
    ++g_nProcessFilterCalls;
    return TRUE;
}

HRESULT WINAPI FailingCoCreateGuid(GUID*)
{
    return E_FAIL;
}
} // namespace

WT_CASE(InboundCopyDataFromOtherProcess)
{
    struct CKind
    {
        const char* szName;
        bool bMessageOnly;
    };
    // Raised by one for each row, starting at 1001, so that a reply left over from an earlier row
    // cannot pass for the current one.
    LRESULT nResult = 1000;
    for (const CKind& kind : {CKind{"message-only", true}, CKind{"hidden top-level", false}})
    {
        for (const CPayload& payload : Payloads())
        {
            CRow row(std::string(kind.szName) + "/" + payload.szName);
            // The window and the peer live inside the lambda, so both are gone before the next row
            // begins, the peer first.
            [&] {
                const CWindow receiver(kind.bMessageOnly);
                WT_REQUIRE(receiver.Handle() != nullptr);
                g_log.Reset(0, ++nResult);
                CPeer peer;
                WT_REQUIRE(peer.Start(PeerProgram(), L"send " + HandleText(receiver.Native()) + L" " +
                                                         Utf8ToWide(payload.szName) + L" 10000 0"));
                // The receiver belongs to this thread, so its handler runs inside this wait.
                const std::optional<DWORD> nExit = peer.Wait(20000);
                WT_REQUIRE(nExit.has_value());
                // The peer exits with the result its send call returned, which proves that the
                // handler's reply crossed the process border.
                WT_CHECK_EQ(*nExit, static_cast<DWORD>(nResult));
                const std::vector<CCopyDataMessage> vecMessages = g_log.Messages();
                WT_REQUIRE(vecMessages.size() == 1);
                WT_CHECK_EQ(TextOf(vecMessages[0].vecBytes), payload.strBytes);
                WT_CHECK_EQ(vecMessages[0].nDwData, kTestDwData);
                WT_CHECK_EQ(vecMessages[0].hSender, kTestSender);
                if (std::string(payload.szName) == "chinese")
                {
                    // Compares with the text written out as UTF-16, so that an error in the
                    // payload table itself would not go unnoticed.
                    WT_CHECK(Utf8ToWide(TextOf(vecMessages[0].vecBytes)) ==
                             L"{\"name\":\"\u91d1\u5c5e\u6f06 \u6750\u8d28\"}");
                }
            }();
        }
    }
}

WT_CASE(SenderWaitsForTheHandlerResult)
{
    const CWindow receiver(false);
    WT_REQUIRE(receiver.Handle() != nullptr);
    // The handler sleeps 400 ms and then answers 4242. The sender's lower limit of 350 ms leaves
    // some room for timer error.
    g_log.Reset(400, 4242);
    CPeer peer;
    // The peer fails with kExitTooFast when its call returned before the handler's 400 ms.
    WT_REQUIRE(peer.Start(PeerProgram(), L"send " + HandleText(receiver.Native()) + L" ascii 10000 350"));
    const std::optional<DWORD> nExit = peer.Wait(20000);
    WT_REQUIRE(nExit.has_value());
    WT_CHECK_EQ(*nExit, static_cast<DWORD>(4242));
    WT_CHECK_EQ(g_log.Count(), static_cast<std::size_t>(1));
}

WT_CASE(BoundedWaitOnHandlerThatNeverReturns)
{
    for (const wchar_t* szMode : {L"hang-sleep", L"hang-pump"})
    {
        CRow row(WideToUtf8(szMode));
        [&] {
            CPeerReceiver receiver(szMode);
            const NativeWindowHandle hPeer = receiver.m_hPeer;
            WT_REQUIRE(hPeer != 0);
            const auto tStart = Clock::now();
            // Blocks this thread until the send gives up after about 1500 ms. An empty result
            // means that no reply came.
            WT_CHECK(!SendCopyData(hPeer, MessageOf("{}"), kConnectTimeoutMs, 1500).has_value());
            const long long nElapsedMs = MsSince(tStart);
            // The lower limit shows that the call really waited and did not fail at once, the
            // upper one that the wait was bounded. Both leave slack for a loaded machine.
            WT_CHECK(nElapsedMs >= 1000);
            WT_CHECK(nElapsedMs < 8000);
            // A worker gives up as well, and owns its bytes until its call has ended.
            WT_CHECK(PostCopyDataWithTimeout(hPeer, ToBytes("{\"late\":1}"), 1000));
            // The post was accepted and has already returned while its worker is still waiting for
            // the hung peer.
            WT_CHECK(PendingCopyDataWorkers() >= 1);
            WT_CHECK(WaitForNoWorkers(10000));
        }();
    }
}

WT_CASE(PendingWorkersAreCapped)
{
    CPeerReceiver receiver(L"hang-pump");
    const NativeWindowHandle hPeer = receiver.m_hPeer;
    WT_REQUIRE(hPeer != 0);
    int nAccepted = 0;
    // Tries 16 more than the limit. The peer never answers and each worker waits 3 seconds, so no
    // place becomes free during the loop and exactly the surplus 16 must be refused.
    for (int i = 0; i < kMaxPendingCopyDataWorkers + 16; ++i)
    {
        nAccepted += PostCopyDataWithTimeout(hPeer, ToBytes("{}"), 3000) ? 1 : 0;
    }
    WT_CHECK_EQ(nAccepted, kMaxPendingCopyDataWorkers);
    WT_CHECK_EQ(PendingCopyDataWorkers(), kMaxPendingCopyDataWorkers);
    WT_CHECK(WaitForNoWorkers(20000));
    // Room again once the stuck workers have given up.
    WT_CHECK(PostCopyDataWithTimeout(hPeer, ToBytes("{}"), 200));
    WT_CHECK(WaitForNoWorkers(10000));
}

WT_CASE(ReceiverDiesInsideItsHandler)
{
    CPeerReceiver receiver(L"die");
    const NativeWindowHandle hPeer = receiver.m_hPeer;
    WT_REQUIRE(hPeer != 0);
    const auto tStart = Clock::now();
    // The timeout is 20 seconds but the call has to be back within 10, so the sender must notice
    // the death of the receiver and not just sit out its time.
    WT_CHECK(!SendCopyData(hPeer, MessageOf("{}"), kConnectTimeoutMs, 20000).has_value());
    WT_CHECK(MsSince(tStart) < 10000);
    const std::optional<DWORD> nExit = receiver.m_peer.Wait(10000);
    WT_REQUIRE(nExit.has_value());
    // The code the peer exits with inside its handler. It shows that the message got there and
    // that the process did not end for another reason.
    WT_CHECK_EQ(*nExit, static_cast<DWORD>(7));
    // The process is gone, so its handle is now stale and a second send must fail too.
    WT_CHECK(!SendCopyData(hPeer, MessageOf("{}"), kConnectTimeoutMs, 5000).has_value());
}

WT_CASE(StaleAndForeignHandlesReachNoWindow)
{
    // A top-level window of this thread: what a broadcast would reach.
    const CWindow bystander(false);
    WT_REQUIRE(bystander.Handle() != nullptr);
    g_log.Reset(0, 1);
    NativeWindowHandle hDestroyed = 0;
    {
        // Destroyed at the end of this block, which leaves a handle that was valid once.
        const CWindow gone(true);
        hDestroyed = gone.Native();
    }
    struct CTarget
    {
        const char* szName;
        NativeWindowHandle hTarget;
    };
    const CTarget aTargets[] = {
        {"destroyed window", hDestroyed},
        {"null", 0},
        {"broadcast", reinterpret_cast<NativeWindowHandle>(HWND_BROADCAST)},
        {"never a window", 0x7ffe1234},
    };
    for (const CTarget& target : aTargets)
    {
        CRow row(target.szName);
        const auto tStart = Clock::now();
        WT_CHECK(!SendCopyData(target.hTarget, MessageOf("{}"), kConnectTimeoutMs, 5000).has_value());
        // Well below the 5000 ms timeout: a handle without a window must be turned down quickly,
        // not waited for.
        WT_CHECK(MsSince(tStart) < 2000);
        const bool bPosted = PostCopyData(target.hTarget, ToBytes("{}"));
        // Only the null handle has to be refused at once. For the others the return value is left
        // open, and what counts is that no worker stays behind and no window gets a message.
        if (target.hTarget == 0)
        {
            WT_CHECK(!bPosted);
        }
        WT_CHECK(WaitForNoWorkers(5000));
    }
    // The condition is never true, so this pumps for the full 200 ms and gives a stray message the
    // chance to reach the bystander before the count is checked.
    PumpUntil([] { return false; }, 200);
    WT_CHECK_EQ(g_log.Count(), static_cast<std::size_t>(0));
}

WT_CASE(PostedBytesStayValidInThisProcess)
{
    // A receiver on another thread of this process reads the sender's memory, and only after 300 ms.
    struct CRowData
    {
        const char* szName;
        std::string strText;
        int nTimeoutMs;
    };
    // The handler reads after 300 ms. In the first row the worker is still waiting then; in the
    // second it gave up after 50 ms, so the bytes must outlive the worker's own wait.
    const CRowData aRows[] = {
        {"handled while the worker waits", FindPayload("chinese")->strBytes, kReplyTimeoutMs},
        {"handled after the worker gave up", std::string(5000, 'A'), 50},
    };
    for (const CRowData& data : aRows)
    {
        CRow row(data.szName);
        g_log.Reset(300, 1);
        // Created after the log was reset, and anew for each row, so no earlier message can still
        // be in its queue.
        const CThreadReceiver receiver;
        if (receiver.Native() == 0)
        {
            WT_CHECK(receiver.Native() != 0);
            continue;
        }
        {
            // The vector is moved into the call and its scope ends right after it, so nothing on
            // the test's side keeps the bytes alive.
            std::vector<char> vecBytes = ToBytes(data.strText);
            WT_CHECK(PostCopyDataWithTimeout(receiver.Native(), std::move(vecBytes), data.nTimeoutMs));
        }
        // Reuses freed memory of that size while the handler still sleeps.
        for (const auto tStart = Clock::now(); MsSince(tStart) < 150;)
        {
            // Has the same size as the sent text and is filled with 'X'. If the sender's buffer
            // were freed too soon, one of these would probably take its place and the handler
            // would read X's. The loop's 150 ms lie within the handler's sleep of 300 ms.
            std::vector<char> vecNoise(data.strText.size(), 'X');
            WT_CHECK(vecNoise[0] == 'X');
        }
        WT_CHECK(PumpUntil([] { return g_log.Count() == 1; }, 5000));
        const std::vector<CCopyDataMessage> vecMessages = g_log.Messages();
        if (vecMessages.size() == 1)
        {
            WT_CHECK_EQ(TextOf(vecMessages[0].vecBytes), data.strText);
            // A plain post names no sender and no data value, so both must arrive as 0.
            WT_CHECK_EQ(vecMessages[0].hSender, static_cast<NativeWindowHandle>(0));
            WT_CHECK_EQ(vecMessages[0].nDwData, static_cast<std::uint64_t>(0));
        }
        // Runs while the receiver still exists, so the worker ends through its own call and not
        // because the window vanished.
        WT_CHECK(WaitForNoWorkers(5000));
    }
}

WT_CASE(QueuedBurstArrivesInOrder)
{
    // All handed over before the first is delivered: the worker's FIFO keeps the order.
    g_log.Reset(0, 1);
    const CThreadReceiver receiver;
    WT_REQUIRE(receiver.Native() != 0);
    CCopyDataSender sender;
    sender.SetTarget(receiver.Native());
    const int nCount = 3000;
    for (int i = 0; i < nCount; ++i)
    {
        WT_CHECK(QueueCopyData(receiver.Native(), MessageOf(std::to_string(i)), "burst"));
    }
    WT_CHECK(PumpUntil([] { return g_log.Count() == static_cast<std::size_t>(nCount); }, 60000));
    const std::vector<CCopyDataMessage> vecMessages = g_log.Messages();
    bool bInOrder = vecMessages.size() == static_cast<std::size_t>(nCount);
    for (std::size_t i = 0; bInOrder && i < vecMessages.size(); ++i)
    {
        bInOrder = TextOf(vecMessages[i].vecBytes) == std::to_string(i);
    }
    WT_CHECK(bInOrder);
    WT_CHECK_EQ(sender.Stats().nDropped, static_cast<std::uint64_t>(0));
}

WT_CASE(QueuedToHungWindowDroppedAndCounted)
{
    CPeerReceiver receiver(L"hang-sleep");
    const NativeWindowHandle hPeer = receiver.m_hPeer;
    WT_REQUIRE(hPeer != 0);
    CCopyDataLimits limits;
    limits.nReplyTimeoutMs = 500;
    limits.nIdleCloseMs = 3000;
    CCopyDataSender sender(limits);
    sender.SetTarget(hPeer);
    for (int i = 0; i < 10; ++i)
    {
        WT_CHECK(sender.Queue(MessageOf("{}"), "hung"));
    }
    // The first waits out its bound; it and all behind it are dropped, and so is what follows.
    WT_CHECK(PumpUntil([&] { return sender.Stats().nDropped == 10; }, 10000));
    WT_CHECK(!sender.Queue(MessageOf("{}"), "after"));
    WT_CHECK_EQ(sender.Stats().nQueuedCount, static_cast<std::size_t>(0));
}

WT_CASE(PostedBytesReachOtherProcess)
{
    CPeerReceiver receiver(L"echo");
    const NativeWindowHandle hPeer = receiver.m_hPeer;
    WT_REQUIRE(hPeer != 0);
    // The payload with a zero byte inside shows that the length is passed along and the text is
    // not cut at the first zero.
    for (const char* szPayload : {"ascii", "chinese", "embedded-zero"})
    {
        CRow row(szPayload);
        // This also clears the peer's handle in the log, which does no harm because hPeer was
        // copied before the loop.
        g_log.Reset(0, 1);
        const std::string& strText = FindPayload(szPayload)->strBytes;
        WT_CHECK(PostCopyData(hPeer, ToBytes(strText)));
        // The peer posts the bytes back to the runner's window.
        WT_CHECK(PumpUntil([] { return g_log.Count() == 1; }, 10000));
        const std::vector<CCopyDataMessage> vecMessages = g_log.Messages();
        if (vecMessages.size() == 1)
        {
            WT_CHECK_EQ(TextOf(vecMessages[0].vecBytes), strText);
        }
    }
    WT_CHECK(WaitForNoWorkers(5000));
}

WT_CASE(ExecutableFolderOfTheProcess)
{
    const std::string strOwn = WideToUtf8(ProgramFolder());
    // Buffers of 1 and 4 characters are too short for a full program path, so the function has to
    // enlarge them and try again, yet the result must be the same.
    for (const std::size_t nStart : {std::size_t{1}, std::size_t{4}, std::size_t{MAX_PATH}})
    {
        CRow row("buffer of " + std::to_string(nStart));
        WT_CHECK_EQ(ExecutableFolderWithBuffer(nStart), strOwn);
    }
    WT_CHECK_EQ(ExecutableFolder(), strOwn);
    WT_CHECK(!strOwn.empty() && strOwn.back() != '\\');

    // A copy of the peer in a folder of its own, asked directly and from a DLL of another folder.
    const std::wstring strBase = TempFolder(L"ml-exefolder");
    // The DLL lies in another folder than the program that loads it. If the core asked for the
    // path of its own module, the answer would be this folder and the comparison would fail.
    const std::wstring strPlugins = strBase + L"\\plugins";
    const std::wstring strDll = strPlugins + L"\\ExeFolderProbe.dll";
    WT_REQUIRE(MakeFolders(strPlugins));
    WT_REQUIRE(CopyFileW(ProbeLibrary().c_str(), strDll.c_str(), FALSE));
    // Wine starts no program whose path exceeds MAX_PATH; the buffer growth is covered above.
    const std::wstring strFolder = strBase + L"\\\u6750\u8d28 \u5e93";
    const std::wstring strProgram = strFolder + L"\\peer.exe";
    const std::wstring strOut = strFolder + L"\\out.txt";
    // The peer object ends with this lambda, so the program is no longer running when its file is
    // deleted below, whatever happened in between.
    [&] {
        WT_REQUIRE(MakeFolders(strFolder));
        WT_REQUIRE(CopyFileW(PeerProgram().c_str(), strProgram.c_str(), FALSE));
        CPeer peer;
        WT_REQUIRE(peer.Start(strProgram, L"exefolder \"" + strDll + L"\" \"" + strOut + L"\""));
        const std::optional<DWORD> nExit = peer.Wait(20000);
        WT_REQUIRE(nExit.has_value());
        WT_CHECK_EQ(*nExit, static_cast<DWORD>(0));
        const std::string strExpected = WideToUtf8(strFolder);
        // The same folder is expected twice: once as the program itself sees it and once as the
        // DLL sees it.
        WT_CHECK_EQ(ReadFileText(strOut), strExpected + "\n" + strExpected + "\n");
    }();
    for (const std::wstring& strFile : {strDll, strProgram, strOut})
    {
        DeleteFileW(strFile.c_str());
    }
    // Goes from the inside out and after the files are deleted, because RemoveDirectoryW removes
    // only empty folders.
    for (const std::wstring& strEmpty : {strFolder, strPlugins, strBase})
    {
        RemoveDirectoryW(strEmpty.c_str());
    }
}

WT_CASE(FolderIsCutBeforeTheLastBackslash)
{
    struct CRowData
    {
        const char* szName;
        const wchar_t* szPath;
        const char* szFolder;
    };
    // Only a backslash separates: "C:\\Apps/Host\\host.exe" keeps its forward slash. A path
    // without one comes back whole. In the last row each of the two Chinese characters becomes
    // three UTF-8 bytes.
    const CRowData aRows[] = {
        {"plain", L"C:\\Apps\\Host\\host.exe", "C:\\Apps\\Host"},
        {"forward slash kept", L"C:\\Apps/Host\\host.exe", "C:\\Apps/Host"},
        {"no backslash", L"host.exe", "host.exe"},
        {"chinese", L"D:\\\u6750\u8d28\\h.exe", "D:\\\xe6\x9d\x90\xe8\xb4\xa8"},
    };
    for (const CRowData& data : aRows)
    {
        CRow row(data.szName);
        WT_CHECK_EQ(FolderOfPath(data.szPath), std::string(data.szFolder));
    }
}

WT_CASE(NewGuidsAreUniqueAndWellFormed)
{
    std::set<std::string> setSeen;
    for (int i = 0; i < 1000; ++i)
    {
        unsigned char aBytes[16] = {};
        WT_REQUIRE(NewGuidBytes(aBytes));
        const std::string strText = FormatGuid32(aBytes);
        WT_REQUIRE(strText.size() == 32);
        WT_REQUIRE(std::all_of(strText.begin(), strText.end(),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
        // Random GUIDs: version 4, RFC 4122 variant.
        WT_REQUIRE((aBytes[6] >> 4) == 4);
        // The two top bits of byte 8 must be 1 and 0, so it lies between 0x80 and 0xbf: 0x9c &
        // 0xc0 gives 0x80.
        WT_REQUIRE((aBytes[8] & 0xc0) == 0x80);
        setSeen.insert(strText);
    }
    // A set keeps equal texts once, so a single repeated GUID would make it smaller than 1000.
    WT_CHECK_EQ(setSeen.size(), static_cast<std::size_t>(1000));
}

WT_CASE(GuidBytesFollowTheTextualForm)
{
    // The first three fields are numbers and lie in memory with the low byte first. A plain memory
    // copy would begin with 67452301, while the expected text begins with 01234567.
    const GUID known = {0x01234567, 0x89ab, 0xcdef, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};
    unsigned char aBytes[16] = {};
    GuidToBytes(known, aBytes);
    WT_CHECK_EQ(FormatGuid32(aBytes), std::string("0123456789abcdeffedcba9876543210"));

    // The same as the system's own text of a fresh GUID, without braces and hyphens.
    GUID fresh{};
    WT_REQUIRE(CoCreateGuid(&fresh) == S_OK);
    wchar_t szText[64] = {};
    // 32 digits, 4 hyphens and 2 braces make 38 characters, and the returned count includes the
    // terminating zero.
    WT_REQUIRE(StringFromGUID2(fresh, szText, 64) == 39);
    std::string strExpected;
    for (const wchar_t* p = szText; *p != 0; ++p)
    {
        if (*p != L'{' && *p != L'}' && *p != L'-')
        {
            // The system writes the digits in upper case, FormatGuid32 in lower case.
            strExpected.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
        }
    }
    GuidToBytes(fresh, aBytes);
    WT_CHECK_EQ(FormatGuid32(aBytes), strExpected);
}

WT_CASE(NewGuidFailsWhenTheSystemFails)
{
    const CImportHook hook("ole32.dll", "CoCreateGuid", reinterpret_cast<void*>(&FailingCoCreateGuid));
    // Without the hook the real function would run and succeed, and the check below would say
    // nothing about the failure path.
    WT_REQUIRE(hook.IsInstalled());
    unsigned char aBytes[16] = {};
    WT_CHECK(!NewGuidBytes(aBytes));
}

WT_CASE(FilterOpensOnlyTheOneWindow)
{
    const CWindow window(false);
    WT_REQUIRE(window.Handle() != nullptr);
    {
        const CImportHook hookEx("user32.dll", "ChangeWindowMessageFilterEx",
                                 reinterpret_cast<void*>(&RecordFilterEx));
        // Not even imported is fine: then it cannot be called.
        const CImportHook hookProcess("user32.dll", "ChangeWindowMessageFilter",
                                      reinterpret_cast<void*>(&RecordProcessFilter));
        WT_REQUIRE(hookEx.IsInstalled());
        // Set before the first call into the core, since the recorder passes each call on through
        // it.
        g_pRealFilterEx = hookEx.Original();
        g_filterCall = {};
        WT_CHECK(AllowCopyDataForWindow(window.Native()));
        WT_CHECK_EQ(g_filterCall.nCalls, 1);
        WT_CHECK(g_filterCall.hWnd == window.Handle());
        WT_CHECK_EQ(g_filterCall.nMessage, static_cast<UINT>(WM_COPYDATA));
        WT_CHECK_EQ(g_filterCall.nAction, static_cast<DWORD>(MSGFLT_ALLOW));
        // A null window must be refused before the system is asked, so the call count below stays
        // at 1.
        WT_CHECK(!AllowCopyDataForWindow(0));
        WT_CHECK_EQ(g_filterCall.nCalls, 1);
        // The window's own filter was opened without touching the filter of the whole process.
        WT_CHECK_EQ(g_nProcessFilterCalls, 0);
    }
    // The system's own function accepts the call.
    WT_CHECK(AllowCopyDataForWindow(window.Native()));
}

WT_CASE(WorkerKeepsItsDllLoaded)
{
    CPeerReceiver receiver(L"hang-pump");
    const NativeWindowHandle hPeer = receiver.m_hPeer;
    WT_REQUIRE(hPeer != 0);
    const HMODULE hProbe = LoadLibraryW(ProbeLibrary().c_str());
    WT_REQUIRE(hProbe != nullptr);
    using PostFunction = int (*)(NativeWindowHandle, int);
    using PendingFunction = int (*)();
    const auto pfnPost =
        reinterpret_cast<PostFunction>(reinterpret_cast<void*>(GetProcAddress(hProbe, "ProbePostCopyData")));
    const auto pfnPending = reinterpret_cast<PendingFunction>(
        reinterpret_cast<void*>(GetProcAddress(hProbe, "ProbePendingWorkers")));
    WT_REQUIRE(pfnPost != nullptr && pfnPending != nullptr);
    WT_CHECK_EQ(pfnPost(hPeer, 1500), 1);
    // The DLL has its own copy of the core with its own worker count, so its export is asked and
    // not the function linked into this program.
    WT_CHECK_EQ(pfnPending(), 1);
    // The host unloads the library while its worker still waits; the worker's reference holds it.
    FreeLibrary(hProbe);
    // The test has given up its own reference, so only the worker's can keep the module loaded.
    // From here on the two function pointers must not be called.
    WT_CHECK(GetModuleHandleW(L"ExeFolderProbe.dll") != nullptr);
    // The worker gives up after about 1500 ms and then lets go of the library, which must
    // disappear without further help.
    WT_CHECK(PumpUntil([] { return GetModuleHandleW(L"ExeFolderProbe.dll") == nullptr; }, 15000));
}

int main(int argc, char** argv)
{
    return wintest::RunAll(argc, argv);
}
