// The configuration handshake with a large system library, end to end (request written until the
// view has the whole event), against the floor of the same run: read the file, write the project
// export, escape both twice (one size pass, one write pass), move the bytes through a socket to a
// reader that keeps them. Also the GUI thread's share (its CPU time until the event was complete,
// and the wall time until the reply to the request as a bound) and the dialog's peak memory for one
// handshake, as a multiple of the file size; the GUI thread's longest turn of its event loop in the
// handshake, and its time for a name check that follows it.
//
// One program in three roles. Without arguments it drives: for each case it writes a system
// library into a folder of its own, copies itself there and runs the copy as the host (the
// executable folder is the host's). The host opens the real dialog, whose view is this program
// again (started with --client), and asks for the configuration as the view does. An argument
// runs only the cases whose name starts with it ("20 MB").

#include "BenchStats.h"
#include "CMaterialLibApplication.h"
#include "bridge/units/JsonWriter.h"
#include "platform/CopyData.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <orvane/AppearanceModel.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <quillon/Common.h>

namespace
{
using Clock = std::chrono::steady_clock;

const char* const kViewLogVariable = "MATERIALLIB_BENCHVIEW_LOG";
const char* const kViewProgramVariable = "MATERIALLIB_BENCH_PROGRAM";

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// ---- view role ----------------------------------------------------------------------------

class CBenchViewWindow final : public QWidget
{
protected:
    bool nativeEvent(const QByteArray& eventType, void* pMessage, ml::NativeEventResult* pResult) override
    {
        // Stamped first: the message is complete once the handler runs; reading it out is the view's own
        // work.
        const std::int64_t nNs = NowNs();
        ml::platform::CCopyDataMessage message;
        if (!ml::platform::ReadCopyDataEvent(eventType, pMessage, message))
        {
            return QWidget::nativeEvent(eventType, pMessage, pResult);
        }
        return Receive(message, nNs);
    }

public:
    bool Receive(const ml::platform::CCopyDataMessage& message, std::int64_t nNs)
    {
        // Only the configuration counts; the favourites event of the same handshake may come first.
        const std::string strHead(message.vecBytes.data(),
                                  std::min<std::size_t>(message.vecBytes.size(), 200));
        if (strHead.find(R"("Parameter1":"ConfigMaterialLibViewEvent")") != std::string::npos)
        {
            std::ofstream log(qgetenv(kViewLogVariable).constData(), std::ios::app);
            log << "RECV " << message.vecBytes.size() << ' ' << nNs << '\n';
        }
        // The answer to the name check that follows each handshake.
        if (strHead.find(R"("Parameter1":"ModifyMaterialNameEvent")") != std::string::npos)
        {
            std::ofstream log(qgetenv(kViewLogVariable).constData(), std::ios::app);
            log << "NAME " << std::string(message.vecBytes.begin(), message.vecBytes.end()) << '\n';
        }
        if (message.vecBytes.size() < 100 &&
            std::string(message.vecBytes.begin(), message.vecBytes.end()).find("DeleteWindow") !=
                std::string::npos)
        {
            QCoreApplication::exit(0);
        }
        return true;
    }
};

int RunView(int argc, char* argv[])
{
    QApplication app(argc, argv);
    CBenchViewWindow window;
    window.resize(320, 240);
    if (!ml::platform::AllowCopyData(&window, [&window](ml::platform::CCopyDataMessage& message) {
            return window.Receive(message, NowNs());
        }))
    {
        return 1;
    }
    window.show();
    std::cout << window.winId() << std::endl;
    std::thread([] {
        std::string strLine;
        while (std::getline(std::cin, strLine))
        {
        }
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); });
    }).detach();
    const int nCode = app.exec();
    std::_Exit(nCode);
}

// ---- host role ----------------------------------------------------------------------------

qint64 StatusKb(const char* pszField)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
    {
        return -1;
    }
    for (const QByteArray& baLine : status.readAll().split('\n'))
    {
        if (baLine.startsWith(pszField))
        {
            return baLine.mid(static_cast<int>(std::strlen(pszField)))
                .trimmed()
                .split(' ')
                .value(0)
                .toLongLong();
        }
    }
    return -1;
}

