// A DLL that links the copy-data core, as the material library does inside its host.

#include "CopyDataCore_win.h"

#include <cstring>

using namespace ml::platform;

extern "C" __declspec(dllexport) int ProbeExecutableFolder(char* pBuffer, int nSize)
{
    const std::string strFolder = ExecutableFolder();
    if (nSize <= 0 || strFolder.size() >= static_cast<std::size_t>(nSize))
    {
        return -1;
    }
    std::memcpy(pBuffer, strFolder.data(), strFolder.size());
    return static_cast<int>(strFolder.size());
}

extern "C" __declspec(dllexport) int ProbePostCopyData(NativeWindowHandle hTarget, int nTimeoutMs)
{
    return PostCopyDataWithTimeout(hTarget, std::vector<char>{'d', 'l', 'l'}, nTimeoutMs) ? 1 : 0;
}

extern "C" __declspec(dllexport) int ProbePendingWorkers()
{
    return PendingCopyDataWorkers();
}
