#pragma once

// Keyboard focus for a window embedded in another process's window. Toolkits that embed by
// protocol only pass a focus request to the embedder, which may ignore it; the view then never
// gets keys unless the pointer is over it. This gives the window the input focus itself.

class QWindow;

namespace ml::platform
{
// Gives pWindow the keyboard input focus (X11: SetInputFocus; Windows: SetFocus). Nothing for a
// window without a native handle or off the native platform (offscreen, Wayland).
void TakeInputFocus(QWindow* pWindow);
} // namespace ml::platform
