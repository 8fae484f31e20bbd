// The transport through the production path, against floors measured in the same run:
// - GUI-thread time of one SendCustomizedEvent, with a view that answers and one that hangs,
//   against appending the same bytes to a locked queue and waking a thread;
// - bursts of 10,000 messages each way: the view's name checks (answered by the dialog) and
//   the dialog's events, all counted and checked for order, with the dialog's memory;
// - the name-check round trip (request written, answer event read by the view) against raw
//   sockets doing the same exchange over kept connections between two processes.
// Runs itself as the view: the dialog starts this program with --client.

#include "CMaterialLibApplication.h"
#include "platform/CopyData.h"
#include "platform/CopyDataFrame.h"
#include "platform/ViewLink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWidget>

using ml::platform::NativeWindowHandle;
using CClock = std::chrono::steady_clock;

namespace
{
// Both processes run this same program, so the view knows from this value when the dialog's burst
// is complete.
constexpr int kBurst = 10000;
constexpr int kRoundTrips = 2000;
constexpr int kGuiSends = 2000;

double Micros(CClock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

// Takes the values by copy, so sorting leaves the caller's order alone. The index is rounded down:
// for 2000 values and a share of 0.99, 0.99 * 1999 = 1979.01 picks element 1979. The list must not
// be empty, since size() - 1 would wrap around.
double Percentile(std::vector<double> values, double dShare)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(dShare * (values.size() - 1))];
}

// This file is how the view reports to the dialog's process, which polls it through ResultText.
// Each call opens, appends and closes, so a line is out of the stream's buffer when the call
// returns. BENCH_RESULT_FILE must be set; main does so before it creates a dialog.
void AppendResult(const std::string& strLine)
{
    std::ofstream file(std::getenv("BENCH_RESULT_FILE"), std::ios::app);
    file << strLine << "\n";
}

// A stream socket may hand over a frame in pieces, so this reads on until nBytes have arrived.
// False means the other end closed or the read failed, possibly with part of the buffer filled.
bool ReadAll(int nFd, void* pBuffer, std::size_t nBytes)
{
    auto* p = static_cast<unsigned char*>(pBuffer);
    while (nBytes > 0)
    {
        const ssize_t n = ::read(nFd, p, nBytes);
        if (n <= 0)
            return false;
        p += n;
        nBytes -= static_cast<std::size_t>(n);
    }
    return true;
}

