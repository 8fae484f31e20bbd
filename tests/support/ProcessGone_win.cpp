/*
 * Queries or ends a process by id through a handle opened for the single call; both functions
 * return false for an id of zero or below.
 */
#include "ProcessGone.h"

#include <windows.h>

bool mltest::ProcessGone(qint64 nPid)
{
    if (nPid <= 0)
    {
        return false;
    }
    // An ended process whose handle someone still holds opens, but is signalled.
    HANDLE hProcess = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(nPid));
    if (hProcess == nullptr)
    {
        return true;
    }
    const bool bGone = WaitForSingleObject(hProcess, 0) == WAIT_OBJECT_0;
    CloseHandle(hProcess);
    return bGone;
}

bool mltest::KillProcess(qint64 nPid)
{
    HANDLE hProcess = nPid > 0 ? OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(nPid)) : nullptr;
    if (hProcess == nullptr)
    {
        return false;
    }
    // Termination completes asynchronously, so ProcessGone may still return false just after this
    // succeeds; 9 becomes the exit code.
    const bool bEnded = TerminateProcess(hProcess, 9) != FALSE;
    CloseHandle(hProcess);
    return bEnded;
}
