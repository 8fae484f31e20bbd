// The library view holding 50,000 system and 10,000 project materials: the configuration up to
// the first painted tiles (its floor: the message's texts unescaped, the least any view must do), a
// search keystroke (the filter, the count per library, the grid's state), a scroll step and a
// PageDown (one repaint each), each in the real window, and the peak memory against the
// configuration's bytes. The floor of a keystroke is one scan of every material's search text for
// the typed text, the least any search as you type must do; the floor of a scroll step or a
// PageDown is a repaint of the same grid unmoved.

#include "BenchStats.h"
#include "CLibraryView.h"
#include "MaterialSearch.h"
#include "platform/Embedding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QListView>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>

using namespace ml::view;

namespace
{
constexpr int kMaterials = 50000;
constexpr int kProjectMaterials = 10000;
constexpr int kConfigurationRuns = 7;
constexpr int kScrollSteps = 300;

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

// strTextureFolder: the system library's texture folder, as the dialog gives it (its executable's
// folder followed by "/MaterialLocal/textures/"); the pictures are not there, as on a first start
// before the textures are installed.
QByteArray ConfigurationMessage(int nCount, const QString& strTextureFolder)
{
    const char* aszNames[] = {"Oak",  "Walnut", "Brushed Steel", "Crème Marble",
                              "红砖", "Slate",  "Glass",         "Leather"};
    const char* aszCategories[] = {"Wood", "Metal", "Stone", "Masonry", "Glass", "Fabric"};
    QJsonArray arrayInstances;
    const char* aszFiles[] = {"oak",   "walnut", "brushed_steel", "marble",
                              "brick", "slate",  "glass",         "leather"};
    for (int i = 0; i < nCount; ++i)
    {
        // As system libraries name them: a file relative to the library's texture folder.
        const QString strTexture = QStringLiteral("%1/%2_%3.png")
                                       .arg(QString::fromLatin1(aszCategories[i % 6]).toLower(),
                                            QString::fromLatin1(aszFiles[i % 8]))
                                       .arg(i);
        arrayInstances.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("mat-%1").arg(i)},
            {QStringLiteral("name"), QStringLiteral("%1 %2").arg(QString::fromUtf8(aszNames[i % 8])).arg(i)},
            {QStringLiteral("category"), QString::fromLatin1(aszCategories[i % 6])},
            {QStringLiteral("base_color"), QJsonArray{(i % 97) / 97.0, (i % 31) / 31.0, (i % 13) / 13.0}},
            {QStringLiteral("roughness"), (i % 11) / 10.0},
            {QStringLiteral("diffuse_texture"), QJsonObject{{QStringLiteral("texture_file"), strTexture}}}});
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
         QString::fromUtf8(QJsonDocument(jsonProject).toJson(QJsonDocument::Compact))},
        {QStringLiteral("TexturePath"), strTextureFolder}};
    const QJsonObject jsonMessage{
        {QStringLiteral("MessageType"), QStringLiteral("SendCustomizedEvent")},
        {QStringLiteral("Parameter1"), QStringLiteral("ConfigMaterialLibViewEvent")},
        {QStringLiteral("Parameter2"),
         QString::fromUtf8(QJsonDocument(jsonPayload).toJson(QJsonDocument::Compact))}};
    return QJsonDocument(jsonMessage).toJson(QJsonDocument::Compact);
}

