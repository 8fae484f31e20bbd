#pragma once

// Qt side of copy-data messaging: opening a window for inbound messages and reading them
// out of the native events that Qt hands the window.

#include "CopyDataCore.h"
#include "QtCompat.h"

#include <QByteArray>
#include <QString>

class QWidget;

namespace ml::platform
{
// Lets copy data from other processes of this user reach pWindow (its native window is
// created). Windows: the per-window message filter. Linux: a receiver, a child object of
// pWindow, that hands each message to pWindow's nativeEvent as event type
// kLinuxCopyDataEventType, synchronously on the GUI thread, and replies with its result.
bool AllowCopyData(QWidget* pWindow);

// The event type under which the Linux receiver delivers; message points to a CCopyDataMessage.
inline constexpr const char* kLinuxCopyDataEventType = "materiallib_copydata_MSG";

// True when the native event is a copy-data message; fills the message's bytes (exactly
// cbData of them), dwData and sender. The bytes of a message being delivered are moved out,
// so a second read of the same event gives false.
bool ReadCopyDataEvent(const QByteArray& eventType, void* pMessage, CCopyDataMessage& message);

// The folder of the host process's executable as Qt text.
QString ExecutableFolderText();
} // namespace ml::platform