bool ResetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// CPU time of the calling thread.
double ThreadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct CHandshake
{
    double dHandlerMs = 0;   // until the dialog's reply to the request
    double dGuiCpuMs = 0;    // the GUI thread's CPU time until the view had the whole event
    double dReceivedMs = -1; // until the view had the whole event; -1 when none came
    // The GUI thread's CPU time until the view also had the answer to a name check sent once the
    // event was in: the registry's filling with the project's names included.
    double dGuiCpuNamedMs = -1;
    bool bNameRight = false; // that answer saw the project's names
    // The GUI thread's longest time in one turn of its event loop during the handshake (CPU time:
    // waiting for events is no stall), and its time in the event loop for the name check.
    double dLongestStallMs = 0;
    double dNameCheckCpuMs = -1;
    std::size_t nBytes = 0;
};

class CHost
{
public:
    CHost(ml::platform::NativeWindowHandle hDialog, QString strLogPath)
        : m_hDialog(hDialog)
        , m_strLogPath(std::move(strLogPath))
    {
    }

    CHandshake Handshake()
    {
        const int nWanted = ++m_nHandshakes;
        std::int64_t nReplyNs = 0;
        const std::int64_t nStartNs = NowNs();
        const double dCpuStartMs = ThreadCpuMs();
        CHandshake result;
        CLoopTimes loop;
        const std::optional<QByteArray> received =
            Exchange(R"({"MessageType":"RequestConfigurationInfo"})", "RECV ", nWanted, nReplyNs, loop);
        result.dLongestStallMs = loop.dLongestMs;
        result.dHandlerMs = (nReplyNs - nStartNs) / 1e6;
        if (!received)
        {
            --m_nHandshakes; // nothing came: the next one waits for the same line
            return result;
        }
        const QList<QByteArray> listParts = received->split(' ');
        result.nBytes = listParts.value(1).toULongLong();
        result.dReceivedMs = (listParts.value(2).toLongLong() - nStartNs) / 1e6;
        result.dGuiCpuMs = ThreadCpuMs() - dCpuStartMs;
        // As a view would once configured: asks for a free name next to a project material's, whose
        // answer needs the project's names in the registry.
        CLoopTimes nameLoop;
        const std::optional<QByteArray> named = Exchange(
            R"({"MessageType":"CheckMaterialName","ParameterStr":"{\"MaterialName\":\"Project material 7\",)"
            R"(\"MaterialId\":\"bench-probe\"}"})",
            "NAME ", nWanted, nReplyNs, nameLoop);
        if (named)
        {
            result.dNameCheckCpuMs = nameLoop.dTotalMs;
            result.dGuiCpuNamedMs = ThreadCpuMs() - dCpuStartMs;
            result.bNameRight = named->contains("Project material 7_");
        }
        return result;
    }

