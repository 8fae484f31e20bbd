// The library view holding 50,000 materials: a search keystroke (the filter, the count per
// library, the grid's state) and a scroll step (one repaint), each in the real window. The floor
// of a keystroke is one scan of every material's search text for the typed text, the least any
// search as you type must do; the floor of a scroll step is a repaint of the same grid unmoved.

#include "CLibraryView.h"
#include "MaterialSearch.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QScrollBar>

using namespace ml::view;

namespace
{
constexpr int kMaterials = 50000;

// Builds the message that fills the view. The library is JSON text inside the payload, which is
// again JSON text inside the message, so a reader has to parse three times.
QByteArray ConfigurationMessage(int nCount)
{
    const char* aszNames[] = {"Oak",  "Walnut", "Brushed Steel", "Crème Marble",
                              "红砖", "Slate",  "Glass",         "Leather"};
    const char* aszCategories[] = {"Wood", "Metal", "Stone", "Masonry", "Glass", "Fabric"};
    QJsonArray arrayInstances;
    for (int i = 0; i < nCount; ++i)
    {
        // The remainders spread names, categories and colours without random numbers, so each run
        // gets the same data. Material 9 is "Walnut 9" (9 % 8 = 1) in "Masonry" (9 % 6 = 3) with
        // roughness 0.9.
        arrayInstances.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("mat-%1").arg(i)},
            {QStringLiteral("name"), QStringLiteral("%1 %2").arg(QString::fromUtf8(aszNames[i % 8])).arg(i)},
            {QStringLiteral("category"), QString::fromLatin1(aszCategories[i % 6])},
            {QStringLiteral("base_color"), QJsonArray{(i % 97) / 97.0, (i % 31) / 31.0, (i % 13) / 13.0}},
            {QStringLiteral("roughness"), (i % 11) / 10.0}});
    }
    const QJsonObject jsonSystem{{QStringLiteral("name"), QStringLiteral("Big")},
                                 {QStringLiteral("instances"), arrayInstances}};
    const QJsonObject jsonPayload{
        {QStringLiteral("SysJsonString"),
         QString::fromUtf8(QJsonDocument(jsonSystem).toJson(QJsonDocument::Compact))},
        {QStringLiteral("ProJsonString"), QStringLiteral(R"({"instances":[]})")}};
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

// Sorts its own copy. With the 120 keystrokes of this run, the median is index 60 and the p99
// index 118, since 118.8 is cut down; min keeps the index within the vector. Needs at least one
// value.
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
    CLibraryView view(CViewSettings{});
    view.resize(1000, 680);
    view.show();
    QElapsedTimer timer;
    timer.start();
    // The time covers both the message and the events it leaves behind, which processEvents runs
    // before the clock is read.
    view.HandleDialogMessage(ConfigurationMessage(kMaterials));
    QApplication::processEvents();
    std::printf("configuration of %d materials: %.1f ms\n", kMaterials, timer.nsecsElapsed() / 1e6);
    // Looked up by object name, so the grid has to keep the name "tiles" for this program to work.
    auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));

    // Typing "wood", "brick", "steel 4" and clearing, a keystroke at a time, several rounds.
    const QStringList listWords = {QStringLiteral("wood"), QStringLiteral("creme"), QStringLiteral("steel 4"),
                                   QStringLiteral("mat-4999")};
    // The keys are folded before any timing, so the floor is the scan alone and not the
    // preparation of the texts.
    std::vector<QString> vecKeys;
    for (int i = 0; i < kMaterials; ++i)
    {
        vecKeys.push_back(FoldForSearch(QStringLiteral("Oak %1\nWood\nmat-%1").arg(i)));
    }
    std::vector<double> vecKeystroke;
    std::vector<double> vecFloor;
    // Writing the match count to a volatile keeps the compiler from dropping a scan whose result
    // nobody uses.
    volatile int nSink = 0;
    for (int nRound = 0; nRound < 5; ++nRound)
    {
        for (const QString& strWord : listWords)
        {
            // Types the word one letter at a time: "wood" gives "w", "wo", "woo" and "wood". The
            // four words have 4, 5, 7 and 8 letters, so five rounds give 120 samples.
            for (int n = 1; n <= strWord.size(); ++n)
            {
                const QString strTyped = strWord.left(n);
                timer.restart();
                // Folding the typed text counts towards the floor, as a search has to do that for
                // each keystroke.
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
                // repaint draws at once instead of queueing a paint, so the drawing falls inside
                // the measured time; processEvents then runs whatever the new text has posted.
                pTiles->viewport()->repaint();
                QApplication::processEvents();
                vecKeystroke.push_back(timer.nsecsElapsed() / 1e6);
                if (qEnvironmentVariableIsSet("BENCH_VIEW_TRACE"))
                {
                    std::printf("  \"%s\": %.2f ms\n", qPrintable(strTyped), vecKeystroke.back());
                }
            }
            // Clears the search outside the timing, so the first letter of the next word filters
            // the full list and not the matches of the last word.
            view.SetSearchText(QString());
            QApplication::processEvents();
        }
    }
    const CStats statsKey = Stats(vecKeystroke);
    const CStats statsFloor = Stats(vecFloor);
    // The lower limit of 1e-6 ms on the divisor avoids a division by zero if the floor's median
    // rounds to nothing.
    std::printf(
        "search keystroke (%zu): median %.2f ms, p99 %.2f ms; floor (one scan) median %.2f ms, p99 %.2f ms; "
        "ratio %.1f\n",
        vecKeystroke.size(), statsKey.dMedian, statsKey.dP99, statsFloor.dMedian, statsFloor.dP99,
        statsKey.dMedian / std::max(1e-6, statsFloor.dMedian));
    std::printf("target: keystroke p99 within 50 ms: %s\n", statsKey.dP99 <= 50.0 ? "met" : "missed");

    // Scroll steps through the whole grid, each with its repaint (new tiles rendered on the way).
    std::vector<double> vecScroll;
    std::vector<double> vecRepaint;
    QScrollBar* pBar = pTiles->verticalScrollBar();
    // Caps the run at about 300 steps however long the grid is: a maximum of 90000 gives steps of
    // 300, unless the bar's own single step is larger.
    const int nStep = std::max(pBar->singleStep(), pBar->maximum() / 300);
    for (int nValue = 0; nValue <= pBar->maximum(); nValue += nStep)
    {
        timer.restart();
        // The floor of this step: the grid is drawn where the last step left it, so the tiles in
        // sight have been drawn before.
        pTiles->viewport()->repaint();
        vecRepaint.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        // Moving the bar and repainting are timed together. At the first step the value is already
        // 0 after a fresh start, so nothing moves there.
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
    return 0;
}
