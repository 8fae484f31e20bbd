/*
 * Hands the Win32 keyboard focus to a window's native handle, ignoring null.
 */
#include "InputFocus.h"

#include <windows.h>

#include <QWindow>

namespace ml::platform
{
void TakeInputFocus(QWindow* pWindow)
{
    if (pWindow)
    {
        SetFocus(reinterpret_cast<HWND>(pWindow->winId()));
    }
}
} // namespace ml::platform
