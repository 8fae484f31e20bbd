#include "CopyDataCore_win.h"

#include "CopyDataChannel.h"
#include "CopyDataCore.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <objbase.h>

namespace ml::platform
{
namespace
{
std::atomic<int> g_nPendingWorkers{0};

// Caps the address space a worker reserves; sending needs little stack.
constexpr SIZE_T kWorkerStackBytes = 256 * 1024;
// Long paths end at 32767 wide characters.
constexpr std::size_t kMaxPathChars = 32768;

struct CPostJob
{
    HWND hTarget = nullptr;
    std::vector<char> vecBytes;
    int nTimeoutMs = 0;
    HMODULE hModule = nullptr;
};

bool IsOtherThreadOfThisProcess(HWND hWnd)
{
    DWORD nProcessId = 0;
    const DWORD nThreadId = GetWindowThreadProcessId(hWnd, &nProcessId);
    return nProcessId == GetCurrentProcessId() && nThreadId != GetCurrentThreadId();
}

std::optional<std::int64_t> SendBytes(HWND hTarget, WPARAM wSender, ULONG_PTR nDwData, const char* pBytes,
                                      std::size_t nBytes, int nTimeoutMs)
{
    // IsWindow also refuses HWND_BROADCAST, which would reach every top-level window.
    if (nBytes > kMaxCopyDataBytes || !IsWindow(hTarget))
    {
        return std::nullopt;
    }
    // Inside this process the receiver reads the sender's memory directly, and a message that
    // timed out may still be handled later: such bytes go to a copy that a failed call leaves
    // allocated for good.
    std::unique_ptr<char[]> pKeptCopy;
    if (nBytes > 0 && IsOtherThreadOfThisProcess(hTarget))
    {
        pKeptCopy.reset(new (std::nothrow) char[nBytes]);
        if (!pKeptCopy)
        {
            return std::nullopt;
        }
        std::memcpy(pKeptCopy.get(), pBytes, nBytes);
        pBytes = pKeptCopy.get();
    }
    COPYDATASTRUCT cds{};
    cds.dwData = nDwData;
    cds.cbData = static_cast<DWORD>(nBytes);
    cds.lpData = nBytes == 0 ? nullptr : const_cast<char*>(pBytes);
    DWORD_PTR nResult = 0;
    const UINT nTimeout = static_cast<UINT>(std::max(nTimeoutMs, 0));
    // ERRORONEXIT: a receiver that dies inside its handler is a failure, not a result of 0.
    const LRESULT nSent =
        SendMessageTimeoutW(hTarget, WM_COPYDATA, wSender, reinterpret_cast<LPARAM>(&cds),
                            SMTO_ABORTIFHUNG | SMTO_BLOCK | SMTO_ERRORONEXIT, nTimeout, &nResult);
    if (nSent == 0)
    {
        pKeptCopy.release();
        return std::nullopt;
    }
    return static_cast<std::int64_t>(static_cast<LRESULT>(nResult));
}

DWORD WINAPI PostWorker(LPVOID pParam)
{
    HMODULE hModule = nullptr;
    {
        std::unique_ptr<CPostJob> pJob(static_cast<CPostJob*>(pParam));
        hModule = pJob->hModule;
        // The bytes live until the call has ended, also when it ends by the time-out.
        SendBytes(pJob->hTarget, 0, 0, pJob->vecBytes.data(), pJob->vecBytes.size(), pJob->nTimeoutMs);
    }
    g_nPendingWorkers.fetch_sub(1);
    if (hModule != nullptr)
    {
        // Never returns into this module, which may be unloaded by this very release.
        FreeLibraryAndExitThread(hModule, 0);
    }
    return 0;
}
} // namespace

std::optional<std::int64_t> SendCopyData(NativeWindowHandle hTarget, const CCopyDataMessage& message,
                                         int /*nConnectTimeoutMs: delivery is immediate here*/,
                                         int nReplyTimeoutMs)
{
    return SendBytes(reinterpret_cast<HWND>(hTarget), static_cast<WPARAM>(message.hSender),
                     static_cast<ULONG_PTR>(message.nDwData), message.vecBytes.data(),
                     message.vecBytes.size(), nReplyTimeoutMs);
}

CCopyDataChannel::CCopyDataChannel(NativeWindowHandle hTarget)
    : m_hTarget(hTarget)
{
    // A send worker may outlive the dialog and the host's hold on this module: pin the module
    // that holds the worker's code for the rest of the process.
    HMODULE hModule = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&SendBytes)), &hModule);
}