private:
    struct CLoopTimes
    {
        double dLongestMs = 0;
        double dTotalMs = 0;
    };

    // Sends the request from a worker (as the view does) and pumps this thread's events until the
    // view's log has its nWanted-th line with the tag; that line, or nothing within 10 s of the
    // reply. nReplyNs: when the dialog's reply came.
    std::optional<QByteArray> Exchange(const std::string& strRequest, const char* pszTag, int nWanted,
                                       std::int64_t& nReplyNs, CLoopTimes& loop)
    {
        std::atomic<bool> bReplied{false};
        std::atomic<std::int64_t> nReplied{0};
        std::thread worker([this, &strRequest, &bReplied, &nReplied] {
            ml::platform::CCopyDataMessage request;
            request.vecBytes.assign(strRequest.begin(), strRequest.end());
            ml::platform::SendCopyData(m_hDialog, request);
            nReplied = NowNs();
            bReplied = true;
            QMetaObject::invokeMethod(
                qApp, [] {}, Qt::QueuedConnection);
        });
        std::optional<QByteArray> found;
        QElapsedTimer sinceReply;
        for (;;)
        {
            // Sleeps until the dialog's receiver or the reply wakes it, so that the thread's CPU
            // time is what the dialog spent on it.
            const double dTurnStartMs = ThreadCpuMs();
            QCoreApplication::processEvents(bReplied ? QEventLoop::AllEvents : QEventLoop::WaitForMoreEvents);
            const double dTurnMs = ThreadCpuMs() - dTurnStartMs;
            loop.dLongestMs = std::max(loop.dLongestMs, dTurnMs);
            loop.dTotalMs += dTurnMs;
            if (!bReplied)
            {
                continue;
            }
            if (!sinceReply.isValid())
            {
                sinceReply.start();
            }
            const QList<QByteArray> listLines = ReadLog(pszTag);
            if (listLines.size() >= nWanted)
            {
                found = listLines.at(nWanted - 1);
                break;
            }
            if (sinceReply.elapsed() > 10000)
            {
                break;
            }
            QThread::msleep(1);
        }
        worker.join();
        nReplyNs = nReplied;
        return found;
    }

    QList<QByteArray> ReadLog(const char* pszTag) const
    {
        QFile log(m_strLogPath);
        if (!log.open(QIODevice::ReadOnly))
        {
            return {};
        }
        QList<QByteArray> listLines;
        for (const QByteArray& baLine : log.readAll().split('\n'))
        {
            if (baLine.startsWith(pszTag))
            {
                listLines << baLine;
            }
        }
        return listLines;
    }

    ml::platform::NativeWindowHandle m_hDialog;
    QString m_strLogPath;
    int m_nHandshakes = 0;
};

// Each ASCII byte escaped for a JSON string and escaped again; other bytes stand for themselves.
struct CTwice
{
    std::size_t nLength = 1;
    char aBytes[8] = {};
};

const std::vector<CTwice>& TwiceTable()
{
    static const std::vector<CTwice> vec = [] {
        std::vector<CTwice> vecTable(256);
        for (int nByte = 0; nByte < 256; ++nByte)
        {
            const char c = static_cast<char>(nByte);
            char aOnce[8];
            const std::size_t nOnce = static_cast<std::size_t>(ml::WriteJsonEscaped(&c, 1, aOnce) - aOnce);
            vecTable[nByte].nLength = static_cast<std::size_t>(
                ml::WriteJsonEscaped(aOnce, nOnce, vecTable[nByte].aBytes) - vecTable[nByte].aBytes);
        }
        return vecTable;
    }();
    return vec;
}

// Both texts escaped twice into one buffer sized for the result: the least byte work of the
// message (a size pass and a write pass), without any of the dialog's checks.
std::vector<char> TwiceEscaped(const char* pFirst, std::size_t nFirst, const char* pSecond,
                               std::size_t nSecond)
{
    const std::vector<CTwice>& vecTable = TwiceTable();
    std::size_t nSize = 0;
    for (std::size_t i = 0; i < nFirst; ++i)
    {
        nSize += vecTable[static_cast<unsigned char>(pFirst[i])].nLength;
    }
    for (std::size_t i = 0; i < nSecond; ++i)
    {
        nSize += vecTable[static_cast<unsigned char>(pSecond[i])].nLength;
    }
    std::vector<char> vecOut(nSize);
    char* pOut = vecOut.data();
    for (const auto& text : {std::make_pair(pFirst, nFirst), std::make_pair(pSecond, nSecond)})
    {
        for (std::size_t i = 0; i < text.second; ++i)
        {
            const CTwice& twice = vecTable[static_cast<unsigned char>(text.first[i])];
            if (twice.nLength == 1)
            {
                *pOut++ = text.first[i];
            }
            else
            {
                std::memcpy(pOut, twice.aBytes, twice.nLength);
                pOut += twice.nLength;
            }
        }
    }
    return vecOut;
}

