// How long the host's GUI thread goes without a turn while the dialog works: a 10 ms ticker of
// the host measures its gaps during (a) adding a material with a 150 MB texture, (b) a cloud add
// from a slow server, (c) a pipelined flood of view requests while the host edits every 2 ms.
// The floor is the same ticker (and the same edits) in an idle run of the same process.
// Goal: p99 <= 20 ms, max <= 50 ms. Run under an X server: xvfb-run -a bench_guigap [--long]
// (--long floods for 60 s instead of 10 s).

#include "BenchStats.h"
#include "DialogFixture.h"
#include "TestHttpServer.h"
#include "platform/CopyDataFrame.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace
{
constexpr int kTickMs = 10;
constexpr int kEditMs = 2;
constexpr qint64 kLargeTexture = 150LL * 1024 * 1024;
constexpr int kLargeRounds = 3;
constexpr int kCloudRounds = 3;
// The cloud sample's images come at this rate: a slow line, an add takes about a second.
constexpr qint64 kCloudBytesPerSecond = 40 * 1024;
const QString kAddEvent = QStringLiteral("AddMaterialToProjectEvent");

// The host's own timer: the time between its ticks.
class CTicker final
{
public:
    CTicker()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            const qint64 nNow = m_clock.nsecsElapsed();
            m_vecGapsMs.push_back(static_cast<double>(nNow - m_nLast) / 1e6);
            m_nLast = nNow;
        });
    }
    void Start()
    {
        m_vecGapsMs.clear();
        m_clock.start();
        m_nLast = 0;
        m_timer.start();
    }
    std::vector<double> Stop()
    {
        m_timer.stop();
        return m_vecGapsMs;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nLast = 0;
    std::vector<double> m_vecGapsMs;
};

// The host's edits: a small change of its own data every 2 ms, counted.
class CEditor final
{
public:
    CEditor()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kEditMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            m_vecData[static_cast<std::size_t>(m_nEdits) % m_vecData.size()] += 1;
            ++m_nEdits;
        });
    }
    void Start()
    {
        m_nEdits = 0;
        m_clock.start();
        m_timer.start();
    }
    double StopPerSecond()
    {
        m_timer.stop();
        return static_cast<double>(m_nEdits) * 1000.0 /
               static_cast<double>(std::max<qint64>(1, m_clock.elapsed()));
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nEdits = 0;
    std::vector<int> m_vecData = std::vector<int>(4096, 0);
};

void Line(const char* szWhat, const std::vector<double>& vecGaps, const std::vector<double>& vecFloor)
{
    const double dMax = vecGaps.empty() ? -1 : *std::max_element(vecGaps.begin(), vecGaps.end());
    const double dFloorMax = vecFloor.empty() ? -1 : *std::max_element(vecFloor.begin(), vecFloor.end());
    std::printf("%-34s gap median %6.2f p99 %7.2f max %7.2f ms | idle p99 %6.2f max %6.2f | p99 ratio %5.2f "
                "(goal p99 <= 20, max <= 50) %s\n",
                szWhat, Median(vecGaps), P99(vecGaps), dMax, P99(vecFloor), dFloorMax,
                P99(vecGaps) / P99(vecFloor), P99(vecGaps) <= 20 && dMax <= 50 ? "met" : "NOT met");
}

void Idle(int nMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nMs)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

bool WriteRandomFile(const QString& strPath, qint64 nSize)
{
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly))
    {
        return false;
    }
    std::vector<quint32> vecBlock(1 << 18);
    for (qint64 nWritten = 0; nWritten < nSize;
         nWritten += static_cast<qint64>(vecBlock.size() * sizeof(quint32)))
    {
        QRandomGenerator::global()->fillRange(vecBlock.data(), vecBlock.size());
        file.write(reinterpret_cast<const char*>(vecBlock.data()), vecBlock.size() * sizeof(quint32));
    }
    return true;
}

