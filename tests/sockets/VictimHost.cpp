// The victim of the two-user socket suite: a host with the real dialog and the fake view,
// run as the victim's user. It prints "READY <dialog socket> <view socket> <private folder|->"
// and then answers commands on standard input, one line each, while its event loop runs:
//   request   the configuration request as the view makes it; "ANSWER <result|FAIL> <how>",
//             how: EVENT (the dialog's answer reached the view), DROPPED (the dialog logged it
//             as not delivered) or NONE
//   hold <n>  opens n connections of its own to the dialog and keeps them; "HELD <n>"
//   memory    "MEMORY <VmRSS kB> <VmHWM kB>" of this process, the dialog's
// It leaves at the end of its input.

#include "DialogFixture.h"
#include "platform/CopyDataFrame.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

namespace
{
// The dialog's transport is a copy of its own inside the library; what it drops shows in its log.
std::atomic<int> g_nDropped{0};
QtMessageHandler g_fnPreviousHandler = nullptr;

void CountDrops(QtMsgType eType, const QMessageLogContext& context, const QString& strMessage)
{
    if (strMessage.contains(QLatin1String("ConfigMaterialLibViewEvent")) &&
        strMessage.contains(QLatin1String("dropped")))
        ++g_nDropped;
    g_fnPreviousHandler(eType, context, strMessage);
}

void Say(const std::string& strLine)
{
    std::cout << strLine << std::endl;
}

bool WaitFor(const std::function<bool()>& fnDone, int nTimeoutMs)
{
    QDeadlineTimer deadline(nTimeoutMs);
    while (!fnDone())
    {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

std::string MemoryLine()
{
    QFile status(QStringLiteral("/proc/self/status"));
    long long nRss = -1;
    long long nHwm = -1;
    if (status.open(QIODevice::ReadOnly))
    {
        for (const QByteArray& baLine : status.readAll().split('\n'))
        {
            const QList<QByteArray> listParts = baLine.simplified().split(' ');
            if (listParts.value(0) == "VmRSS:")
                nRss = listParts.value(1).toLongLong();
            else if (listParts.value(0) == "VmHWM:")
                nHwm = listParts.value(1).toLongLong();
        }
    }
    return "MEMORY " + std::to_string(nRss) + " " + std::to_string(nHwm);
}

class CVictim
{
public:
    bool Open()
    {
        if (!m_fixture.Open())
            return false;
        // The folder the dialog handed its view when it could not use the shared one.
        const std::optional<QJsonObject> block = m_fixture.View().WaitForLaunchBlock();
        const std::string strPrivate =
            block ? QFile::encodeName(block->value(QStringLiteral("SocketDir")).toString()).toStdString()
                  : std::string();
        if (!strPrivate.empty() && !ml::platform::UseCopyDataFolder(strPrivate))
            return false;
        Say("READY " + ml::platform::CopyDataSocketPath(m_fixture.DialogWindow(), false) + " " +
            ml::platform::CopyDataSocketPath(m_fixture.View().WindowId(), false) + " " +
            (strPrivate.empty() ? std::string("-") : strPrivate));
        return true;
    }

    void Command(const QByteArray& baLine)
    {
        const QList<QByteArray> listParts = baLine.trimmed().split(' ');
        const QByteArray baCommand = listParts.value(0);
        if (baCommand == "request")
            Request();
        else if (baCommand == "hold")
            Hold(listParts.value(1).toInt());
        else if (baCommand == "memory")
            Say(MemoryLine());
    }

    ~CVictim()
    {
        for (int nFd : m_vecHeld)
            ::close(nFd);
    }

private:
    void Request()
    {
        const int nDroppedBefore = g_nDropped;
        const int nEventsBefore = m_fixture.EventCount(QStringLiteral("ConfigMaterialLibViewEvent"));
        const std::optional<std::int64_t> nResult =
            m_fixture.Request(QStringLiteral("RequestConfigurationInfo"), std::nullopt);
        std::string strHow = "NONE";
        WaitFor(
            [&] {
                if (m_fixture.EventCount(QStringLiteral("ConfigMaterialLibViewEvent")) > nEventsBefore)
                    strHow = "EVENT";
                else if (g_nDropped > nDroppedBefore)
                    strHow = "DROPPED";
                return strHow != "NONE";
            },
            15000);
        Say("ANSWER " + (nResult ? std::to_string(*nResult) : std::string("FAIL")) + " " + strHow);
    }

    void Hold(int nCount)
    {
        const std::string strPath = ml::platform::CopyDataSocketPath(m_fixture.DialogWindow(), false);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, strPath.c_str(), sizeof(address.sun_path) - 1);
        int nHeld = 0;
        for (int i = 0; i < nCount; ++i)
        {
            const int nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            {
                m_vecHeld.push_back(nFd);
                ++nHeld;
            }
            else
                ::close(nFd);
            // The dialog takes them as they come; its backlog is shorter than the cap.
            QTest::qWait(1);
        }
        Say("HELD " + std::to_string(nHeld));
    }

    CDialogFixture m_fixture;
    std::vector<int> m_vecHeld;
};
} // namespace

int main(int argc, char* argv[])
{
    g_fnPreviousHandler = qInstallMessageHandler(&CountDrops);
    QApplication app(argc, argv);
    CVictim victim;
    if (!victim.Open())
    {
        Say("NOVIEW");
        return 1;
    }
    // Commands come on a reader thread, so the dialog keeps serving its sockets meanwhile.
    std::thread([&app, &victim] {
        std::string strLine;
        while (std::getline(std::cin, strLine))
        {
            const QByteArray baLine = QByteArray::fromStdString(strLine);
            QMetaObject::invokeMethod(&app, [&victim, baLine] { victim.Command(baLine); });
        }
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); });
    }).detach();
    const int nCode = app.exec();
    return nCode;
}
