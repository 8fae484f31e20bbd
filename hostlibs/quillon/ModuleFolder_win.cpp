/*
 * Finds the library's own folder by asking Windows which module holds the address of
 * LibraryFolder, and names the view program.
 */
#include "ModuleFolder.h"

#include <iterator>
#include <windows.h>

#include <QDir>
#include <QFileInfo>

namespace quillon
{
QString LibraryFolder()
{
    HMODULE hModule = nullptr;
    // The address stands in for a module name, and the reference count is left alone, so no handle
    // has to be freed.
    const DWORD dwFlags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(dwFlags, reinterpret_cast<LPCWSTR>(&LibraryFolder), &hModule))
    {
        return QString();
    }
    wchar_t szPath[MAX_PATH * 4] = {};
    const DWORD nLength = GetModuleFileNameW(hModule, szPath, static_cast<DWORD>(std::size(szPath)));
    // A path that does not fit is cut and the buffer size returned, so 1040 means truncated and
    // 1039 is the longest accepted.
    if (nLength == 0 || nLength >= std::size(szPath))
    {
        return QString();
    }
    const QFileInfo file(
        QDir::fromNativeSeparators(QString::fromWCharArray(szPath, static_cast<int>(nLength))));
    return file.absolutePath() + QLatin1Char('/');
}

QString ViewProgramFileName()
{
    return QStringLiteral("materiallib-view.exe");
}
} // namespace quillon
