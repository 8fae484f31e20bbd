// The library view holding 50,000 system and 10,000 project materials: the configuration up to
// the first painted tiles (its floor: parsing the message's JSON, the least any view must do), a
// search keystroke (the filter, the count per library, the grid's state), a scroll step and a
// PageDown (one repaint each), each in the real window, and the peak memory against the
// configuration's bytes. The floor of a keystroke is one scan of every material's search text for
// the typed text, the least any search as you type must do; the floor of a scroll step or a
// PageDown is a repaint of the same grid unmoved.

#include "CLibraryView.h"
#include "MaterialSearch.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QListView>
#include <QScrollBar>

using namespace ml::view;

namespace
{
constexpr int kMaterials = 50000;
constexpr int kProjectMaterials = 10000;
constexpr int kConfigurationRuns = 7;

// A figure of the process's memory in bytes ("VmHWM:" the peak, "VmRSS:" the present resident
// set), where the system tells it (0 elsewhere).
qint64 ResidentBytes(const QByteArray& key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
    {
        return 0;
    }
    for (const QByteArray& line : file.readAll().split('\n'))
    {
        if (line.startsWith(key))
        {
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return 0;
}

qint64 PeakResidentBytes()
{
    return ResidentBytes("VmHWM:");
}

// Starts the peak afresh at the present resident set, so a peak can be told for one step; false
// where the system cannot.
bool RestartPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

QByteArray ConfigurationMessage(int nCount)
{
    const char* aszNames[] = {"Oak",  "Walnut", "Brushed Steel", "Crème Marble",
                              "红砖", "Slate",  "Glass",         "Leather"};
    const char* aszCategories[] = {"Wood", "Metal", "Stone", "Masonry", "Glass", "Fabric"};
    QJsonArray arrayInstances;
    for (int i = 0; i < nCount; ++i)
    {
        arrayInstances.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("mat-%1").arg(i)},
            {QStringLiteral("name"), QStringLiteral("%1 %2").arg(QString::fromUtf8(aszNames[i % 8])).arg(i)},
            {QStringLiteral("category"), QString::fromLatin1(aszCategories[i % 6])},
            {QStringLiteral("base_color"), QJsonArray{(i % 97) / 97.0, (i % 31) / 31.0, (i % 13) / 13.0}},
            {QStringLiteral("roughness"), (i % 11) / 10.0}});
    }
    const QJsonObject jsonSystem{{QStringLiteral("name"), QStringLiteral("Big")},
                                 {QStringLiteral("instances"), arrayInstances}};
    // Project materials carry the 32-digit hex ids the dialog gives copies.
    QJsonArray arrayProject;
    for (int i = 0; i < kProjectMaterials; ++i)
    {
        arrayProject.append(
            QJsonObject{{QStringLiteral("id"),
                         QStringLiteral("%1").arg(quint64(i) * 2654435761ULL, 32, 16, QLatin1Char('0'))},
                        {QStringLiteral("name"),
                         QStringLiteral("%1 %2_1").arg(QString::fromUtf8(aszNames[i % 8])).arg(i)},
                        {QStringLiteral("category"), QString::fromLatin1(aszCategories[i % 6])},
                        {QStringLiteral("roughness"), (i % 11) / 10.0}});
    }
    const QJsonObject jsonProject{{QStringLiteral("name"), QStringLiteral("Project")},
                                  {QStringLiteral("instances"), arrayProject}};
    const QJsonObject jsonPayload{
        {QStringLiteral("SysJsonString"),
         QString::fromUtf8(QJsonDocument(jsonSystem).toJson(QJsonDocument::Compact))},
        {QStringLiteral("ProJsonString"),
         QString::fromUtf8(QJsonDocument(jsonProject).toJson(QJsonDocument::Compact))}};
    const QJsonObject jsonMessage{
        {QStringLiteral("MessageType"), QStringLiteral("SendCustomizedEvent")},
        {QStringLiteral("Parameter1"), QStringLiteral("ConfigMaterialLibViewEvent")},
        {QStringLiteral("Parameter2"),
         QString::fromUtf8(QJsonDocument(jsonPayload).toJson(QJsonDocument::Compact))}};
    return QJsonDocument(jsonMessage).toJson(QJsonDocument::Compact);
}

struct CStats
{
    double dMedian = 0.0;
    double dP99 = 0.0;
};