QString Text(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// (a) One add of a project material with a fresh 150 MB image per round.
std::vector<double> LargeAdds(CDialogFixture& fixture, CTicker& ticker, const QString& strFolder)
{
    std::vector<double> vecGaps;
    for (int nRound = 0; nRound < kLargeRounds; ++nRound)
    {
        const QString strImage = strFolder + QStringLiteral("/large-%1.png").arg(nRound);
        if (!WriteRandomFile(strImage, kLargeTexture))
        {
            return {};
        }
        const QJsonObject material{
            {QStringLiteral("id"), QStringLiteral("large")},
            {QStringLiteral("name"), QStringLiteral("Large")},
            {QStringLiteral("diffuse_texture"), QJsonObject{{"texture_file", strImage}}}};
        ticker.Start();
        fixture.Request(QStringLiteral("AddMaterialToProject"),
                        QJsonObject{{QStringLiteral("MaterialJson"), Text(material)},
                                    {QStringLiteral("LibType"), QStringLiteral("project")}});
        const bool bAnswered = fixture.WaitForEvent(kAddEvent, 60000).has_value();
        const std::vector<double> vecRound = ticker.Stop();
        if (!bAnswered)
        {
            std::fprintf(stderr, "large add: no answer\n");
            return {};
        }
        vecGaps.insert(vecGaps.end(), vecRound.begin(), vecRound.end());
        QFile::remove(strImage);
    }
    return vecGaps;
}

// (b) A cloud add on an empty cache from a slow server.
std::vector<double> CloudAdds(CDialogFixture& fixture, CTicker& ticker, const QString& strCache)
{
    std::vector<double> vecGaps;
    for (int nRound = 0; nRound < kCloudRounds; ++nRound)
    {
        QDir(strCache).removeRecursively();
        ticker.Start();
        fixture.Request(QStringLiteral("AddMaterialToProject"),
                        QJsonObject{{QStringLiteral("MaterialId"), QStringLiteral("cloud-demo-0001")},
                                    {QStringLiteral("MaterialJson"), QStringLiteral("{}")},
                                    {QStringLiteral("IsCloudMaterial"), true},
                                    {QStringLiteral("LibType"), QStringLiteral("system")},
                                    {QStringLiteral("LibId"), QStringLiteral("cloud-demo")}});
        const bool bAnswered = fixture.WaitForEvent(kAddEvent, 30000).has_value();
        const std::vector<double> vecRound = ticker.Stop();
        if (!bAnswered)
        {
            std::fprintf(stderr, "cloud add: no answer\n");
            return {};
        }
        vecGaps.insert(vecGaps.end(), vecRound.begin(), vecRound.end());
    }
    return vecGaps;
}

// (c) Requests written to the dialog's socket as fast as it takes them, the replies read
// beside; the flood ends after nMs. The count of requests answered.
struct CFlood
{
    std::atomic<bool> bStop{false};
    std::atomic<qint64> nAnswered{0};
    std::atomic<bool> bFailed{false};
};

void Flood(ml::platform::NativeWindowHandle hDialog, CFlood& flood)
{
    const std::string strPath = ml::platform::CopyDataSocketPath(hDialog, false);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, strPath.c_str(), sizeof(address.sun_path) - 1);
    const int nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nFd < 0 || ::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        flood.bFailed = true;
        if (nFd >= 0)
            ::close(nFd);
        return;
    }
    std::atomic<qint64> nSent{0};
    std::thread reader([nFd, &flood, &nSent]() {
        unsigned char aReply[ml::platform::kReplyBytes];
        std::size_t nHave = 0;
        while (!(flood.bStop && flood.nAnswered >= nSent))
        {
            const ssize_t nRead = ::recv(nFd, aReply + nHave, sizeof(aReply) - nHave, 0);
            if (nRead <= 0)
            {
                flood.bFailed = nRead < 0 || !flood.bStop;
                return;
            }
            nHave += static_cast<std::size_t>(nRead);
            if (nHave == sizeof(aReply))
            {
                nHave = 0;
                ++flood.nAnswered;
            }
        }
    });
    for (qint64 nIndex = 0; !flood.bStop && !flood.bFailed; ++nIndex)
    {
        // Names of a bounded set of ids: the registry stays the same size however long it runs.
        const QJsonObject check{
            {QStringLiteral("MaterialName"), QStringLiteral("Flood %1").arg(nIndex % 500)},
            {QStringLiteral("MaterialId"), QStringLiteral("flood-%1").arg(nIndex % 500)}};
        const QByteArray baBody =
            QJsonDocument(QJsonObject{{QStringLiteral("MessageType"), QStringLiteral("CheckMaterialName")},
                                      {QStringLiteral("ParameterStr"), Text(check)}})
                .toJson(QJsonDocument::Compact);
        std::vector<unsigned char> vecFrame(ml::platform::kRequestHeaderBytes +
                                            static_cast<std::size_t>(baBody.size()));
        ml::platform::EncodeRequestHeader({0, 0, static_cast<std::uint32_t>(baBody.size())}, vecFrame.data());
        std::memcpy(vecFrame.data() + ml::platform::kRequestHeaderBytes, baBody.constData(),
                    static_cast<std::size_t>(baBody.size()));
        std::size_t nWritten = 0;
        while (nWritten < vecFrame.size())
        {
            const ssize_t n =
                ::send(nFd, vecFrame.data() + nWritten, vecFrame.size() - nWritten, MSG_NOSIGNAL);
            if (n <= 0)
            {
                flood.bFailed = true;
                break;
            }
            nWritten += static_cast<std::size_t>(n);
        }
        ++nSent;
    }
    // The reader leaves once every request sent is answered; a receiver that closed ends it too.
    ::shutdown(nFd, SHUT_WR);
    reader.join();
    ::close(nFd);
}

