// A stand-in library view for integration tests. Started as a view is
// (--client <id> --parent <id> --launch-key <key> [--socket-dir <folder>]), it reports its window id, prints
// each launch block it was handed as "BLOCK <base64 JSON>" ({"ClientId", "ViewArgument", "Options"}), each
// copy-data message it receives as "RECV <dwData> <sender> <base64>" and obeys commands on
// standard input: "SEND <target> <base64>" (answered by "SENT <result|FAIL> <n>", n counting
// the SEND commands from 1) and "QUIT". It leaves on "DeleteWindow" and at end of input,
// printing "EXIT" last. The customised event "FakeViewLeave" makes it leave by itself, with the
// event's text as its exit code.
//
// MATERIALLIB_FAKEVIEW_LOG=<file>: every line also goes to that file, and standard output gets
// only the id line, for views that the code under test starts and whose output it keeps.
// "BLOCK <base64 JSON>" gives the launch block's DevicePixelRatio, ScreenName and SocketDir, and
// the view's Pid.
// Each key press that reaches the view's window is printed as "KEY <Qt key> <base64 text>".
// MATERIALLIB_FAKEVIEW_MODE: exit | junk | big | zero | silent | slow (handler sleeps
// MATERIALLIB_FAKEVIEW_DELAY_MS before returning).

#include "platform/CopyData.h"
#include "platform/ViewLink.h"
#include "quillon/LaunchBlock.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <QApplication>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <quillon/LaunchBlock.h>

namespace
{
using ml::platform::CCopyDataMessage;
using ml::platform::NativeWindowHandle;

// Offscreen windows are numbered from 1 in every process; starting ours far above keeps the
// view's socket name apart from the windows of the test process beside it.
constexpr WId kFirstOffscreenId = 100000;

class COutput
{
public:
    static COutput& Instance()
    {
        static COutput* pOutput = new COutput(); // never destroyed: the input reader may outlive main
        return *pOutput;
    }

    void Line(const std::string& strLine, bool bIdLine = false)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pLog != nullptr)
        {
            std::fprintf(m_pLog, "%s\n", strLine.c_str());
            std::fflush(m_pLog);
        }
        if (m_pLog == nullptr || bIdLine)
        {
            std::fprintf(stdout, "%s\n", strLine.c_str());
            std::fflush(stdout);
        }
    }

private:
    COutput()
    {
        const QByteArray baLog = qgetenv("MATERIALLIB_FAKEVIEW_LOG");
        if (!baLog.isEmpty())
            m_pLog = std::fopen(baLog.constData(), "a");
    }

    std::mutex m_mutex;
    std::FILE* m_pLog = nullptr;
};

class CFakeViewWindow final : public QWidget
{
public:
    explicit CFakeViewWindow(int nDelayMs)
        : m_nDelayMs(nDelayMs)
    {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, QColor(0x2e, 0x7d, 0x5b));
        setPalette(palette);
        resize(320, 240);
    }

protected:
    // Keys that reach the view, so tests see where the keyboard focus is.
    void keyPressEvent(QKeyEvent* pEvent) override
    {
        const QByteArray baText = pEvent->text().toUtf8();
        COutput::Instance().Line("KEY " + std::to_string(pEvent->key()) + " " +
                                 baText.toBase64().toStdString());
    }

    bool nativeEvent(const QByteArray& eventType, void* pMessage, ml::NativeEventResult* pResult) override
    {
        CCopyDataMessage message;
        if (!ml::platform::ReadCopyDataEvent(eventType, pMessage, message))
            return QWidget::nativeEvent(eventType, pMessage, pResult);
        return Receive(message);
    }

public:
    bool Receive(const CCopyDataMessage& message)
    {
        const QByteArray baBytes(message.vecBytes.data(), static_cast<int>(message.vecBytes.size()));
        COutput::Instance().Line("RECV " + std::to_string(message.nDwData) + " " +
                                 std::to_string(message.hSender) + " " + baBytes.toBase64().toStdString());
        if (m_nDelayMs > 0)
            QThread::msleep(static_cast<unsigned long>(m_nDelayMs));
        const QJsonObject object = QJsonDocument::fromJson(baBytes).object();
        if (object.value("MessageType").toString() == "DeleteWindow")
            QCoreApplication::exit(0);
        // The view leaving by itself, not told to: the event's text is its exit code.
        if (object.value("MessageType").toString() == "SendCustomizedEvent" &&
            object.value("Parameter1").toString() == "FakeViewLeave")
            QCoreApplication::exit(object.value("Parameter2").toString().toInt());
        return true;
    }

private:
    int m_nDelayMs;
};

// For the misbehaving modes: hold on until the launcher lets go of our input.
int WaitForEndOfInput()
{
    std::string strLine;
    while (std::getline(std::cin, strLine))
    {
        if (strLine == "QUIT")
            break;
    }
    return 0;
}

CFakeViewWindow* CreateReceivingWindow(int nDelayMs)
{
    const bool bSharedIds = QGuiApplication::platformName() != "xcb";
    if (bSharedIds)
    {
        QWindow probe;
        probe.create();
        for (WId nId = probe.winId(); nId != 0 && nId < kFirstOffscreenId; ++nId)
        {
            QWindow spacer;
            spacer.create();
        }
    }
    // Another view of the same test may hold the next id: take the one after.
    for (int nAttempt = 0;; ++nAttempt)
    {
        auto* pWindow = new CFakeViewWindow(nDelayMs);
        // The link a view has, as the reference view has it: the receiver and the one sender.
        auto* pLink = new ml::platform::CViewLink(
            pWindow, [pWindow](CCopyDataMessage& message) { return pWindow->Receive(message); });
        if (pLink->IsListening() || !bSharedIds || nAttempt == 100)
            return pWindow;
        delete pWindow;
    }
}