// The JSON string whose text starts at p (past its opening quote) unescaped into baOut, a plain
// copy between escapes; returns past its closing quote. The floor of reading a configuration:
// every byte of the message read and its two levels of strings unescaped, nothing parsed.
const char* UnescapeString(const char* p, const char* pEnd, QByteArray& baOut)
{
    baOut.clear();
    baOut.reserve(int(pEnd - p));
    // The next quote and backslash, each looked for again only once passed.
    const auto fnFind = [&pEnd](const char* pFrom, char c) {
        return static_cast<const char*>(std::memchr(pFrom, c, std::size_t(pEnd - pFrom)));
    };
    const char* pQuote = fnFind(p, '"');
    const char* pSlash = fnFind(p, '\\');
    for (;;)
    {
        if (pQuote != nullptr && pQuote < p)
        {
            pQuote = fnFind(p, '"');
        }
        if (pSlash != nullptr && pSlash < p)
        {
            pSlash = fnFind(p, '\\');
        }
        if (pQuote == nullptr)
        {
            return pEnd;
        }
        if (pSlash == nullptr || pQuote < pSlash)
        {
            baOut.append(p, int(pQuote - p));
            return pQuote + 1;
        }
        baOut.append(p, int(pSlash - p));
        p = pSlash;
        if (p + 1 >= pEnd)
        {
            return pEnd;
        }
        const char c = p[1];
        if (c == 'u' && p + 6 <= pEnd)
        {
            const uint nCode = QByteArray(p + 2, 4).toUInt(nullptr, 16);
            baOut.append(QString(QChar(nCode)).toUtf8());
            p += 6;
            continue;
        }
        baOut.append(c == 'n'   ? '\n'
                     : c == 't' ? '\t'
                     : c == 'r' ? '\r'
                     : c == 'b' ? '\b'
                     : c == 'f' ? '\f'
                                : c);
        p += 2;
    }
}

// The text of the string member strKey of the JSON text, unescaped.
QByteArray MemberText(const QByteArray& baJson, const QByteArray& baKey)
{
    QByteArray baText;
    const int nAt = baJson.indexOf("\"" + baKey + "\":\"");
    if (nAt >= 0)
    {
        UnescapeString(baJson.constData() + nAt + baKey.size() + 4, baJson.constData() + baJson.size(),
                       baText);
    }
    return baText;
}

// The timings of a measured step and of its floor, taken in turns so that both see the same load.
struct CPaired
{
    std::vector<double> vecMeasured;
    std::vector<double> vecFloor;
};

double MsSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// One turn: the measured step, then its floor, each timed on its own (the floor second, so that
// what it leaves behind does not help the step).
template <class Floor, class Measured> void TimeTurn(CPaired& paired, Floor fnFloor, Measured fnMeasured)
{
    QElapsedTimer timer;
    timer.start();
    fnMeasured();
    paired.vecMeasured.push_back(MsSince(timer));
    timer.restart();
    fnFloor();
    paired.vecFloor.push_back(MsSince(timer));
}

// "<what> (<n>): median, p99; floor (<floor>) median, p99; ratio; target", the target on the p99.
void Report(const char* szWhat, const char* szFloor, const CPaired& paired, double dTargetMs)
{
    const double dMedian = Median(paired.vecMeasured);
    const double dFloor = Median(paired.vecFloor);
    std::printf("%s (%zu): median %.2f ms, p99 %.2f ms; floor (%s) median %.2f ms, p99 %.2f ms; ratio %.1f",
                szWhat, paired.vecMeasured.size(), dMedian, P99(paired.vecMeasured), szFloor, dFloor,
                P99(paired.vecFloor), dMedian / std::max(1e-6, dFloor));
    if (dTargetMs > 0)
    {
        std::printf("; target p99 %.0f ms: %s", dTargetMs,
                    P99(paired.vecMeasured) <= dTargetMs ? "met" : "missed");
    }
    std::printf("\n");
}
} // namespace

