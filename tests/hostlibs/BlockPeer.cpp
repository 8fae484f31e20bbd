// Makes a launch segment as the dialog does and writes a block into it, for the test that runs
// it where /dev/shm is full: "segment <size>" or "handler". Prints OK or ERROR and the reason.
#include "quillon/CMaterialRequestHandler.h"
#include "quillon/LaunchSegment.h"

#include <cstdio>

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList listArgs = app.arguments().mid(1);
    QString strError;
    if (listArgs.size() == 2 && listArgs.at(0) == QLatin1String("segment"))
    {
        CLaunchSegment segment;
        const int nSize = listArgs.at(1).toInt();
        if (!segment.Create(nSize) || !segment.Write(QByteArray(nSize, 'x')))
        {
            strError = segment.ErrorString();
        }
    }
    else if (listArgs.size() == 1 && listArgs.at(0) == QLatin1String("handler"))
    {
        const CMaterialRequestHandler handler(QStringLiteral("engine"), QString(), QStringLiteral("cache"),
                                              QString());
        if (handler.GetSharedMemoryError() != QSharedMemory::NoError)
        {
            strError = handler.GetSharedMemoryErrorString();
        }
    }
    else
    {
        return 2;
    }
    std::printf("%s\n", strError.isEmpty() ? "OK" : qPrintable(QStringLiteral("ERROR ") + strError));
    return 0;
}