void HandleCommand(const QByteArray& baLine, QWidget* pWindow, int& nSendCount)
{
    const QList<QByteArray> listParts = baLine.trimmed().split(' ');
    if (listParts.value(0) == "QUIT")
    {
        QCoreApplication::exit(0);
        return;
    }
    if (listParts.value(0) != "SEND")
        return;
    const int nSequence = ++nSendCount;
    bool bOk = false;
    const auto hTarget = static_cast<NativeWindowHandle>(listParts.value(1).toULongLong(&bOk));
    CCopyDataMessage message;
    message.hSender = static_cast<NativeWindowHandle>(pWindow->winId());
    const QByteArray baBytes = QByteArray::fromBase64(listParts.value(2));
    message.vecBytes.assign(baBytes.begin(), baBytes.end());
    // The receiver may be the test's GUI thread, which waits for our answer: never block here.
    // One ordered worker per target, as the reference view sends.
    auto fnReport = [nSequence](std::optional<std::int64_t> nResult) {
        COutput::Instance().Line("SENT " + (nResult ? std::to_string(*nResult) : std::string("FAIL")) + " " +
                                 std::to_string(nSequence));
    };
    // The view talks with one dialog: a SEND to another window aims the link there.
    ml::platform::CViewLink* pLink = ml::platform::CViewLink::Of(pWindow);
    if (bOk && pLink->Target() != hTarget)
        pLink->SetTarget(hTarget);
    if (!bOk || !pLink->Sender().Queue(std::move(message), "SEND", fnReport))
        fnReport(std::nullopt);
}
} // namespace

int main(int argc, char* argv[])
{
    const QByteArray baMode = qgetenv("MATERIALLIB_FAKEVIEW_MODE");
    if (baMode == "exit")
        return 3;
    if (baMode == "junk" || baMode == "big" || baMode == "zero")
    {
        COutput::Instance().Line(baMode == "junk" ? "hello" : baMode == "big" ? "4294967297" : "0", true);
        return WaitForEndOfInput();
    }
    if (baMode == "silent")
        return WaitForEndOfInput();

    QApplication app(argc, argv);
    NativeWindowHandle hParent = 0;
    const QStringList listArguments = QCoreApplication::arguments();
    const int nParentIndex = listArguments.indexOf("--parent");
    if (nParentIndex >= 0)
        hParent = static_cast<NativeWindowHandle>(listArguments.value(nParentIndex + 1).toULongLong());
    const int nDelayMs = baMode == "slow" ? qEnvironmentVariableIntValue("MATERIALLIB_FAKEVIEW_DELAY_MS") : 0;

    // The launch block is read before the id line, after which it is wiped.
    const int nKeyIndex = listArguments.indexOf("--launch-key");
    CLaunchBlock block;
    const bool bHasBlock =
        nKeyIndex >= 0 && CLaunchBlock::ReadFromSharedMemory(listArguments.value(nKeyIndex + 1), block);
    // The dialog's private socket folder, as every view must take it; one not ours is refused.
    const int nFolderIndex = listArguments.indexOf("--socket-dir");
    const QString strSocketDir = nFolderIndex >= 0 ? listArguments.value(nFolderIndex + 1)
                                 : bHasBlock       ? block.strSocketDir
                                                   : QString();
    if (!strSocketDir.isEmpty() && !ml::platform::UseCopyDataFolderText(strSocketDir))
        return 1;

    CFakeViewWindow* pWindow = CreateReceivingWindow(nDelayMs);
    if (hParent != 0)
    {
        if (QWindow* pParentWindow = QWindow::fromWinId(static_cast<WId>(hParent)))
            pWindow->windowHandle()->setParent(pParentWindow);
    }
    pWindow->show();
    const auto hOwnWindow = static_cast<NativeWindowHandle>(pWindow->winId());
    COutput::Instance().Line(std::to_string(hOwnWindow), true);
    if (bHasBlock)
    {
        const QJsonObject object{{"ClientId", block.strClientId},
                                 {"ViewArgument", block.strViewArgument},
                                 {"Options", block.strOptions},
                                 {"DevicePixelRatio", block.dDevicePixelRatio},
                                 {"ScreenName", block.strScreenName},
                                 {"SocketDir", block.strSocketDir},
                                 {"Pid", QCoreApplication::applicationPid()}};
        COutput::Instance().Line(
            "BLOCK " + QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64().toStdString());
    }

    // Commands arrive on a reader thread and run on the GUI thread; end of input ends the view.
    int nSendCount = 0;
    std::thread([&app, pWindow, &nSendCount] {
        std::string strLine;
        while (std::getline(std::cin, strLine))
        {
            const QByteArray baLine = QByteArray::fromStdString(strLine);
            QMetaObject::invokeMethod(
                &app, [baLine, pWindow, &nSendCount] { HandleCommand(baLine, pWindow, nSendCount); });
            if (strLine == "QUIT")
                return;
        }
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); });
    }).detach();

    const int nCode = app.exec();
    delete pWindow; // joins the link's worker and removes the socket file
    COutput::Instance().Line("EXIT");
    std::fflush(stdout);
    // The input reader may still be blocked in a read; do not wait for it.
    std::_Exit(nCode);
}
