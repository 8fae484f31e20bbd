#pragma once

// Test-side handle on the fake library view (materiallib-fakeview). Either it starts the view
// itself (Start), or it follows the one view that the code under test starts next
// (ExpectLaunch, WaitForLaunch). It collects the copy-data messages that the view received
// and sends messages as the view. Every wait pumps the calling thread's events, so windows of
// the test process keep receiving meanwhile. Use it on the GUI thread only.

#include "platform/CopyDataCore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QVector>

class CFakeViewProcess final
{
public:
    // One copy-data message as the view received it.
    struct CMessage
    {
        std::uint64_t nDwData = 0;
        ml::platform::NativeWindowHandle hSender = 0;
        QByteArray baBytes;

        // The bytes as a JSON object; empty when they are none.
        QJsonObject Json() const;
        QString MessageType() const { return Json().value("MessageType").toString(); }
    };

    CFakeViewProcess();
    // Ends a started view (QUIT, then kill) and drops the environment that ExpectLaunch set.
    ~CFakeViewProcess();
    CFakeViewProcess(const CFakeViewProcess&) = delete;
    CFakeViewProcess& operator=(const CFakeViewProcess&) = delete;

    // $MATERIALLIB_TEST_BIN/materiallib-fakeview, else the program beside the test.
    static QString ProgramPath();

    // Starts the view with --client KVT --parent <hParent>; strMode sets
    // MATERIALLIB_FAKEVIEW_MODE (and nDelayMs its delay). True when it printed a window id.
    bool Start(ml::platform::NativeWindowHandle hParent = 0, const QString& strMode = QString(),
               int nDelayMs = 0, int nTimeoutMs = 10000);

    // Points MATERIALLIB_VIEW_PROGRAM at the fake view and has the next view started from
    // this process (by anyone) report to this object.
    void ExpectLaunch(const QString& strMode = QString(), int nDelayMs = 0);
    // Waits for that view's window id.
    bool WaitForLaunch(int nTimeoutMs = 10000);

    // The launch block that the view read, as {"ClientId", "ViewArgument", "Options"}; nullopt
    // when it read none within the wait.
    std::optional<QJsonObject> WaitForLaunchBlock(int nTimeoutMs = 10000);

    // The view's window id; 0 before it reported one.
    ml::platform::NativeWindowHandle WindowId() const;

    // Messages received so far, in arrival order.
    QVector<CMessage> Received();
    // Waits until a message received so far or later satisfies the predicate; copies it out.
    bool WaitForMessage(const std::function<bool(const CMessage&)>& predicate, CMessage* pFound = nullptr,
                        int nTimeoutMs = 10000);
    // The same for the first message whose "MessageType" is strType.
    bool WaitForMessageType(const QString& strType, QJsonObject* pFound = nullptr, int nTimeoutMs = 10000);

    // Sends the bytes to hTarget as the view (sender: the view's window id) and waits for the
    // receiver's result; empty when it was not delivered. A started view sends them itself;
    // a launched one is stood in for by a worker of this process, the same on the wire.
    std::optional<std::int64_t> Send(ml::platform::NativeWindowHandle hTarget, const QByteArray& baBytes,
                                     int nTimeoutMs = 70000);
    std::optional<std::int64_t> SendJson(ml::platform::NativeWindowHandle hTarget, const QJsonObject& object,
                                         int nTimeoutMs = 70000);

    // True once the view has left ("EXIT" seen, or a started process finished).
    bool HasExited();
    bool WaitForExit(int nTimeoutMs = 10000);
    // Asks a started view to leave (QUIT) and waits for it.
    bool Quit(int nTimeoutMs = 10000);
    // Exit code of a started view that finished; -1 otherwise.
    int ExitCode() const;

private:
    struct CPrivate;
    std::unique_ptr<CPrivate> m_pPrivate;
};