CStats Stats(std::vector<double> vecMs)
{
    std::sort(vecMs.begin(), vecMs.end());
    CStats stats;
    stats.dMedian = vecMs.at(vecMs.size() / 2);
    stats.dP99 = vecMs.at(std::min(vecMs.size() - 1, size_t(double(vecMs.size()) * 0.99)));
    return stats;
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QByteArray baMessage = ConfigurationMessage(kMaterials);
    QElapsedTimer timer;
    // Configuration received to first tiles painted, in fresh windows; its floor parses the message.
    std::vector<double> vecFirstPaint;
    std::vector<double> vecParse;
    // The view's own peak: above the resident set before the view is made, the bench's message
    // and Qt's start-up not counted.
    std::vector<double> vecViewPeak;
    for (int nRun = 0; nRun < kConfigurationRuns; ++nRun)
    {
        timer.start();
        const QJsonDocument document = QJsonDocument::fromJson(baMessage);
        const QJsonDocument documentInner =
            QJsonDocument::fromJson(document.object().value(QLatin1String("Parameter2")).toString().toUtf8());
        vecParse.push_back(timer.nsecsElapsed() / 1e6);
        const bool bPeak = RestartPeak();
        const qint64 nBefore = ResidentBytes("VmRSS:");
        CLibraryView viewRun(CViewSettings{});
        viewRun.resize(1000, 680);
        viewRun.show();
        QApplication::processEvents();
        timer.restart();
        viewRun.HandleDialogMessage(baMessage);
        auto* pRunTiles = viewRun.findChild<QListView*>(QStringLiteral("tiles"));
        pRunTiles->doItemsLayout();
        pRunTiles->viewport()->repaint();
        vecFirstPaint.push_back(timer.nsecsElapsed() / 1e6);
        if (bPeak && nBefore > 0)
        {
            vecViewPeak.push_back(double(PeakResidentBytes() - nBefore) / double(baMessage.size()));
        }
        (void)documentInner;
    }
    const CStats statsFirst = Stats(vecFirstPaint);
    const CStats statsParse = Stats(vecParse);
    std::printf(
        "configuration of %d + %d materials (%lld bytes) to first tiles painted (%d runs): median %.1f ms, "
        "p99 %.1f ms; floor (parsing it) median %.1f ms, p99 %.1f ms; ratio %.1f; target 300 ms: %s\n",
        kMaterials, kProjectMaterials, static_cast<long long>(baMessage.size()), kConfigurationRuns,
        statsFirst.dMedian, statsFirst.dP99, statsParse.dMedian, statsParse.dP99,
        statsFirst.dMedian / std::max(1e-6, statsParse.dMedian), statsFirst.dP99 <= 300.0 ? "met" : "missed");
    if (!vecViewPeak.empty())
    {
        // The first run's is the honest one: later views may reuse memory freed by the earlier.
        const CStats statsViewPeak = Stats(vecViewPeak);
        std::printf("view peak memory over the configuration's bytes: first run %.1f, median %.1f, p99 %.1f; "
                    "target 3: %s\n",
                    vecViewPeak.front(), statsViewPeak.dMedian, statsViewPeak.dP99,
                    vecViewPeak.front() <= 3.0 ? "met" : "missed");
    }

    CLibraryView view(CViewSettings{});
    view.resize(1000, 680);
    view.show();
    view.HandleDialogMessage(baMessage);
    QApplication::processEvents();
    auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));

    // Typing "wood", "brick", "steel 4" and clearing, a keystroke at a time, several rounds.
    const QStringList listWords = {QStringLiteral("wood"), QStringLiteral("creme"), QStringLiteral("steel 4"),
                                   QStringLiteral("mat-4999")};
    std::vector<QString> vecKeys;
    for (int i = 0; i < kMaterials; ++i)
    {
        vecKeys.push_back(FoldForSearch(QStringLiteral("Oak %1\nWood\nmat-%1").arg(i)));
    }
    std::vector<double> vecKeystroke;
    std::vector<double> vecFloor;
    volatile int nSink = 0;
    for (int nRound = 0; nRound < 5; ++nRound)
    {
        for (const QString& strWord : listWords)
        {
            for (int n = 1; n <= strWord.size(); ++n)
            {
                const QString strTyped = strWord.left(n);
                timer.restart();
                const QString strNeedle = FoldForSearch(strTyped);
                int nMatches = 0;
                for (const QString& strKey : vecKeys)
                {
                    nMatches += strKey.contains(strNeedle) ? 1 : 0;
                }
                nSink = nSink + nMatches;
                vecFloor.push_back(timer.nsecsElapsed() / 1e6);

                timer.restart();
                view.SetSearchText(strTyped);
                pTiles->viewport()->repaint();
                QApplication::processEvents();
                vecKeystroke.push_back(timer.nsecsElapsed() / 1e6);
                if (qEnvironmentVariableIsSet("BENCH_VIEW_TRACE"))
                {
                    std::printf("  \"%s\": %.2f ms\n", qPrintable(strTyped), vecKeystroke.back());
                }
            }
            view.SetSearchText(QString());
            QApplication::processEvents();
        }
    }
    const CStats statsKey = Stats(vecKeystroke);
    const CStats statsFloor = Stats(vecFloor);
    std::printf(
        "search keystroke (%zu): median %.2f ms, p99 %.2f ms; floor (one scan) median %.2f ms, p99 %.2f ms; "
        "ratio %.1f\n",
        vecKeystroke.size(), statsKey.dMedian, statsKey.dP99, statsFloor.dMedian, statsFloor.dP99,
        statsKey.dMedian / std::max(1e-6, statsFloor.dMedian));
    std::printf("target: keystroke p99 within 16 ms: %s\n", statsKey.dP99 <= 16.0 ? "met" : "missed");

    // Scroll steps through the whole grid, each with its repaint (new tiles rendered on the way).
    std::vector<double> vecScroll;
    std::vector<double> vecRepaint;
    QScrollBar* pBar = pTiles->verticalScrollBar();
    const int nStep = std::max(pBar->singleStep(), pBar->maximum() / 300);
    for (int nValue = 0; nValue <= pBar->maximum(); nValue += nStep)
    {
        timer.restart();
        pTiles->viewport()->repaint();
        vecRepaint.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        pBar->setValue(nValue);
        pTiles->viewport()->repaint();
        QApplication::processEvents();
        vecScroll.push_back(timer.nsecsElapsed() / 1e6);
    }
    const CStats statsScroll = Stats(vecScroll);
    const CStats statsRepaint = Stats(vecRepaint);
    std::printf(
        "scroll step (%zu): median %.2f ms, p99 %.2f ms; floor (repaint unmoved) median %.2f ms, p99 %.2f "
        "ms; ratio %.1f\n",
        vecScroll.size(), statsScroll.dMedian, statsScroll.dP99, statsRepaint.dMedian, statsRepaint.dP99,
        statsScroll.dMedian / std::max(1e-6, statsRepaint.dMedian));

    // PageDown on the grid, as a person pages through it, each with its repaint.
    pBar->setValue(0);
    pTiles->setCurrentIndex(pTiles->model()->index(0, 0));
    std::vector<double> vecPage;
    std::vector<double> vecPageFloor;
    for (int n = 0; n < 200 && pBar->value() < pBar->maximum(); ++n)
    {
        timer.restart();
        pTiles->viewport()->repaint();
        vecPageFloor.push_back(timer.nsecsElapsed() / 1e6);
        QKeyEvent eventPress(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        timer.restart();
        QApplication::sendEvent(pTiles, &eventPress);
        pTiles->viewport()->repaint();
        QApplication::processEvents();
        vecPage.push_back(timer.nsecsElapsed() / 1e6);
    }
    const CStats statsPage = Stats(vecPage);
    const CStats statsPageFloor = Stats(vecPageFloor);
    std::printf(
        "PageDown (%zu): median %.2f ms, p99 %.2f ms; floor (repaint unmoved) median %.2f ms, p99 %.2f ms; "
        "ratio %.1f; target p99 16 ms: %s\n",
        vecPage.size(), statsPage.dMedian, statsPage.dP99, statsPageFloor.dMedian, statsPageFloor.dP99,
        statsPage.dMedian / std::max(1e-6, statsPageFloor.dMedian),
        statsPage.dP99 <= 16.0 ? "met" : "missed");
    // Since the last restart of the peak: the fourth view with the search and paging above.
    const qint64 nPeak = PeakResidentBytes();
    std::printf(
        "process peak resident memory %.1f MiB; the configuration %.1f MiB; ratio %.1f; target 3: %s\n",
        nPeak / 1048576.0, baMessage.size() / 1048576.0, double(nPeak) / std::max(1, baMessage.size()),
        nPeak > 0 && nPeak <= 3 * qint64(baMessage.size()) ? "met" : "missed");
    return 0;
}
