#include "platform/Embedding.h"

#include <windows.h>

#include <QWindow>

namespace ml::platform
{
void MarkEmbeddedViewWindow(QWindow* pViewWindow)
{
    pViewWindow->setFlags(pViewWindow->flags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

// A click on a child window of another process activates the dialog and focuses that child by
// itself (their input queues are joined); after an activation by keyboard the view's window is
// focused here.
bool FocusViewWindow(quintptr hView)
{
    HWND hWnd = reinterpret_cast<HWND>(hView);
    if (hView == 0 || !IsWindowVisible(hWnd))
    {
        return false;
    }
    return SetFocus(hWnd) != nullptr || GetFocus() == hWnd;
}

// Windows always gives the focus to the active window.
bool KeyboardFocusUnowned()
{
    return false;
}
bool ViewParentsBeforeId()
{
    return false;
}
void ReleaseViewWindow(quintptr hView)
{
    const HWND hWnd = reinterpret_cast<HWND>(hView);
    // Reparenting talks to the view's thread: only when it answers within a bound, so a hung
    // view cannot hold the dialog's destruction.
    if (hWnd == nullptr || !IsWindow(hWnd) ||
        SendMessageTimeoutW(hWnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 100, nullptr) == 0)
    {
        return;
    }
    ShowWindow(hWnd, SW_HIDE);
    SetParent(hWnd, nullptr);
}

void UseRasterWindowsOnly()
{
    // Windows loads no GL driver for a raster window.
}
} // namespace ml::platform
