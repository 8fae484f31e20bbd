// The GUI thread's time in the request handler's destructor when the view hangs (it ignores its
// input's end and never leaves), against the least that ending the same process while waiting
// for it costs: one kill and the wait for its end. Then the whole dialog's destruction with a view
// that hangs in its handler while messages wait for it ("DeleteWindow" first, the view's end, the
// link's worker joined), against the same floor; the goal is at most 100 ms.
//
// Started with --client (as the dialog starts its view), this program is that hung view.
#include "BenchStats.h"
#include "CMaterialLibApplication.h"
#include "platform/ViewLink.h"
#include "quillon/CMaterialRequestHandler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace
{
constexpr int kRounds = 15;

constexpr int kDialogRounds = 10;

double ElapsedMs(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void PumpFor(int nMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The view: it takes the first message into its handler and never comes back.
int RunHungView(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    auto* pLink = new ml::platform::CViewLink(&window, [](ml::platform::CCopyDataMessage&) {
        for (;;)
            QThread::sleep(1);
        return true;
    });
    if (!pLink->IsListening())
        return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);
    return QApplication::exec();
}

// The dialog's destruction, GUI thread time, with its view hung and a burst waiting for it; without
// a view (none starts), the floor: the same dialog's widgets and handler.
std::vector<double> TimeDialogEnds(bool bWithView)
{
    qputenv("MATERIALLIB_VIEW_PROGRAM", bWithView ? QFile::encodeName(QCoreApplication::applicationFilePath())
                                                  : QByteArray("/nonexistent/view"));
    std::vector<double> vecTimes;
    const QString strLarge(64 * 1024, QLatin1Char('x'));
    for (int i = 0; i < kDialogRounds; ++i)
    {
        CMaterialLibApplication* pDialog = CMaterialLibApplication::GetSingletonInstance(
            QString(), nullptr, QString(), QString(), QString(), QString(), nullptr);
        pDialog->show();
        if (bWithView && pDialog->findChild<QWidget*>(QStringLiteral("viewContainer")) == nullptr)
        {
            std::fprintf(stderr, "the dialog shows no view\n");
            delete pDialog;
            return {};
        }
        for (int j = 0; j < 50; ++j)
            pDialog->SendCustomizedEvent(QStringLiteral("Waiting"), strLarge);
        PumpFor(100);
        QElapsedTimer timer;
        timer.start();
        delete pDialog;
        vecTimes.push_back(ElapsedMs(timer));
    }
    return vecTimes;
}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--client") == 0)
            return RunHungView(argc, argv);
    }
    QApplication app(argc, argv);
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
    // Quiet: the hung views' dropped messages are expected here.
    QLoggingCategory::setFilterRules(QStringLiteral("materiallib.*.warning=false"));
    const std::vector<double> vecDialog = TimeDialogEnds(true);
    const std::vector<double> vecBare = TimeDialogEnds(false);
    if (vecDialog.empty() || vecBare.empty())
        return 1;
    std::printf("%-44s median %8.3f ms  p99 %8.3f ms  (goal <= 100 ms)\n",
                "dialog destruction, hung view (GUI thread)", Median(vecDialog), P99(vecDialog));
    std::printf("%-44s median %8.3f ms  p99 %8.3f ms\n", "floor: the same dialog without a view",
                Median(vecBare), P99(vecBare));
    std::printf("excess over the floor (median) %.3f ms\n", Median(vecDialog) - Median(vecBare));
    std::fflush(stdout);
    // Their ends run on the events: time to leave, the end of input, then the kill.
    PumpFor(3000);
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