int main(int argc, char* argv[])
{
    // As the view's program starts.
    ml::platform::UseRasterWindowsOnly();
    QApplication app(argc, argv);
    // Keeps the floors' results alive, so that the compiler cannot drop their work.
    volatile int nSink = 0;
    // The message is made by a run of its own and read here in one piece: the objects that make
    // it would leave freed memory behind that the view's first run would reuse unseen.
    if (argc == 4 && qstrcmp(argv[1], "--write-message") == 0)
    {
        QFile file(QString::fromLocal8Bit(argv[2]));
        return file.open(QIODevice::WriteOnly) &&
                       file.write(ConfigurationMessage(kMaterials, QString::fromLocal8Bit(argv[3]))) > 0
                   ? 0
                   : 1;
    }
    QTemporaryDir dirMessage;
    const QString strMessage = dirMessage.filePath(QStringLiteral("message.json"));
    QFile fileMessage(strMessage);
    if (QProcess::execute(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--write-message"), strMessage,
                           dirMessage.filePath(QStringLiteral("MaterialLocal/textures/"))}) != 0 ||
        !fileMessage.open(QIODevice::ReadOnly))
    {
        std::fprintf(stderr, "bench_view: the message could not be made\n");
        return 1;
    }
    const QByteArray baMessage = fileMessage.readAll();
    std::printf("configuration of %d + %d materials: %lld bytes\n", kMaterials, kProjectMaterials,
                static_cast<long long>(baMessage.size()));
    // Configuration received to first tiles painted, in fresh windows; its floor unescapes the
    // message's texts.
    CPaired pairedFirst;
    // The view's own peak above the resident set just before: from the configuration on (what
    // grows with the libraries), and from the window's making on (Qt's fonts and styles of a
    // first window included).
    std::vector<double> vecViewPeak;
    std::vector<double> vecWindowPeak;
    for (int nRun = 0; nRun < kConfigurationRuns; ++nRun)
    {
        const bool bWindowPeak = RestartPeak();
        const qint64 nBeforeWindow = ResidentBytes("VmRSS:");
        CLibraryView viewRun(CViewSettings{});
        viewRun.resize(1000, 680);
        viewRun.show();
        QApplication::processEvents();
        auto* pRunTiles = viewRun.findChild<QListView*>(QStringLiteral("tiles"));
        const qint64 nWindowPeak = PeakResidentBytes();
        const bool bPeak = RestartPeak();
        const qint64 nBefore = ResidentBytes("VmRSS:");
        qint64 nPeak = 0;
        TimeTurn(
            pairedFirst,
            [&]() {
                const QByteArray baPayload = MemberText(baMessage, "Parameter2");
                nSink = nSink + MemberText(baPayload, "SysJsonString").size() +
                        MemberText(baPayload, "ProJsonString").size();
            },
            [&]() {
                viewRun.HandleDialogMessage(baMessage);
                pRunTiles->doItemsLayout();
                pRunTiles->viewport()->repaint();
                // Read here: the floor's own objects are no part of the view's peak.
                nPeak = PeakResidentBytes();
            });
        if (qEnvironmentVariableIsSet("BENCH_VIEW_TRACE"))
        {
            std::printf("  run %d: %.2f ms, floor %.2f ms\n", nRun + 1, pairedFirst.vecMeasured.back(),
                        pairedFirst.vecFloor.back());
        }
        if (bPeak && nBefore > 0)
        {
            vecViewPeak.push_back(double(nPeak - nBefore) / double(baMessage.size()));
        }
        if (bWindowPeak && nBeforeWindow > 0)
        {
            vecWindowPeak.push_back(double(std::max(nWindowPeak, nPeak) - nBeforeWindow) /
                                    double(baMessage.size()));
        }
    }
    Report("configuration to first tiles painted", "its texts unescaped", pairedFirst, 300.0);
    // The cold one, in a process that has not yet had the memory or loaded the fonts it needs.
    std::printf("  its first run %.2f ms, floor %.2f ms\n", pairedFirst.vecMeasured.front(),
                pairedFirst.vecFloor.front());
    if (!vecViewPeak.empty())
    {
        // The first run's is the honest one: later views may reuse memory freed by the earlier.
        std::printf(
            "view peak memory from the configuration on, over the configuration's bytes: first run %.1f, "
            "median %.1f, p99 %.1f; target 3: %s\n",
            vecViewPeak.front(), Median(vecViewPeak), P99(vecViewPeak),
            vecViewPeak.front() <= 3.0 ? "met" : "missed");
    }
    if (!vecWindowPeak.empty())
    {
        std::printf("the same from the window's making on: first run %.1f, median %.1f, p99 %.1f\n",
                    vecWindowPeak.front(), Median(vecWindowPeak), P99(vecWindowPeak));
    }
    // For a profile of one part: BENCH_VIEW_ONLY=configuration or search.
    const QByteArray baOnly = qgetenv("BENCH_VIEW_ONLY");
    if (baOnly == "configuration")
    {
        return 0;
    }

    CLibraryView view(CViewSettings{});
    view.resize(1000, 680);
    view.show();
    view.HandleDialogMessage(baMessage);
    QApplication::processEvents();
    auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));

    // Four queries typed a keystroke at a time, several rounds; the floor scans every material's
    // search text for the typed text once.
    const QStringList listWords = {QStringLiteral("wood"), QStringLiteral("creme"), QStringLiteral("steel 4"),
                                   QStringLiteral("mat-4999")};
    std::vector<QString> vecKeys;
    for (int i = 0; i < kMaterials; ++i)
    {
        vecKeys.push_back(FoldForSearch(QStringLiteral("Oak %1\nWood\nmat-%1").arg(i)));
    }
    CPaired pairedKey;
    for (int nRound = 0; nRound < 5; ++nRound)
    {
        for (const QString& strWord : listWords)
        {
            for (int n = 1; n <= strWord.size(); ++n)
            {
                const QString strTyped = strWord.left(n);
                TimeTurn(
                    pairedKey,
                    [&]() {
                        const QString strNeedle = FoldForSearch(strTyped);
                        int nMatches = 0;
                        for (const QString& strKey : vecKeys)
                        {
                            nMatches += strKey.contains(strNeedle) ? 1 : 0;
                        }
                        nSink = nSink + nMatches;
                    },
                    [&]() {
                        view.SetSearchText(strTyped);
                        pTiles->viewport()->repaint();
                        QApplication::processEvents();
                    });
                if (qEnvironmentVariableIsSet("BENCH_VIEW_TRACE"))
                {
                    std::printf("  \"%s\": %.2f ms\n", qPrintable(strTyped), pairedKey.vecMeasured.back());
                }
            }
            view.SetSearchText(QString());
            QApplication::processEvents();
        }
    }
    Report("search keystroke", "one scan", pairedKey, 16.0);
    if (baOnly == "search")
    {
        return 0;
    }

    // Scroll steps through the whole grid, each with its repaint (new tiles rendered on the way);
    // a PageDown as a person pages through it. The floor of both: a repaint of the grid unmoved.
    // The step is a share of the whole grid's height: the scroll bar grows while the batched
    // layout goes on.
    QScrollBar* pBar = pTiles->verticalScrollBar();
    const auto repaint = [pTiles]() { pTiles->viewport()->repaint(); };
    CPaired pairedScroll;
    const int nColumns = std::max(1, pTiles->viewport()->width() / std::max(1, pTiles->gridSize().width()));
    const int nGridHeight =
        (pTiles->model()->rowCount() + nColumns - 1) / nColumns * pTiles->gridSize().height();
    const int nStep = std::max(pBar->singleStep(), nGridHeight / kScrollSteps);
    // The whole grid laid out first (bounded: a layout that never ends shows as fewer steps).
    QElapsedTimer timerLayout;
    timerLayout.start();
    while (pBar->maximum() < nGridHeight - 2 * pTiles->gridSize().height() - pTiles->viewport()->height() &&
           timerLayout.elapsed() < 30000)
    {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    for (int nValue = 0; nValue <= pBar->maximum(); nValue += nStep)
    {
        TimeTurn(pairedScroll, repaint, [&]() {
            pBar->setValue(nValue);
            repaint();
            QApplication::processEvents();
        });
    }
    Report("scroll step", "repaint unmoved", pairedScroll, 0.0);

    pBar->setValue(0);
    pTiles->setCurrentIndex(pTiles->model()->index(0, 0));
    CPaired pairedPage;
    for (int n = 0; n < 200 && pBar->value() < pBar->maximum(); ++n)
    {
        TimeTurn(pairedPage, repaint, [&]() {
            QKeyEvent eventPress(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            QApplication::sendEvent(pTiles, &eventPress);
            repaint();
            QApplication::processEvents();
        });
    }
    Report("PageDown", "repaint unmoved", pairedPage, 16.0);
    // Since the last restart of the peak: the last view with the search and paging above.
    const qint64 nPeak = PeakResidentBytes();
    std::printf(
        "process peak resident memory %.1f MiB; the configuration %.1f MiB; ratio %.1f; target 3: %s\n",
        nPeak / 1048576.0, baMessage.size() / 1048576.0, double(nPeak) / std::max(1, baMessage.size()),
        nPeak > 0 && nPeak <= 3 * qint64(baMessage.size()) ? "met" : "missed");
    return nSink == -1 ? 1 : 0;
}
