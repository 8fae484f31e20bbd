#pragma once

// Qt side of copy-data messaging: opening a window for inbound messages and handing them to
// the window's handler (Linux) or reading them out of its native events (Windows).

#include "CopyDataCore.h"
#include "CopyDataSender.h"
#include "QtCompat.h"

#include <functional>

#include <QByteArray>
#include <QString>

class QWidget;

namespace ml::platform
{
// Handles one inbound message on the GUI thread and gives the reply (true: handled); it may take
// the message's bytes, delete the window or run a nested event loop.
using FnCopyDataHandler = std::function<bool(CCopyDataMessage&)>;

// Lets copy data from other processes of this user reach pWindow (its native window is
// created). Linux: a receiver, a child object of pWindow, hands each message to fnHandler,
// synchronously on the GUI thread, and replies with its result; a second call replaces the
// handler. Windows: the per-window message filter; a message arrives as WM_COPYDATA at
// pWindow's nativeEvent (read it with ReadCopyDataEvent) and fnHandler is not used.
bool AllowCopyData(QWidget* pWindow, FnCopyDataHandler fnHandler);
// The object name of that receiver among pWindow's children (none on Windows).
inline constexpr const char* kCopyDataReceiverName = "materiallib_copydata_receiver";

// Linux: narrows who may talk with pWindow to one process, as SO_PEERCRED reports it: from now
// on its receiver accepts only peers that are nPeerPid (with bDescendants, or a process below
// it) or this process, and the sender to hTarget delivers only to a socket whose listener is
// such a process. Windows: nothing (WM_COPYDATA names no sending process).
void RestrictCopyDataPeers(QWidget* pWindow, NativeWindowHandle hTarget, qint64 nPeerPid, bool bDescendants);

// The same for the process that started this one, exactly (a view and its dialog).
void RestrictCopyDataPeersToParent(QWidget* pWindow, NativeWindowHandle hTarget);

// Linux: the event type of a copy-data message that a test hands a window as a native event
// itself (message points to a CCopyDataMessage); the receiver calls the handler instead.
inline constexpr const char* kLinuxCopyDataEventType = "materiallib_copydata_MSG";

// What a sender reads back for a message whose handler returned true: that result (1) on Linux;
// 0 on Windows, where the native-event hook never writes one.
std::int64_t HandledReply();

// True when the native event is a copy-data message (Windows: WM_COPYDATA); fills the
// message's bytes (exactly cbData of them), dwData and sender.
bool ReadCopyDataEvent(const QByteArray& eventType, void* pMessage, CCopyDataMessage& message);

// Hands the bytes to the sender of the link whose target is hTarget (QueueCopyData, CViewLink)
// and returns at once. A message that is not delivered is dropped with a warning naming strLabel
// and its size; false when that happened at once or no link sends to hTarget.
bool QueueCopyDataBytes(NativeWindowHandle hTarget, std::vector<char> vecBytes, const QString& strLabel,
                        NativeWindowHandle hSender = 0, FnCopyDataDone fnDone = {});

// The drop reporter of the links: a warning under materiallib.transport naming the message.
void WarnCopyDataDropped(const CCopyDataDrop& drop);

// The same for the target's last message, put ahead of everything queued (QueueCopyDataFirst).
bool QueueCopyDataFirstBytes(NativeWindowHandle hTarget, std::vector<char> vecBytes, const QString& strLabel);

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