// One write call; a short count is reported as failure and not continued.
bool WriteAll(int nFd, const std::vector<unsigned char>& bytes)
{
    return ::write(nFd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The header carries the body's length, which ReadFrame needs to know where the frame ends.
std::vector<unsigned char> FrameOf(const QByteArray& baBody)
{
    std::vector<unsigned char> frame(ml::platform::kRequestHeaderBytes + baBody.size());
    ml::platform::EncodeRequestHeader({1, 0, static_cast<std::uint32_t>(baBody.size())}, frame.data());
    std::memcpy(frame.data() + ml::platform::kRequestHeaderBytes, baBody.constData(), baBody.size());
    return frame;
}

// The body is resized to the length the header announces. A vector that already has that capacity
// is reused without allocating, which the forked child in RawNameCheckRoundTrips depends on.
bool ReadFrame(int nFd, std::vector<unsigned char>& body)
{
    unsigned char aHeader[ml::platform::kRequestHeaderBytes];
    ml::platform::CCopyDataHeader header;
    if (!ReadAll(nFd, aHeader, sizeof(aHeader)) || !ml::platform::DecodeRequestHeader(aHeader, header))
        return false;
    body.resize(header.nCbData);
    return ReadAll(nFd, body.data(), body.size());
}

// The parameter is a JSON document stored as a string inside the outer one, so it is encoded twice
// and its quotes are escaped.
QByteArray NameCheckRequest()
{
    const QJsonObject parameter{{"MaterialName", "Oak"}, {"MaterialId", "bench-material"}};
    const QJsonObject request{
        {"MessageType", "CheckMaterialName"},
        {"ParameterStr", QString::fromUtf8(QJsonDocument(parameter).toJson(QJsonDocument::Compact))}};
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

// The floor of one name check: the same frames over two kept connections between two processes.
// View: request frame, then reads the reply; dialog: reads it, replies, sends the answer frame;
// view: reads the answer and replies to it.
std::vector<double> RawNameCheckRoundTrips(const QByteArray& baRequest, const QByteArray& baAnswer)
{
    // One pair carries requests and their replies, the other answers and their replies. Index 0 is
    // the view's end and index 1 the dialog's.
    int aRequests[2];
    int aAnswers[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, aRequests);
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, aAnswers);
    const std::vector<unsigned char> request = FrameOf(baRequest);
    const std::vector<unsigned char> answer = FrameOf(baAnswer);
    std::vector<unsigned char> reply(ml::platform::kReplyBytes);
    ml::platform::EncodeReply(1, reply.data());
    // Sized before the fork: the child of a threaded process must not allocate.
    std::vector<unsigned char> childBody(request.size());
    const pid_t nChild = ::fork();
    // The child plays the dialog. It closes its copies of the view's ends, because a copy left
    // open here would keep its own reads from ever seeing the end of the stream.
    if (nChild == 0)
    {
        ::close(aRequests[0]);
        ::close(aAnswers[0]);
        std::vector<unsigned char>& body = childBody;
        unsigned char aReply[ml::platform::kReplyBytes];
        // The conditions run in the order of the exchange: read the request, reply to it, send the
        // answer, read the reply to that. When the parent closes its ends, ReadFrame fails and the
        // loop stops, which lets the parent's waitpid return.
        while (ReadFrame(aRequests[1], body) && WriteAll(aRequests[1], reply) &&
               WriteAll(aAnswers[1], answer) && ReadAll(aAnswers[1], aReply, sizeof(aReply)))
        {
        }
        // Leaves without running destructors or exit handlers, which belong to the application
        // state copied from the parent.
        std::_Exit(0);
    }
    ::close(aRequests[1]);
    ::close(aAnswers[1]);
    std::vector<double> times;
    std::vector<unsigned char> body;
    unsigned char aReply[ml::platform::kReplyBytes];
    // The first 200 rounds warm up and are not recorded, so 2200 rounds give 2000 times.
    for (int i = 0; i < kRoundTrips + 200; ++i)
    {
        const auto start = CClock::now();
        WriteAll(aRequests[0], request);
        ReadAll(aRequests[0], aReply, sizeof(aReply));
        ReadFrame(aAnswers[0], body);
        // The clock stops once the answer is read. The reply to it is still sent, as the child
        // waits for it before taking the next request, but it is not part of the round trip.
        const auto end = CClock::now();
        WriteAll(aAnswers[0], reply);
        if (i >= 200)
            times.push_back(Micros(end - start));
    }
    ::close(aRequests[0]);
    ::close(aAnswers[0]);
    ::waitpid(nChild, nullptr, 0);
    return times;
}

// The view: a real receiver window; runs the name checks against the dialog and counts the
// dialog's burst.
class CBenchView final : public QWidget
{
public:
    // Only ever counts up; RunAnsweringView compares it with an earlier reading to see that an
    // answer has come.
    int m_nAnswers = 0;
    // Also the number expected next, as the dialog numbers its burst from 0.
    int m_nBurst = 0;
    bool m_bBurstInOrder = true;
    // Kept so that the raw floor can send an answer with the same content as the dialog's.
    QByteArray m_baLastAnswer;

protected:
    // Copy-data messages are taken here and go no further; everything else is left to QWidget.
    bool nativeEvent(const QByteArray& eventType, void* pMessage, ml::NativeEventResult* pResult) override
    {
        ml::platform::CCopyDataMessage message;
        if (!ml::platform::ReadCopyDataEvent(eventType, pMessage, message))
            return QWidget::nativeEvent(eventType, pMessage, pResult);
        return Receive(message);
    }

public:
    // Reached from nativeEvent and from the CViewLink callback, so messages from either path land
    // in the same counters. Bytes that are not a JSON object parse to an empty one, match no
    // branch and change nothing.
    bool Receive(const ml::platform::CCopyDataMessage& message)
    {
        const QByteArray baBytes(message.vecBytes.data(), static_cast<int>(message.vecBytes.size()));
        const QJsonObject object = QJsonDocument::fromJson(baBytes).object();
        const QString strEvent = object.value("Parameter1").toString();
        if (strEvent == "ModifyMaterialNameEvent")
        {
            ++m_nAnswers;
            m_baLastAnswer = object.value("Parameter2").toString().toUtf8();
        }
        else if (strEvent == "BenchBurst")
        {
            // Compared before the increment: the first event must carry 0. If 5 arrives while
            // m_nBurst is 4, the flag turns false and stays so for the rest of the run.
            m_bBurstInOrder = m_bBurstInOrder && object.value("Parameter2").toString().toInt() == m_nBurst;
            // Equality makes this report a single line, at the 10,000th event. If one is lost the
            // line never appears, and the dialog's wait runs to its limit.
            if (++m_nBurst == kBurst)
                AppendResult("BURST " + std::to_string(m_nBurst) +
                             (m_bBurstInOrder ? " inorder" : " OUTOFORDER"));
        }
        else if (object.value("MessageType").toString() == "DeleteWindow")
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        // Unknown messages count as handled too. The quit above is only queued, so this call
        // returns before the event loop ends.
        return true;
    }
};

// Waits by running the event loop, since the awaited messages are delivered through it; a plain
// sleep would hold them back.
bool PumpUntil(const std::function<bool()>& fnDone, int nTimeoutMs)
{
    // WaitForMoreEvents blocks until something happens. The 20 ms tick makes sure that the
    // timeout, and conditions that no event announces such as a line in the result file, are still
    // looked at.
    QTimer wake;
    wake.start(20);
    QElapsedTimer timer;
    timer.start();
    while (!fnDone() && timer.elapsed() < nTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Asked once more, so a condition met during the last pass counts even when the time is up.
    return fnDone();
}

int RunAnsweringView(NativeWindowHandle hDialog)
{
    CBenchView view;
    auto* pLink = new ml::platform::CViewLink(
        &view, [&view](ml::platform::CCopyDataMessage& message) { return view.Receive(message); });
    // Leaves before the window id is printed, so no id goes out for a view that cannot receive.
    if (!pLink->IsListening())
        return 1;
    pLink->SetTarget(hDialog);
    const auto hSelf = static_cast<NativeWindowHandle>(view.winId());
    std::printf("%llu\n", static_cast<unsigned long long>(hSelf));
    // Standard output is block-buffered when it is not a terminal, so without the flush the id
    // could stay in the buffer.
    std::fflush(stdout);
    const QByteArray baRequest = NameCheckRequest();
    auto fnSend = [&] {
        ml::platform::QueueCopyDataBytes(hDialog, std::vector<char>(baRequest.begin(), baRequest.end()),
                                         "CheckMaterialName", hSelf);
    };
    // Warm-up: the first request also starts the workers and the connections.
    fnSend();
    PumpUntil([&] { return view.m_nAnswers == 1; }, 20000);

    // The round trip, one request at a time.
    std::vector<double> times;
    for (int i = 0; i < kRoundTrips; ++i)
    {
        // Each request is sent only after the previous answer arrived or 20 s passed, so the times
        // hold no queueing behind other requests.
        const int nBefore = view.m_nAnswers;
        const auto start = CClock::now();
        fnSend();
        PumpUntil([&] { return view.m_nAnswers > nBefore; }, 20000);
        times.push_back(Micros(CClock::now() - start));
    }
    // Wraps the dialog's last answer in an event again, so that the floor moves a comparable
    // number of bytes.
    const QByteArray baAnswer =
        QJsonDocument(QJsonObject{{"MessageType", "SendCustomizedEvent"},
                                  {"Parameter1", "ModifyMaterialNameEvent"},
                                  {"Parameter2", QString::fromUtf8(view.m_baLastAnswer)}})
            .toJson(QJsonDocument::Compact);
    const std::vector<double> floor = RawNameCheckRoundTrips(baRequest, baAnswer);
    char aLine[512];
    std::snprintf(aLine, sizeof(aLine),
                  "name check round trip: p50 %.1f us, p99 %.1f us; raw floor p50 %.1f us, p99 %.1f us; "
                  "p50 ratio %.2f (target <= 1.5)",
                  Percentile(times, 0.5), Percentile(times, 0.99), Percentile(floor, 0.5),
                  Percentile(floor, 0.99), Percentile(times, 0.5) / Percentile(floor, 0.5));
    AppendResult(aLine);

    // A burst of name checks, all handed over at once.
    const int nStart = view.m_nAnswers;
    // nStart is read before the first send, so the warm-up and round-trip answers are left out of
    // the burst's count.
    const auto start = CClock::now();
    for (int i = 0; i < kBurst; ++i)
        fnSend();
    // Wants exactly 10,000 more answers. If one goes missing this waits the full 60 s, and the
    // last line then says VIEW INCOMPLETE.
    const bool bAll = PumpUntil([&] { return view.m_nAnswers == nStart + kBurst; }, 60000);
    // Microseconds to milliseconds. The floor printed below is scaled the same way: a raw p50 of
    // 20 us gives 20 * 10,000 / 1000 = 200 ms.
    const double dMs = Micros(CClock::now() - start) / 1000.0;
    std::snprintf(
        aLine, sizeof(aLine),
        "view to dialog: %d name checks end to end in %.0f ms, %d answers of %d (target <= 1000 ms, all); "
        "floor %.0f ms (as many raw round trips at p50); %llu dropped",
        kBurst, dMs, view.m_nAnswers - nStart, kBurst, Percentile(floor, 0.5) * kBurst / 1000.0,
        static_cast<unsigned long long>(pLink->Sender().Stats().nDropped));
    AppendResult(aLine);
    // Has to be the last line written: main waits for the capitals "VIEW " and then prints the
    // whole file. The summary above starts in lower case and does not end that wait.
    AppendResult(bAll ? "VIEW DONE" : "VIEW INCOMPLETE");
    // Stays in the event loop to receive the dialog's own events and its burst, until a
    // DeleteWindow message queues the quit.
    return QApplication::exec();
}

// A hung view: a real receiver whose GUI thread stops after the window id is out, so its
// connections wait in the backlog and nothing is ever read.
int RunHungView()
{
    QWidget view;
    if (!ml::platform::AllowCopyData(&view, [](ml::platform::CCopyDataMessage&) { return true; }))
        return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(view.winId()));
    std::fflush(stdout);
    // Never returns to an event loop, so the window exists but its thread handles nothing more.
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The dialog's link lives in the library: its drops are counted from its warnings.
std::atomic<std::uint64_t> g_nDialogDrops{0};
// Handler that was installed before CountDrops; it is still given every message, so counting does
// not silence the log.
QtMessageHandler g_fnPreviousHandler = nullptr;

// Qt calls the handler on whichever thread logs, hence the atomic counter. The count depends on
// the category name and on the text " dropped: ", so rewording that warning in the library would
// leave it at zero.
void CountDrops(QtMsgType eType, const QMessageLogContext& context, const QString& strMessage)
{
    if (eType == QtWarningMsg && context.category != nullptr &&
        std::strcmp(context.category, "materiallib.transport") == 0 && strMessage.contains(" dropped: "))
        ++g_nDialogDrops;
    if (g_fnPreviousHandler != nullptr)
        g_fnPreviousHandler(eType, context, strMessage);
}

// The parameter is not used: the count covers the whole process, so the figure for the second
// dialog includes drops of the first.
std::uint64_t DroppedOf(CMaterialLibApplication* /*pDialog*/)
{
    return g_nDialogDrops;
}

// A file that does not exist yet gives an empty string, in which no marker is found, so the
// callers' waits simply go on.
std::string ResultText()
{
    QFile file(QString::fromLocal8Bit(std::getenv("BENCH_RESULT_FILE")));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// pszField must include the colon. For "VmRSS:" and a line "VmRSS:    5120 kB", atol skips the
// blanks, stops at the unit and gives 5120. A field that is not there gives 0.
long StatusKilobytes(const char* pszField)
{
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine))
    {
        if (strLine.rfind(pszField, 0) == 0)
            return std::atol(strLine.c_str() + std::strlen(pszField));
    }
    return 0;
}

// The floor of a send that never waits: the same bytes appended to a locked queue that a
// thread waits on.
std::vector<double> TimeQueueAppends(int nCount)
{
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::vector<char>> queue;
    bool bStop = false;
    std::thread consumer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!bStop)
        {
            // The wait releases the mutex while it sleeps, so the producer can append. The
            // predicate is tested under the lock, so an append made before the wait begins is not
            // missed.
            cv.wait(lock, [&] { return bStop || !queue.empty(); });
            queue.clear();
        }
    });
    const QString strPayload(200, QLatin1Char('x'));
    std::vector<double> times;
    for (int i = 0; i < nCount; ++i)
    {
        // The clock covers building the JSON as well as the append and the wake-up.
        const auto start = CClock::now();
        const QByteArray baBytes = QJsonDocument(QJsonObject{{"MessageType", "SendCustomizedEvent"},
                                                             {"Parameter1", "BenchEvent"},
                                                             {"Parameter2", strPayload}})
                                       .toJson(QJsonDocument::Compact);
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.emplace_back(baBytes.begin(), baBytes.end());
        }
        // Called after the lock is released, so the woken thread does not run straight into a
        // mutex that is still held.
        cv.notify_one();
        times.push_back(Micros(CClock::now() - start));
        // Outside the measured time; gives the consumer a chance to go back to waiting, so that
        // the next append has a thread to wake. TimeSends pauses equally long to keep the two
        // comparable.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    {
        // Set under the mutex: otherwise the change could fall between the consumer's test and its
        // sleep, and the join would wait forever.
        std::lock_guard<std::mutex> lock(mutex);
        bStop = true;
    }
    cv.notify_one();
    // The thread uses the mutex, the queue and the flag of this function by reference, so it must
    // end before they do.
    consumer.join();
    return times;
}