// The same byte work without the dialog: read the file, write the project export, escape both
// twice, move the bytes through a socket to a reader that takes them all.
double FloorMs(const QString& strLibrary, const kvt::CAppearanceLibraryPtr& pProject)
{
    const Clock::time_point tpStart = Clock::now();
    QFile file(strLibrary);
    if (!file.open(QIODevice::ReadOnly))
    {
        return -1;
    }
    const QByteArray baFile = file.readAll();
    std::string strProject = R"({ "name" : "Customer Library", "id" : "Customer Library", "instances" : [)";
    bool bFirst = true;
    for (const auto& entry : *pProject)
    {
        if (!bFirst)
        {
            strProject += ',';
        }
        bFirst = false;
        strProject += kvt::CAppearanceParser::AppearanceToString(entry.second);
    }
    strProject += "]}";
    const std::vector<char> vecEnvelope = TwiceEscaped(
        baFile.constData(), static_cast<std::size_t>(baFile.size()), strProject.data(), strProject.size());
    int aSockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, aSockets) != 0)
    {
        return -1;
    }
    // The reader keeps the whole message, as a view must.
    std::thread reader([nSocket = aSockets[1], nTotal = vecEnvelope.size()] {
        std::vector<char> vecBuffer(nTotal);
        std::size_t nDone = 0;
        while (nDone < nTotal)
        {
            const ssize_t nRead = ::read(nSocket, vecBuffer.data() + nDone, vecBuffer.size() - nDone);
            if (nRead <= 0)
            {
                break;
            }
            nDone += static_cast<std::size_t>(nRead);
        }
    });
    std::size_t nSent = 0;
    while (nSent < vecEnvelope.size())
    {
        const ssize_t nWritten = ::write(aSockets[0], vecEnvelope.data() + nSent, vecEnvelope.size() - nSent);
        if (nWritten <= 0)
        {
            break;
        }
        nSent += static_cast<std::size_t>(nWritten);
    }
    reader.join();
    ::close(aSockets[0]);
    ::close(aSockets[1]);
    return std::chrono::duration<double, std::milli>(Clock::now() - tpStart).count();
}

