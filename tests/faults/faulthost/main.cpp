// A host in a process of its own, for the fault suite: the real dialog with the fake view,
// driven by lines on standard input while its event loop runs, so that the suite can kill it
// mid-operation, run it as another user or under a small file system, and reach its dialog
// from outside meanwhile.
//
//   request <base64 request JSON>   sent as the view; prints "RESULT <n>" or "RESULT none"
//   wait <event name> <ms>          prints "EVENT <base64 payload>" or "NONE"
//   count <event name>              prints "COUNT <n>"
//   file <path>                     runs the commands of that file, one per line
// The first line is "READY <dialog window id>", or "NOVIEW".

#include "DialogFixture.h"

#include <csignal>
#include <iostream>
#include <string>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>

namespace
{
void Say(const std::string& strLine)
{
    std::cout << strLine << std::endl;
}

void Run(CDialogFixture& fixture, const QByteArray& line)
{
    const QList<QByteArray> listWords = line.trimmed().split(' ');
    const QByteArray command = listWords.value(0);
    if (command == "request" && listWords.size() == 2)
    {
        const std::optional<std::int64_t> result =
            fixture.View().Send(fixture.DialogWindow(), QByteArray::fromBase64(listWords[1]));
        Say(result ? "RESULT " + std::to_string(*result) : std::string("RESULT none"));
    }
    else if (command == "wait" && listWords.size() == 3)
    {
        const std::optional<QString> payload =
            fixture.WaitForEvent(QString::fromUtf8(listWords[1]), listWords[2].toInt());
        Say(payload ? "EVENT " + payload->toUtf8().toBase64().toStdString() : std::string("NONE"));
    }
    else if (command == "file" && listWords.size() == 2)
    {
        QFile file(QString::fromUtf8(listWords[1]));
        if (file.open(QIODevice::ReadOnly))
        {
            while (!file.atEnd())
            {
                Run(fixture, file.readLine());
            }
        }
    }
    else if (command == "count" && listWords.size() == 2)
    {
        Say("COUNT " + std::to_string(fixture.EventCount(QString::fromUtf8(listWords[1]))));
    }
}
} // namespace

int main(int argc, char* argv[])
{
    // A file size limit stands in for a full disk where no small file system can be mounted: a
    // write past it must fail, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    CDialogFixture fixture;
    if (!fixture.Open())
    {
        Say("NOVIEW");
        return 1;
    }
    Say("READY " + std::to_string(fixture.DialogWindow()));

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&]() {
        char aBuffer[65536];
        const ssize_t nRead = ::read(STDIN_FILENO, aBuffer, sizeof(aBuffer));
        if (nRead <= 0)
        {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(aBuffer, static_cast<int>(nRead));
        // Commands run one after the other; one that waits pumps events, so no new read meanwhile.
        input.setEnabled(false);
        int nEnd = 0;
        while ((nEnd = pending.indexOf('\n')) >= 0)
        {
            const QByteArray line = pending.left(nEnd);
            pending.remove(0, nEnd + 1);
            Run(fixture, line);
        }
        input.setEnabled(true);
    });
    return app.exec();
}