std::vector<double> TimeSends(CMaterialLibApplication* pDialog, int nCount)
{
    const QString strPayload(200, QLatin1Char('x'));
    std::vector<double> times;
    for (int i = 0; i < nCount; ++i)
    {
        const auto start = CClock::now();
        pDialog->SendCustomizedEvent(QStringLiteral("BenchEvent"), strPayload);
        times.push_back(Micros(CClock::now() - start));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Events are handled between sends and outside the clock, so only the call itself is
        // measured while the dialog's event loop still gets its turn.
        QCoreApplication::processEvents();
    }
    return times;
}

void PrintSends(const char* pszView, const std::vector<double>& times, double dFloorP99,
                std::uint64_t nDropped)
{
    std::printf("%s view: SendCustomizedEvent p50 %.1f us, p99 %.1f us, max %.1f us; floor p99 %.1f us; "
                "p99 ratio %.2f (target p99 <= 20 us); %llu dropped so far\n",
                pszView, Percentile(times, 0.5), Percentile(times, 0.99),
                *std::max_element(times.begin(), times.end()), dFloorP99, Percentile(times, 0.99) / dFloorP99,
                static_cast<unsigned long long>(nDropped));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--client") == 0)
    {
        QApplication app(argc, argv);
        // The dialog's process sets this variable before it creates its second dialog; its
        // presence alone decides, not its value.
        if (std::getenv("BENCH_VIEW_HUNG") != nullptr)
            return RunHungView();
        // Without --parent the index is -1, so value(0) yields the program's name, which converts
        // to 0. A missing last argument also gives 0.
        const int nParent = QCoreApplication::arguments().indexOf("--parent");
        return RunAnsweringView(QCoreApplication::arguments().value(nParent + 1).toULongLong());
    }
    qputenv("MATERIALLIB_VIEW_PROGRAM", QByteArray(argv[0]));
    // The process id keeps runs at the same time from writing to each other's file.
    const QByteArray baResult =
        QFile::encodeName(QDir::tempPath()) + "/bench-transport-" + QByteArray::number(::getpid()) + ".txt";
    qputenv("BENCH_RESULT_FILE", baResult);
    QApplication app(argc, argv);
    g_fnPreviousHandler = qInstallMessageHandler(&CountDrops);

    // Measured before any dialog exists, so none of its work disturbs the floor.
    const std::vector<double> floor = TimeQueueAppends(kGuiSends);
    const double dFloorP99 = Percentile(floor, 0.99);
    std::printf("floor: encode and append to a locked queue, p50 %.1f us, p99 %.1f us\n",
                Percentile(floor, 0.5), dFloorP99);

    {
        CMaterialLibApplication* pDialog = CMaterialLibApplication::GetSingletonInstance(
            QString(), nullptr, QString(), QString(), QString(), QString(), nullptr);
        // The view runs its name checks; the dialog answers them here.
        PumpUntil([] { return ResultText().find("VIEW ") != std::string::npos; }, 120000);
        std::printf("%s", ResultText().c_str());
        PrintSends("answering", TimeSends(pDialog, kGuiSends), dFloorP99, DroppedOf(pDialog));

        const long nRssBefore = StatusKilobytes("VmRSS:");
        const auto start = CClock::now();
        // No events are processed between these sends, so the hand-over time holds just the 10,000
        // calls.
        for (int i = 0; i < kBurst; ++i)
            pDialog->SendCustomizedEvent(QStringLiteral("BenchBurst"), QString::number(i));
        const double dHandOverMs = Micros(CClock::now() - start) / 1000.0;
        const bool bAll = PumpUntil([] { return ResultText().find("BURST ") != std::string::npos; }, 60000);
        // The end is noticed by polling the result file, at least at every 20 ms tick, so the
        // delivery time is that coarse.
        const double dMs = Micros(CClock::now() - start) / 1000.0;
        const std::string strResult = ResultText();
        const std::size_t nBurst = strResult.find("BURST ");
        // The BURST text is cut out only if it was found, as substr throws when nBurst is npos.
        // The cut ends before the line break and gives, for example, "BURST 10000 inorder".
        std::printf("dialog to view: %d events handed over in %.1f ms, delivered in %.0f ms: %s; "
                    "RSS %ld kB before, %ld kB after, peak %ld kB; %llu dropped\n",
                    kBurst, dHandOverMs, dMs,
                    bAll ? strResult.substr(nBurst, strResult.find('\n', nBurst) - nBurst).c_str()
                         : "INCOMPLETE",
                    nRssBefore, StatusKilobytes("VmRSS:"), StatusKilobytes("VmHWM:"),
                    static_cast<unsigned long long>(DroppedOf(pDialog)));
        delete pDialog;
    }
    {
        // Set only now, after the answering view has done its part, so that just the view started
        // for the next dialog hangs.
        qputenv("BENCH_VIEW_HUNG", "1");
        CMaterialLibApplication* pDialog = CMaterialLibApplication::GetSingletonInstance(
            QString(), nullptr, QString(), QString(), QString(), QString(), nullptr);
        PrintSends("hung", TimeSends(pDialog, kGuiSends), dFloorP99, DroppedOf(pDialog));
        delete pDialog;
    }
    QFile::remove(QFile::decodeName(baResult));
    std::fflush(stdout);
    // The dialog's link was joined as it went; the application's end ends the hung view.
    return 0;
}