CCopyDataChannel::~CCopyDataChannel() = default;

// WM_COPYDATA needs no connection; the calls of one worker are made in order.
void CCopyDataChannel::Close()
{
}

bool CCopyDataChannel::IsOpen() const
{
    return false;
}

std::size_t CCopyDataChannel::TryWrite(const CCopyDataMessage& /*message*/)
{
    return 0; // SendMessageTimeoutW waits for the receiver; only the worker calls it
}

std::optional<std::int64_t> CCopyDataChannel::Send(const CCopyDataMessage& message, int /*nConnectTimeoutMs*/,
                                                   int nReplyTimeoutMs, std::size_t /*nWritten*/)
{
    return SendBytes(reinterpret_cast<HWND>(m_hTarget), static_cast<WPARAM>(message.hSender),
                     static_cast<ULONG_PTR>(message.nDwData), message.vecBytes.data(),
                     message.vecBytes.size(), nReplyTimeoutMs);
}

std::optional<std::int64_t> CCopyDataChannel::SendStream(NativeWindowHandle hSender, std::size_t nBytes,
                                                         ICopyDataStream& stream, int nConnectTimeoutMs,
                                                         int nReplyTimeoutMs)
{
    // WM_COPYDATA takes one buffer: the pieces are gathered first.
    CCopyDataMessage message;
    message.hSender = hSender;
    message.vecBytes.reserve(nBytes);
    const bool bWritten = stream.Write([&message, nBytes](const char* pData, std::size_t nData) {
        if (nData > nBytes - message.vecBytes.size())
            return false;
        message.vecBytes.insert(message.vecBytes.end(), pData, pData + nData);
        return true;
    });
    if (!bWritten || message.vecBytes.size() != nBytes)
        return std::nullopt;
    return Send(message, nConnectTimeoutMs, nReplyTimeoutMs, 0);
}

std::uint64_t CCopyDataChannel::Identity(NativeWindowHandle hTarget)
{
    DWORD nProcessId = 0;
    const DWORD nThreadId = GetWindowThreadProcessId(reinterpret_cast<HWND>(hTarget), &nProcessId);
    return nThreadId == 0 ? 0 : (static_cast<std::uint64_t>(nProcessId) << 32) | nThreadId;
}

bool PostCopyData(NativeWindowHandle hTarget, std::vector<char> vecBytes)
{
    return PostCopyDataWithTimeout(hTarget, std::move(vecBytes), kReplyTimeoutMs);
}