// What the handshake cost before the direct writer: the QJsonObject route, built but not sent.
double QJsonRouteMs(const QString& strLibrary, const std::string& strProject, std::size_t& nBytes)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(strLibrary);
    file.open(QIODevice::ReadOnly);
    const QString strSystem = QString::fromLocal8Bit(file.readAll());
    QJsonObject payload;
    payload.insert(QStringLiteral("UserToken"), QStringLiteral("token"));
    payload.insert(QStringLiteral("EngineType"), QStringLiteral("engine"));
    payload.insert(QStringLiteral("LibIdList"), QStringLiteral("libA,libB"));
    payload.insert(QStringLiteral("SysJsonString"), strSystem);
    payload.insert(QStringLiteral("TexturePath"),
                   QCoreApplication::applicationDirPath() + "/MaterialLocal/textures/");
    payload.insert(
        QStringLiteral("ProJsonString"),
        QStringLiteral(R"({ "name" : "Customer Library", "id" : "Customer Library", "instances" : [)") +
            QString::fromLocal8Bit(strProject.c_str()) + QStringLiteral("]}"));
    payload.insert(QStringLiteral("ApplyBtnStatus"), false);
    payload.insert(QStringLiteral("CacheDir"), Common::GetMaterialLocalDir() + QStringLiteral("cache/"));
    QJsonObject envelope;
    envelope.insert(QStringLiteral("MessageType"), QStringLiteral("SendCustomizedEvent"));
    envelope.insert(QStringLiteral("Parameter1"), QStringLiteral("ConfigMaterialLibViewEvent"));
    envelope.insert(QStringLiteral("Parameter2"),
                    QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
    nBytes = static_cast<std::size_t>(Common::QJsonObjectToQString(envelope).toUtf8().size());
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

const char* NamesNote(bool bRight)
{
    return bRight ? "" : "   NAME CHECK DID NOT SEE THE PROJECT'S NAMES";
}

int RunHost(int argc, char* argv[])
{
    const int nMaterials = QByteArray(argv[2]).toInt();
    const int nRounds = QByteArray(argv[3]).toInt();
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
    {
        std::printf("needs an X display: run it under xvfb-run -a\n");
        return 2;
    }
    const QString strFolder = QCoreApplication::applicationDirPath();
    const QString strLibrary = strFolder + QStringLiteral("/MaterialLocal/SystemMaterials.mlib");
    const qint64 nFileBytes = QFileInfo(strLibrary).size();

    kvt::CMaterialLibrary library;
    const kvt::CAppearanceLibraryPtr pProject =
        library.GetMaterialManager()->AddUserAppearanceLibrary("Customer Library");
    for (int nIndex = 0; nIndex < nMaterials; ++nIndex)
    {
        char szId[33];
        std::snprintf(szId, sizeof(szId), "%032x", nIndex * 2654435761u);
        const std::string strName = "Project material " + std::to_string(nIndex);
        const std::string strJson =
            std::string(R"({"id":")") + szId + R"(","name":")" + strName +
            R"(","category":"metal","base_color":[0.8,0.8,0.82],"roughness":0.3,)"
            R"("metallic":1,"diffuse_texture":{"texture_file":"C:\\tex\\steel.png","scale":1}})";
        pProject->AddInstance(std::make_shared<kvt::CAppearanceInstance>(szId, strName, strJson));
    }

    const QString strLogPath = strFolder + QStringLiteral("/view.log");
    qputenv("MATERIALLIB_VIEW_PROGRAM", qgetenv(kViewProgramVariable));
    qputenv(kViewLogVariable, QFile::encodeName(strLogPath));
    CMaterialLibApplication* pDialog = CMaterialLibApplication::GetSingletonInstance(
        QStringLiteral("bench"), &library, QStringLiteral("token"), QStringLiteral("libA,libB"),
        QStringLiteral("cache"), QStringLiteral("engine"), nullptr);
    if (pDialog == nullptr || pDialog->findChild<QLabel*>(QStringLiteral("failureLabel")) != nullptr)
    {
        std::printf("the view did not start\n");
        return 1;
    }
    pDialog->show();
    QCoreApplication::processEvents();
    CHost host(static_cast<ml::platform::NativeWindowHandle>(pDialog->winId()), strLogPath);

    // Memory first, in a fresh process, so no earlier round has left the heap grown.
    const qint64 nRssKb = StatusKb("VmRSS:");
    const bool bPeak = ResetPeak();
    const CHandshake first = host.Handshake();
    const qint64 nPeakKb = StatusKb("VmHWM:") - nRssKb;

    std::vector<double> vecHandshake;
    std::vector<double> vecHandler;
    std::vector<double> vecGuiCpu;
    std::vector<double> vecGuiCpuNamed;
    std::vector<double> vecStall;
    std::vector<double> vecNameCheck;
    std::vector<double> vecFloor;
    bool bNamesRight = true;
    const auto fnKeep = [&](const CHandshake& handshake) {
        vecHandshake.push_back(handshake.dReceivedMs);
        vecHandler.push_back(handshake.dHandlerMs);
        vecGuiCpu.push_back(handshake.dGuiCpuMs);
        vecGuiCpuNamed.push_back(handshake.dGuiCpuNamedMs);
        vecStall.push_back(handshake.dLongestStallMs);
        vecNameCheck.push_back(handshake.dNameCheckCpuMs);
        bNamesRight = bNamesRight && handshake.bNameRight;
    };
    fnKeep(first);
    for (int nRound = 1; nRound < nRounds; ++nRound)
    {
        fnKeep(host.Handshake());
    }
    std::string strProject;
    for (const auto& entry : *pProject)
    {
        strProject +=
            (strProject.empty() ? "" : ",") + kvt::CAppearanceParser::AppearanceToString(entry.second);
    }
    for (int nRound = 0; nRound < nRounds; ++nRound)
    {
        vecFloor.push_back(FloorMs(strLibrary, pProject));
    }
    std::size_t nRouteBytes = 0;
    const double dRouteMs = QJsonRouteMs(strLibrary, strProject, nRouteBytes);

    const double dHandshake = Median(vecHandshake);
    const double dFloor = Median(vecFloor);
    // Ratios only where the file is the work; for a tiny one the project and the round trip are.
    const bool bRatios = nFileBytes >= (1 << 20);
    std::printf("  file %lld bytes, %d project materials, median of %d rounds\n",
                static_cast<long long>(nFileBytes), nMaterials, nRounds);
    if (first.dReceivedMs < 0)
    {
        std::printf("  event not delivered (larger than the transport's frame limit); handler %.1f ms\n",
                    Median(vecHandler));
    }
    else
    {
        const bool bLeftOut = static_cast<quint64>(nFileBytes) > ml::platform::kMaxCopyDataBytes;
        std::printf("  event %zu bytes, %s the QJsonObject route's\n", first.nBytes,
                    first.nBytes == nRouteBytes
                        ? "as many as"
                        : (bLeftOut ? "the system library left out: fewer than" : "NOT as many as"));
        std::printf("  request to complete event     %9.2f ms (p99 %9.2f)   floor %9.2f ms (p99 %9.2f)",
                    dHandshake, P99(vecHandshake), dFloor, P99(vecFloor));
        if (bRatios)
        {
            std::printf("   ratio %6.2f (target <= 1.3)", dHandshake / dFloor);
        }
        // The reply leaves once the handler has returned: the GUI thread was busy at most so long.
        std::printf(
            "\n  handler (reply to request)    %9.2f ms (p99 %9.2f)   GUI thread busy %5.1f %% of end to end "
            "(target <= 25 %%)\n",
            Median(vecHandler), P99(vecHandler), 100.0 * Median(vecHandler) / dHandshake);
        // The wall time until the reply bounds the GUI thread's share from above (it also holds the
        // request's way in and the reply's way out); its CPU time until the event was complete is the
        // share itself, the polling of the view's log after the reply included.
        std::printf(
            "  GUI thread CPU until complete %9.2f ms (p99 %9.2f)   GUI thread busy %5.1f %% of end to end "
            "(target <= 25 %%)\n",
            Median(vecGuiCpu), P99(vecGuiCpu), 100.0 * Median(vecGuiCpu) / dHandshake);
        // All the GUI work the handshake causes, the registry's filling included (which may come
        // after the event is out), against the same end to end time.
        std::printf(
            "  ... and until names filed     %9.2f ms (p99 %9.2f)   GUI thread busy %5.1f %% of end to end "
            "(target <= 25 %%)%s\n",
            Median(vecGuiCpuNamed), P99(vecGuiCpuNamed), 100.0 * Median(vecGuiCpuNamed) / dHandshake,
            NamesNote(bNamesRight));
        std::printf("  GUI thread's longest stall    %9.2f ms (p99 %9.2f)   (target <= 16 ms)\n",
                    Median(vecStall), P99(vecStall));
        std::printf("  name check after it, GUI CPU  %9.3f ms (p99 %9.3f)   (target <= 1 ms)\n",
                    Median(vecNameCheck), P99(vecNameCheck));
    }
    std::printf("  QJsonObject route, build only %9.2f ms", dRouteMs);
    if (bRatios)
    {
        std::printf("   ratio to floor %6.2f", dRouteMs / dFloor);
    }
    std::printf("\n  peak memory of one handshake  %9.1f MB", nPeakKb / 1024.0);
    if (bPeak && bRatios)
    {
        std::printf(" = %.2f x file size (target <= 2)", nPeakKb * 1024.0 / static_cast<double>(nFileBytes));
    }
    std::printf("\n");
    delete pDialog;
    return 0;
}

