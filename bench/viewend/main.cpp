// The GUI thread's time in the request handler's destructor when the view hangs (it ignores its
// input's end and never leaves), against the least that ending the same process while waiting
// for it costs: one kill and the wait for its end.
#include "BenchStats.h"
#include "quillon/CMaterialRequestHandler.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

namespace
{
constexpr int kRounds = 15;

double ElapsedMs(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString strView = dir.path() + QStringLiteral("/hungview");
    {
        QFile file(strView);
        if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
        {
            return 1;
        }
        file.write("#!/bin/sh\necho 12345\nexec sleep 60\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("MATERIALLIB_VIEW_PROGRAM", QFile::encodeName(strView));

    std::vector<double> vecDestructor;
    std::vector<double> vecFloor;
    QStringList listViews;
    for (int i = 0; i < kRounds; ++i)
    {
        auto pHandler = std::make_unique<CMaterialRequestHandler>(
            QStringLiteral("Engine"), QStringLiteral("token"), QStringLiteral("bench"), QString());
        if (pHandler->CreateChildWindow(QStringLiteral("KVT"), QStringLiteral("arg"), 0) !=
            QStringLiteral("12345"))
        {
            std::fprintf(stderr, "the hung view did not start\n");
            return 1;
        }
        listViews << QStringLiteral("/proc/%1").arg(pHandler->GetViewProcessId());
        QElapsedTimer timer;
        timer.start();
        pHandler.reset();
        vecDestructor.push_back(ElapsedMs(timer));

        QProcess process;
        process.start(strView, QStringList());
        if (!process.waitForReadyRead(10000))
        {
            return 1;
        }
        timer.start();
        process.kill();
        process.waitForFinished(5000);
        vecFloor.push_back(ElapsedMs(timer));
    }
    const double dMedian = Median(vecDestructor);
    const double dFloor = Median(vecFloor);
    std::printf("%-44s median %8.3f ms  p99 %8.3f ms\n", "handler destructor, hung view (GUI thread)",
                dMedian, P99(vecDestructor));
    std::printf("%-44s median %8.3f ms  p99 %8.3f ms\n", "floor: kill and wait for the same process", dFloor,
                P99(vecFloor));
    std::printf("ratio (median) %.4f\n", dMedian / dFloor);
    std::fflush(stdout);
    // The ended views are killed and reaped on the events (a zombie keeps its /proc entry).
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (std::none_of(listViews.begin(), listViews.end(),
                         [](const QString& strEntry) { return QFile::exists(strEntry); }))
        {
            loop.quit();
        }
    });
    poll.start(50);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return 0;
}
