// A view that breaks one rule of the launch or copy-data protocol, chosen by MLKIT_BAD_MODE;
// otherwise it behaves, so that the kit's report shows that one rule failing.

#include "CLaunchSegment.h"
#include "KitWire.h"
#include "MessageForms.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace
{
// Shared by the threads of the view: the end of stdin or a DeleteWindow sets it, and the waits in
// "no-reply" and "flood" and the timer in main poll it. It goes from false to true once and is
// never reset.
std::atomic<bool> g_bLeave{false};

sockaddr_un UnixAddress(const QString& strPath)
{
    // The path has to fit sun_path together with its terminating zero. snprintf cuts a longer one
    // instead of writing past the array, and the address then names another socket.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", strPath.toLocal8Bit().constData());
    return address;
}

// A raw connection for frames the kit's own sender would never write.
int RawConnect(const QString& strPath)
{
    // The caller gets the descriptor, or -1 when nobody listens at the path. It is left open on
    // purpose, since the modes that use it need the connection to stay up.
    const int nFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = UnixAddress(strPath);
    return ::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? nFd : -1;
}

bool ReadAll(int nFd, char* pData, size_t nSize)
{
    // A stream socket may hand over a frame in pieces, so the loop goes on until nSize bytes are
    // there. A closed connection (0) and an error (-1) both give false; a size of 0 succeeds
    // without a read, which lets a frame with an empty payload through.
    for (size_t nGot = 0; nGot < nSize;)
    {
        const ssize_t n = ::recv(nFd, pData + nGot, nSize - nGot, 0);
        if (n <= 0)
        {
            return false;
        }
        nGot += size_t(n);
    }
    return true;
}

// "short-reply": takes each frame whole and answers with the magic alone, 4 of the reply's bytes.
void AnswerShort(const QString& strPath)
{
    // The socket file of an earlier run would make bind fail, so it is unlinked first. This runs
    // before main prints the window id, so a failure here shows as exit code 5 without an id line.
    const int nListen = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = UnixAddress(strPath);
    ::unlink(address.sun_path);
    if (::bind(nListen, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(nListen, 4) != 0)
    {
        std::_Exit(5);
    }
    // One thread accepts and each connection gets one more. They are detached and run until the
    // process ends, so they take their descriptors by value: this function has long returned by
    // then.
    std::thread([nListen]() {
        for (int nFd = ::accept(nListen, nullptr, nullptr); nFd >= 0;
             nFd = ::accept(nListen, nullptr, nullptr))
        {
            std::thread([nFd]() {
                char header[ml::kit::nHeaderSize];
                while (ReadAll(nFd, header, sizeof(header)))
                {
                    // The payload size is little-endian at offset 20: the bytes 00 01 00 00 give
                    // 256. The cast to quint8 comes first because a plain char may be signed, and
                    // 0x80 would then spread ones over the higher bits.
                    const quint32 nSize = quint32(quint8(header[20])) | quint32(quint8(header[21])) << 8 |
                                          quint32(quint8(header[22])) << 16 |
                                          quint32(quint8(header[23])) << 24;
                    QByteArray baPayload(int(qMin(nSize, ml::kit::nFrameLimit)), Qt::Uninitialized);
                    // The payload is drained before the answer, so that the next read starts at a
                    // header. After the 4 bytes the connection stays open, which leaves the peer
                    // waiting for the rest. MSG_NOSIGNAL turns a peer that has left into an error
                    // instead of a SIGPIPE that ends the view.
                    if (!ReadAll(nFd, baPayload.data(), size_t(baPayload.size())) ||
                        ::send(nFd, "MLCR", 4, MSG_NOSIGNAL) != 4)
                    {
                        break;
                    }
                }
                ::close(nFd);
            }).detach();
        }
    }).detach();
}

// "names": the names the dialog granted, one "id=name" line each, for the test to read.
void RecordGrantedName(const ml::kit::CDialogMessageCheck& check)
{
    // Called for each inbound frame, so it filters: only name events for the ids that "names" mode
    // makes up are kept. The id "names-1" with the name "Oak_1" becomes the line "names-1=Oak_1".
    const QString strId = check.jsonPayload.value(QStringLiteral("MaterialId")).toString();
    if (check.strEvent != QLatin1String("ModifyMaterialNameEvent") ||
        !strId.startsWith(QLatin1String("names-")))
    {
        return;
    }
    // Appending keeps the lines in order of arrival and leaves those of an earlier start of the
    // view in place.
    QFile file(qEnvironmentVariable("MLKIT_NAMES_OUT"));
    if (file.open(QIODevice::Append))
    {
        file.write((strId + QLatin1Char('=') +
                    check.jsonPayload.value(QStringLiteral("MaterialName")).toString() + QLatin1Char('\n'))
                       .toUtf8());
    }
}

void ReadBlock(const QString& strKey)
{
    // Block and error are both dropped: what counts for the modes is when the block is read, not
    // what it holds.
    QByteArray baBlock;
    QString strError;
    ml::kit::ReadLaunchSegment(strKey, baBlock, strError);
}
} // namespace

// "foreign-peer": the request comes from a process the view did not start (a double fork
// leaves the grandchild to init), as from a helper service that is not the view's child.
bool SendFromForeignProcess(int argc, char* argv[])
{
    // No QCommandLineParser exists yet at this point, so the arguments are searched by hand. The
    // bound n + 1 < argc means that a trailing "--parent" without a value is ignored.
    QString strParent;
    for (int n = 1; n + 1 < argc; ++n)
    {
        if (QByteArray(argv[n]) == "--parent")
        {
            strParent = QString::fromLatin1(argv[n + 1]);
        }
    }
    // The fork has to come before QGuiApplication: a later child would share the X connection and
    // have none of the other threads.
    const pid_t nChild = ::fork();
    if (nChild != 0)
    {
        // The middle process exits at once, so this wait is short and leaves no zombie. The
        // original process then returns to main and carries on as the view.
        int nStatus = 0;
        ::waitpid(nChild, &nStatus, 0);
        return true;
    }
    if (::fork() != 0)
    {
        std::_Exit(0);
    }
    QString strError;
    ml::kit::CSender sender;
    sender.SetTarget(ml::kit::SocketPath(ml::kit::SocketFolder(strError), strParent.toULongLong()));
    qint64 nResult = 0;
    sender.Send(0, ml::kit::ViewRequest(QStringLiteral("RequestConfigurationInfo"), QString()), nResult,
                5000);
    // Without this exit the grandchild would return into main and become a second view. _Exit also
    // skips the exit handlers inherited from the parent.
    std::_Exit(0);
}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariable("MLKIT_BAD_MODE") == QLatin1String("foreign-peer"))
    {
        SendFromForeignProcess(argc, argv);
    }
    QGuiApplication app(argc, argv);
    const QString strMode = qEnvironmentVariable("MLKIT_BAD_MODE");
    QCommandLineParser parser;
    const QCommandLineOption optionClient(QStringLiteral("client"), QString(), QStringLiteral("id"));
    const QCommandLineOption optionParent(QStringLiteral("parent"), QString(), QStringLiteral("id"));
    const QCommandLineOption optionKey(QStringLiteral("launch-key"), QString(), QStringLiteral("key"));
    const QCommandLineOption optionSocketDir(QStringLiteral("socket-dir"), QString(), QStringLiteral("dir"));
    parser.addOptions({optionClient, optionParent, optionKey, optionSocketDir});
    parser.process(app);
    const quint64 nParent = parser.value(optionParent).toULongLong();
    const QString strKey = parser.value(optionKey);

    if (strMode == QLatin1String("exit"))
    {
        return 3;
    }
    // The block is read before the window id is printed; "late-block" leaves it to the receiver's
    // handler, which runs after that.
    if (strMode != QLatin1String("late-block"))
    {
        ReadBlock(parser.value(optionKey));
    }
    if (strMode == QLatin1String("silent"))
    {
        while (std::fgetc(stdin) != EOF)
        {
        }
        return 0;
    }
    if (strMode == QLatin1String("garbage") || strMode == QLatin1String("zero") ||
        strMode == QLatin1String("endless"))
    {
        if (strMode == QLatin1String("endless"))
        {
            // 100 times 10 digits make 1000 bytes without a line end, far more than the 64 that
            // the test's expected message allows for the first line.
            for (int n = 0; n < 100; ++n)
            {
                std::fputs("0123456789", stdout);
            }
        }
        std::fputs(strMode == QLatin1String("zero") ? "0\n" : "window 12\n", stdout);
        // stdout is fully buffered when it is a pipe, so without the flush the line would appear
        // only at exit, and this process waits for the end of its input first.
        std::fflush(stdout);
        while (std::fgetc(stdin) != EOF)
        {
        }
        return 0;
    }

    QWindow window;
    // fromWinId can return null for an id it can't wrap; the window then stays top-level, as in
    // "no-parent". The parent is set before the window is shown and before its id is printed.
    QWindow* pParent = QWindow::fromWinId(WId(nParent));
    if (pParent && strMode != QLatin1String("no-parent"))
    {
        window.setParent(pParent);
    }
    window.resize(300, 200);
    window.show();
    QString strError;
    const QString strFolder =
        parser.isSet(optionSocketDir) ? parser.value(optionSocketDir) : ml::kit::SocketFolder(strError);
    ml::kit::CReceiver receiver;
    if (strMode == QLatin1String("short-reply"))
    {
        // Takes the receiver's place at the same path. No handler sees DeleteWindow in this mode,
        // so only the end of stdin makes the view leave.
        AnswerShort(ml::kit::SocketPath(strFolder, window.winId()));
    }
    else
    {
        // The receiver listens before the id is printed, because the socket path follows from the
        // id and a frame may come as soon as the id is known.
        receiver.Listen(
            ml::kit::SocketPath(strFolder, window.winId()),
            [&](const ml::kit::CInbound& inbound) -> qint64 {
                if (strMode == QLatin1String("no-reply"))
                {
                    // Holds the frame beyond any reply time, until the view is told to leave.
                    for (int n = 0; n < 6000 && !g_bLeave; ++n)
                    {
                        // 6000 steps of 10 ms hold the frame for about 60 s at most, while a leave
                        // is noticed within one step.
                        QThread::msleep(10);
                    }
                }
                const ml::kit::CDialogMessageCheck check = ml::kit::CheckDialogMessage(inbound.baPayload);
                if (strMode == QLatin1String("crash-on-large") && inbound.baPayload.size() > 10 * 1024 * 1024)
                {
                    std::_Exit(9);
                }
                if (strMode == QLatin1String("crash-on-unknown") &&
                    check.strEvent == QLatin1String("NoSuchKitEvent"))
                {
                    std::_Exit(9);
                }
                // Late enough that the kit has taken the id and checked the block by then.
                if (strMode == QLatin1String("late-block") &&
                    check.strEvent == QLatin1String("ConfigMaterialLibViewEvent"))
                {
                    ReadBlock(strKey);
                }
                // Has to come before the next branch: exiting inside the handler means that it
                // never returns a result for this frame.
                if (check.strType == QLatin1String("DeleteWindow") &&
                    strMode == QLatin1String("leave-unreplied"))
                {
                    std::_Exit(0);
                }
                if (check.strType == QLatin1String("DeleteWindow") && strMode != QLatin1String("stay"))
                {
                    // Only a flag, so that the handler can still return its result before the
                    // timer in main ends the event loop.
                    g_bLeave = true;
                }
                RecordGrantedName(check);
                return 1;
            },
            2000, strError);
    }
    std::printf("%llu\n", static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);
    std::thread([&strMode]() {
        while (std::fgetc(stdin) != EOF)
        {
        }
        if (strMode != QLatin1String("stay"))
        {
            g_bLeave = true;
        }
    }).detach();

    const QString strDialog = ml::kit::SocketPath(strFolder, nParent);
    ml::kit::CSender sender;
    sender.SetTarget(strDialog);
    qint64 nResult = 0;
    if (strMode == QLatin1String("flood"))
    {
        // Each Send runs to its end before the next, and the first that fails ends the flood, as
        // does a request to leave.
        for (int n = 0; n < 100000 && !g_bLeave; ++n)
        {
            if (sender.Send(0,
                            ml::kit::ViewRequest(QStringLiteral("CheckMaterialName"), QStringLiteral("{}")),
                            nResult, 2000) != ml::kit::CSender::Ok)
            {
                break;
            }
        }
    }
    else if (strMode == QLatin1String("oversize") || strMode == QLatin1String("stall") ||
             strMode == QLatin1String("bad-magic"))
    {
        const int nFd = RawConnect(strDialog);
        QByteArray baFrame = ml::kit::EncodeRequest(0, 0, QByteArray(100, '{'));
        if (strMode == QLatin1String("oversize"))
        {
            // The size bytes 00 00 00 20 are little-endian 0x20000000, that is 536870912 bytes,
            // and none of them follow. The explicit length 4 is needed because the literal starts
            // with a zero byte and would otherwise give an empty array.
            baFrame = ml::kit::EncodeRequest(0, 0, QByteArray()).left(20) + QByteArray("\x00\x00\x00\x20", 4);
        }
        else if (strMode == QLatin1String("stall"))
        {
            baFrame = baFrame.left(60);
        }
        else
        {
            baFrame.replace(0, 4, "XXXX");
        }
        if (nFd >= 0 && ::write(nFd, baFrame.constData(), size_t(baFrame.size())) < 0)
        {
            return 4;
        }
        // Kept open: the kit must not wait on it.
    }
    else if (strMode == QLatin1String("bad-request"))
    {
        // A sound request comes first. The next carries ParameterStr as an object instead of JSON
        // text, and the last has valid JSON text whose MaterialJson is an object, so one run
        // breaks two separate rules.
        sender.Send(0, ml::kit::ViewRequest(QStringLiteral("RequestConfigurationInfo"), QString()), nResult,
                    5000);
        sender.Send(0,
                    QByteArray(R"({"MessageType":"AddMaterialToProject","ParameterStr":{"MaterialId":"x"}})"),
                    nResult, 5000);
        sender.Send(
            0,
            ml::kit::ViewRequest(
                QStringLiteral("AddMaterialToFavorite"),
                QStringLiteral(R"({"MaterialId":"a","MaterialJson":{"id":"a"},"IsCloudMaterial":"no"})")),
            nResult, 5000);
    }
    else if (strMode == QLatin1String("names"))
    {
        sender.Send(0, ml::kit::ViewRequest(QStringLiteral("RequestConfigurationInfo"), QString()), nResult,
                    5000);
        int nName = 0;
        for (const QString& strName : qEnvironmentVariable("MLKIT_NAMES").split(QLatin1Char('|')))
        {
            // Each name gets an id of its own, counted from names-0, so asking for the same name
            // twice is two checks for two materials.
            const QString strCheck =
                ml::kit::Compact({{QStringLiteral("MaterialName"), strName},
                                  {QStringLiteral("MaterialId"), QStringLiteral("names-%1").arg(nName++)}});
            sender.Send(0, ml::kit::ViewRequest(QStringLiteral("CheckMaterialName"), strCheck), nResult,
                        5000);
        }
    }
    else if (strMode != QLatin1String("no-config"))
    {
        // "hog": idle connections past the receiver's cap, then the request on a new one.
        for (int n = 0; strMode == QLatin1String("hog") && n < 40; ++n)
        {
            // The descriptors are dropped without being closed, so 40 silent connections stay open
            // while the request below is sent.
            RawConnect(strDialog);
        }
        sender.Send(0, ml::kit::ViewRequest(QStringLiteral("RequestConfigurationInfo"), QString()), nResult,
                    5000);
    }

    QTimer timer;
    // The flag may be set while the sends above still block, when a quit() would be lost because
    // exec() has not begun. Polling finds it at the first tick, and the stdin thread needs no Qt
    // call.
    QObject::connect(&timer, &QTimer::timeout, &app, [&app]() {
        if (g_bLeave)
        {
            app.quit();
        }
    });
    timer.start(5);
    app.exec();
    // The handler refers to locals of main, so the receiver stops before they go.
    receiver.Stop();
    return 0;
}
