#pragma once

// Embedding another process's window: whether the running Qt platform can, what may be set on
// the wrapped window, and where the keyboard focus goes.

#include <QString>
#include <QtGlobal>

class QWindow;

namespace ml::platform
{
enum class EEmbedding
{
    // Windows of other processes can be wrapped and shown inside ours.
    Supported,
    // A platform that shows nothing (offscreen, minimal): the view runs unseen, as tests need.
    Headless,
    // The platform cannot wrap foreign windows (a native Wayland session).
    Unsupported
};

// What the running Qt platform allows; pReason gets a sentence for the user when it is not
// Supported.
EEmbedding EmbeddingSupport(QString* pReason = nullptr);

// Adds to the wrapped view window the flags that mean something here and that another
// process's window lets us set.
void MarkEmbeddedViewWindow(QWindow* pViewWindow);

// Moves the keyboard focus to the view's window when it is shown; false when it could not.
bool FocusViewWindow(quintptr hView);

// Whether the view makes its window a child of the dialog's before it prints its id. Not on
// Windows: there the dialog's thread waits for the id without taking messages, and a window
// parented to another thread's window waits for that thread to take them.
bool ViewParentsBeforeId();

// Lets the view's window outlive the dialog's, so that "DeleteWindow" still finds it: on Windows
// a window's children go with it, and messages go to windows; elsewhere nothing is needed.
void ReleaseViewWindow(quintptr hView);

// True when no window holds the keyboard focus (no window manager hands it out), so that
// showing the dialog may give it to the view without taking it from anyone.
bool KeyboardFocusUnowned();

// Before the application object of a program that paints with the raster engine only: its
// windows are made without an OpenGL driver (on X11, Qt loads one with the first window, tens
// of MB resident even where nothing is drawn with it). A choice the environment already made
// stands.
void UseRasterWindowsOnly();
} // namespace ml::platform
