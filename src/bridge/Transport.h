#pragma once

// The one way out for dialog messages: the envelope and the ordered sender of the view's window.

#include "platform/CopyDataCore.h"
#include "platform/CopyDataSender.h"

#include <cstddef>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

namespace ml
{
// Builds {"MessageType", "Parameter1", "Parameter2"} (empty parameters left out) and hands it
// to the view's sender; returns at once. baParameter2 is the second parameter already in
// UTF-8, so a long payload is never turned into a QString again. Nothing is sent to window 0;
// a message that cannot be carried is dropped with a warning.
void PostDialogMessage(platform::NativeWindowHandle hView, const QString& strMessageType,
                       const QString& strParameter1, const QByteArray& baParameter2);
void PostDialogMessage(platform::NativeWindowHandle hView, const QString& strMessageType,
                       const QString& strParameter1, const QString& strParameter2);
// The view's last message ("DeleteWindow"): it goes ahead of everything queued for the view,
// which is dropped, and cuts off a large message being sent, so the view leaves at once.
void PostLastDialogMessage(platform::NativeWindowHandle hView, const QString& strMessageType);
// A dialog message (envelope included, as EncodeDialogMessageBytes would give it) made in pieces
// on the view's sender when its turn comes: a large one is escaped neither on the GUI thread nor
// out of order, is never held whole, and the view reads its start while the rest is escaped.
// strLabel names it in the log; nReserveBytes counts against the sender's bound until it is made.
void PostDialogMessageStream(platform::NativeWindowHandle hView, const QString& strLabel,
                             std::size_t nReserveBytes, std::shared_ptr<platform::ICopyDataStream> pStream);
} // namespace ml