bool PostCopyDataWithTimeout(NativeWindowHandle hTarget, std::vector<char> vecBytes, int nTimeoutMs)
{
    if (hTarget == 0 || vecBytes.size() > kMaxCopyDataBytes)
    {
        return false;
    }
    if (g_nPendingWorkers.fetch_add(1) >= kMaxPendingCopyDataWorkers)
    {
        g_nPendingWorkers.fetch_sub(1);
        return false;
    }
    std::unique_ptr<CPostJob> pJob(new (std::nothrow) CPostJob);
    if (!pJob)
    {
        g_nPendingWorkers.fetch_sub(1);
        return false;
    }
    pJob->hTarget = reinterpret_cast<HWND>(hTarget);
    pJob->vecBytes = std::move(vecBytes);
    pJob->nTimeoutMs = nTimeoutMs;
    // The worker keeps the module that holds its code loaded until it has finished.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&PostWorker)), &pJob->hModule))
    {
        pJob->hModule = nullptr;
    }
    const HMODULE hModule = pJob->hModule;
    const HANDLE hThread = CreateThread(nullptr, kWorkerStackBytes, &PostWorker, pJob.get(),
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (hThread == nullptr)
    {
        if (hModule != nullptr)
        {
            FreeLibrary(hModule);
        }
        g_nPendingWorkers.fetch_sub(1);
        return false;
    }
    pJob.release();
    CloseHandle(hThread);
    return true;
}

int PendingCopyDataWorkers()
{
    return g_nPendingWorkers.load();
}

bool DecodeCopyDataStruct(const void* pCds, CCopyDataMessage& message)
{
    if (pCds == nullptr)
    {
        return false;
    }
    const auto* pStruct = static_cast<const COPYDATASTRUCT*>(pCds);
    if (pStruct->cbData > kMaxCopyDataBytes || (pStruct->cbData > 0 && pStruct->lpData == nullptr))
    {
        return false;
    }
    try
    {
        if (pStruct->cbData == 0)
        {
            message.vecBytes.clear();
        }
        else
        {
            const char* pBegin = static_cast<const char*>(pStruct->lpData);
            message.vecBytes.assign(pBegin, pBegin + pStruct->cbData);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    message.nDwData = static_cast<std::uint64_t>(pStruct->dwData);
    return true;
}

bool DecodeCopyDataMsg(const void* pMsg, CCopyDataMessage& message)
{
    const auto* pNative = static_cast<const MSG*>(pMsg);
    if (pNative == nullptr || pNative->message != WM_COPYDATA)
    {
        return false;
    }
    if (!DecodeCopyDataStruct(reinterpret_cast<const void*>(pNative->lParam), message))
    {
        return false;
    }
    message.hSender = static_cast<NativeWindowHandle>(pNative->wParam);
    return true;
}

bool AllowCopyDataForWindow(NativeWindowHandle hWindow)
{
    if (hWindow == 0)
    {
        return false;
    }
    // Only this window: the process-wide filter would open every window of the host.
    return ChangeWindowMessageFilterEx(reinterpret_cast<HWND>(hWindow), WM_COPYDATA, MSGFLT_ALLOW, nullptr) !=
           FALSE;
}

std::string WideToUtf8(const std::wstring& str)
{
    if (str.empty() || str.size() > static_cast<std::size_t>(INT_MAX))
    {
        return {};
    }
    const int nWide = static_cast<int>(str.size());
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, str.data(), nWide, nullptr, 0, nullptr, nullptr);
    if (nBytes <= 0)
    {
        return {};
    }
    std::string strUtf8(static_cast<std::size_t>(nBytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, str.data(), nWide, strUtf8.data(), nBytes, nullptr, nullptr);
    return strUtf8;
}

std::string FolderOfPath(const std::wstring& strPath)
{
    const std::size_t nSlash = strPath.rfind(L'\\');
    return WideToUtf8(nSlash == std::wstring::npos ? strPath : strPath.substr(0, nSlash));
}

std::string ExecutableFolderWithBuffer(std::size_t nStartChars)
{
    std::size_t nSize = std::clamp<std::size_t>(nStartChars, 1, kMaxPathChars);
    for (;;)
    {
        std::wstring strPath(nSize, L'\0');
        const DWORD nLength = GetModuleFileNameW(nullptr, strPath.data(), static_cast<DWORD>(nSize));
        if (nLength == 0)
        {
            return {};
        }
        // A cut path comes back filling the whole buffer.
        if (nLength < nSize)
        {
            strPath.resize(nLength);
            return FolderOfPath(strPath);
        }
        if (nSize >= kMaxPathChars)
        {
            return {};
        }
        nSize = std::min(nSize * 2, kMaxPathChars);
    }
}

std::string ExecutableFolder()
{
    return ExecutableFolderWithBuffer(MAX_PATH);
}

void GuidToBytes(const GUID& guid, unsigned char aBytes[16])
{
    for (int i = 0; i < 4; ++i)
    {
        aBytes[i] = static_cast<unsigned char>(guid.Data1 >> (24 - 8 * i));
    }
    aBytes[4] = static_cast<unsigned char>(guid.Data2 >> 8);
    aBytes[5] = static_cast<unsigned char>(guid.Data2);
    aBytes[6] = static_cast<unsigned char>(guid.Data3 >> 8);
    aBytes[7] = static_cast<unsigned char>(guid.Data3);
    std::copy(guid.Data4, guid.Data4 + 8, aBytes + 8);
}

bool NewGuidBytes(unsigned char aBytes[16])
{
    GUID guid{};
    if (CoCreateGuid(&guid) != S_OK)
    {
        return false;
    }
    GuidToBytes(guid, aBytes);
    return true;
}
} // namespace ml::platform