// ---- driver role --------------------------------------------------------------------------

// A system library of about nBytes: JSON material objects with some non-ASCII text.
bool WriteSystemLibrary(const QString& strPath, qint64 nBytes)
{
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly))
    {
        return false;
    }
    if (nBytes < 64)
    {
        return file.write(QByteArray(static_cast<int>(nBytes), '{')) == nBytes;
    }
    const QByteArray baHead = R"({"name": "System Library", "id": "System Library", "instances": [)";
    file.write(baHead);
    qint64 nWritten = baHead.size();
    QByteArray baChunk;
    for (int nIndex = 0; nWritten + baChunk.size() + 2 < nBytes; ++nIndex)
    {
        const QByteArray baMaterial =
            QByteArray(nIndex > 0 ? "," : "") + R"({"id": "sys-)" + QByteArray::number(nIndex) +
            "\", \"name\": \"\xe6\x9c\xa8\xe7\xba\xb9 " + QByteArray::number(nIndex) +
            R"(", "category": "wood", "base_color": [0.55, 0.41, 0.27], "roughness": 0.6, "metallic": 0, )"
            R"("diffuse_texture": {"texture_file": "wood_)" +
            QByteArray::number(nIndex % 40) + R"(.png", "scale": 1.5}})";
        if (nWritten + baChunk.size() + baMaterial.size() + 2 > nBytes)
        {
            break;
        }
        baChunk += baMaterial;
        if (baChunk.size() > (1 << 20))
        {
            nWritten += file.write(baChunk);
            baChunk.clear();
        }
    }
    nWritten += file.write(baChunk);
    nWritten += file.write("]}");
    // Pad to the size asked for, as the tail of the text.
    return file.write(QByteArray(static_cast<int>(std::max<qint64>(0, nBytes - nWritten)), ' ')) >= 0;
}