struct CFloodFigures
{
    std::vector<double> vecGaps;
    double dEditsPerSecond = 0;
    double dRequestsPerSecond = 0;
};

CFloodFigures FloodRun(CDialogFixture& fixture, CTicker& ticker, int nMs)
{
    CFloodFigures figures;
    CEditor editor;
    CFlood flood;
    ticker.Start();
    editor.Start();
    std::thread sender([&fixture, &flood]() { Flood(fixture.DialogWindow(), flood); });
    Idle(nMs);
    figures.dEditsPerSecond = editor.StopPerSecond();
    figures.vecGaps = ticker.Stop();
    flood.bStop = true;
    // The replies still due come while the event loop turns.
    std::atomic<bool> bJoined{false};
    std::thread joiner([&sender, &bJoined]() {
        sender.join();
        bJoined = true;
    });
    while (!bJoined)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    joiner.join();
    if (flood.bFailed)
    {
        std::fprintf(stderr, "flood: the connection failed\n");
    }
    figures.dRequestsPerSecond = static_cast<double>(flood.nAnswered) * 1000.0 / nMs;
    return figures;
}
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.path() + QStringLiteral("/cache")));
    qputenv("MATERIALLIB_LOCAL_DIR", QFile::encodeName(root.path() + QStringLiteral("/local/")));
    qputenv("MATERIALLIB_FAVORITES_DIR", QFile::encodeName(root.path() + QStringLiteral("/favorites/")));
    QApplication app(argc, argv);
    const bool bLong = app.arguments().contains(QStringLiteral("--long"));
    const int nFloodMs = bLong ? 60000 : 10000;

    CTestHttpServer server;
    if (!server.Listen())
    {
        std::fprintf(stderr, "no HTTP server\n");
        return 1;
    }
    server.SetRoot(QCoreApplication::applicationDirPath() + QStringLiteral("/cloud-sample/"));
    server.SetRate(kCloudBytesPerSecond);
    qputenv("MATERIALLIB_CLOUD_URL", server.BaseUrl().toLatin1());

    CDialogFixture fixture;
    if (!fixture.Open())
    {
        std::fprintf(stderr, "no dialog\n");
        return 1;
    }
    fixture.Request(QStringLiteral("RequestConfigurationInfo"), std::nullopt);
    if (!fixture.WaitForEvent(QStringLiteral("ConfigMaterialLibViewEvent")))
    {
        std::fprintf(stderr, "no configuration\n");
        return 1;
    }

    CTicker ticker;
    // The floor: the ticker and the edits with nothing else going on.
    CEditor idleEditor;
    ticker.Start();
    idleEditor.Start();
    Idle(3000);
    const double dIdleEdits = idleEditor.StopPerSecond();
    const std::vector<double> vecIdle = ticker.Stop();

    QDir().mkpath(root.path() + QStringLiteral("/images"));
    const std::vector<double> vecLarge = LargeAdds(fixture, ticker, root.path() + QStringLiteral("/images"));
    const std::vector<double> vecCloud =
        CloudAdds(fixture, ticker, root.path() + QStringLiteral("/local/cache/cloud"));
    const CFloodFigures flood = FloodRun(fixture, ticker, nFloodMs);

    std::printf("host GUI gaps (10 ms ticker), idle floor measured in the same run\n");
    Line("(a) add with a 150 MB texture", vecLarge, vecIdle);
    Line("(b) cloud add, slow server", vecCloud, vecIdle);
    Line(bLong ? "(c) request flood 60 s" : "(c) request flood 10 s", flood.vecGaps, vecIdle);
    std::printf("host edits every 2 ms: %.0f/s during the flood, %.0f/s idle (ratio %.2f); %.0f requests/s "
                "answered\n",
                flood.dEditsPerSecond, dIdleEdits, flood.dEditsPerSecond / dIdleEdits,
                flood.dRequestsPerSecond);
    return vecLarge.empty() || vecCloud.empty() || flood.vecGaps.empty() ? 1 : 0;
}
