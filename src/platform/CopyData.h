#pragma once

// Qt side of copy-data messaging: opening a window for inbound messages and reading them
// out of the native events that Qt hands the window.

#include "CopyDataCore.h"
#include "CopyDataSender.h"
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

// Linux: narrows who may talk with pWindow to one process, as SO_PEERCRED reports it: from now
// on its receiver accepts only peers that are nPeerPid (with bDescendants, or a process below
// it) or this process, and the sender to hTarget delivers only to a socket whose listener is
// such a process. Windows: nothing (WM_COPYDATA names no sending process).
void RestrictCopyDataPeers(QWidget* pWindow, NativeWindowHandle hTarget, qint64 nPeerPid, bool bDescendants);

// The same for the process that started this one, exactly (a view and its dialog).
void RestrictCopyDataPeersToParent(QWidget* pWindow, NativeWindowHandle hTarget);

// The event type under which the Linux receiver delivers; message points to a CCopyDataMessage.
inline constexpr const char* kLinuxCopyDataEventType = "materiallib_copydata_MSG";

// True when the native event is a copy-data message; fills the message's bytes (exactly
// cbData of them), dwData and sender. The bytes of a message being delivered are moved out,
// so a second read of the same event gives false.
bool ReadCopyDataEvent(const QByteArray& eventType, void* pMessage, CCopyDataMessage& message);

// Hands the bytes to the target's ordered sender (QueueCopyData) and returns at once. A message
// that is not delivered is dropped with a qWarning naming strLabel and its size; false when
// that happened at once.
bool QueueCopyDataBytes(NativeWindowHandle hTarget, std::vector<char> vecBytes, const QString& strLabel,
                        NativeWindowHandle hSender = 0, FnCopyDataDone fnDone = {});

// The same for a message whose bytes are made on the target's worker in their turn
// (QueueCopyDataJob).
bool QueueCopyDataJobBytes(NativeWindowHandle hTarget, std::size_t nReserveBytes, FnCopyDataProduce fnProduce,
                           const QString& strLabel);

// The same for a message made in pieces while it is sent (QueueCopyDataStream).
bool QueueCopyDataStreamBytes(NativeWindowHandle hTarget, std::size_t nReserveBytes,
                              std::shared_ptr<ICopyDataStream> pStream, const QString& strLabel);

// The private copy-data folder this process made because the shared one was taken (Linux,
// without XDG_RUNTIME_DIR); empty otherwise. The dialog hands it to its view.
QString PrivateCopyDataFolderText();
// Makes this process use that folder (the view's --socket-dir); false when it is refused
// (not a folder of this user with mode 0700).
bool UseCopyDataFolderText(const QString& strFolder);

// The folder of the host process's executable as Qt text.
QString ExecutableFolderText();
} // namespace ml::platform