// strOnly: run only the cases whose name starts with it.
int RunDriver(const QString& strSelf, const QString& strOnly)
{
    struct CCase
    {
        const char* pszName;
        qint64 nBytes;
        int nMaterials;
        int nRounds;
    };
    const CCase aCases[] = {
        {"20 MB system library, 5000 project materials", 20ll << 20, 5000, 11},
        {"20 MB system library, 50000 project materials", 20ll << 20, 50000, 11},
        {"200 MB system library, 5000 project materials", 200ll << 20, 5000, 1},
        {"0-byte system library", 0, 5000, 3},
        {"1-byte system library", 1, 5000, 3},
    };
    int nFailures = 0;
    for (const CCase& benchCase : aCases)
    {
        if (!QString::fromLatin1(benchCase.pszName).startsWith(strOnly))
        {
            continue;
        }
        std::printf("%s\n", benchCase.pszName);
        std::fflush(stdout);
        QTemporaryDir dir;
        const QString strFolder = QFileInfo(dir.path()).canonicalFilePath();
        const QString strCopy = strFolder + QStringLiteral("/bench-config");
        if (!QDir(strFolder).mkpath(QStringLiteral("MaterialLocal")) ||
            !WriteSystemLibrary(strFolder + QStringLiteral("/MaterialLocal/SystemMaterials.mlib"),
                                benchCase.nBytes) ||
            !QFile::copy(strSelf, strCopy))
        {
            std::printf("  could not prepare %s\n", qPrintable(strFolder));
            ++nFailures;
            continue;
        }
        QProcess host;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kViewProgramVariable), strSelf);
        // The user's own folders stay out of it: no favourites, no cache.
        environment.insert(QStringLiteral("MATERIALLIB_FAVORITES_DIR"),
                           strFolder + QStringLiteral("/favorites"));
        environment.insert(QStringLiteral("MATERIALLIB_LOCAL_DIR"), strFolder + QStringLiteral("/local"));
        host.setProcessEnvironment(environment);
        host.setProcessChannelMode(QProcess::ForwardedChannels);
        host.start(strCopy, {QStringLiteral("--host"), QString::number(benchCase.nMaterials),
                             QString::number(benchCase.nRounds)});
        if (!host.waitForFinished(600000) || host.exitStatus() != QProcess::NormalExit ||
            host.exitCode() != 0)
        {
            std::printf("  host failed (exit %d)\n", host.exitCode());
            ++nFailures;
        }
    }
    return nFailures == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char* argv[])
{
    for (int nIndex = 1; nIndex < argc; ++nIndex)
    {
        if (std::string(argv[nIndex]) == "--client")
        {
            return RunView(argc, argv);
        }
    }
    if (argc >= 4 && std::string(argv[1]) == "--host")
    {
        return RunHost(argc, argv);
    }
    QCoreApplication app(argc, argv);
    return RunDriver(QCoreApplication::applicationFilePath(),
                     argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
}
