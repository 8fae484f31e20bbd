// GUI-thread cost of one SendCustomizedEvent, against the cost of starting one detached
// thread (the floor of a send that never waits), with a view that answers and one that never
// does. Runs itself as the view: the dialog starts this program with --client.

#include "CMaterialLibApplication.h"
#include "platform/CopyDataFrame.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

namespace
{
constexpr ml::platform::NativeWindowHandle kViewWindow = 3999001;

bool ReadAll(int nFd, void* pBuffer, std::size_t nBytes)
{
    auto* p = static_cast<unsigned char*>(pBuffer);
    while (nBytes > 0)
    {
        const ssize_t n = ::read(nFd, p, nBytes);
        if (n <= 0)
        {
            return false;
        }
        p += n;
        nBytes -= static_cast<std::size_t>(n);
    }
    return true;
}

// The view: listens for the window id it reports; answers every frame, or never reads.
int RunView(bool bAnswer)
{
    const std::string strPath = ml::platform::CopyDataSocketPath(kViewWindow, true);
    ::unlink(strPath.c_str());
    const int nListen = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, strPath.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(nListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(nListen, 128) != 0)
    {
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(kViewWindow));
    std::fflush(stdout);
    std::thread([] {
        char c;
        while (::read(0, &c, 1) > 0)
        {
        }
        std::_Exit(0);
    }).detach();
    for (;;)
    {
        const int nClient = ::accept(nListen, nullptr, nullptr);
        if (nClient < 0)
        {
            continue;
        }
        if (!bAnswer)
        {
            continue; // kept open and never read: the sender waits for its bound
        }
        std::thread([nClient] {
            unsigned char header[ml::platform::kRequestHeaderBytes];
            while (ReadAll(nClient, header, sizeof(header)))
            {
                ml::platform::CCopyDataHeader decoded;
                ml::platform::DecodeRequestHeader(header, decoded);
                std::vector<unsigned char> bytes(decoded.nCbData);
                if (!ReadAll(nClient, bytes.data(), bytes.size()))
                {
                    break;
                }
                unsigned char reply[ml::platform::kReplyBytes];
                ml::platform::EncodeReply(1, reply);
                if (::write(nClient, reply, sizeof(reply)) != static_cast<ssize_t>(sizeof(reply)))
                {
                    break;
                }
            }
            ::close(nClient);
        }).detach();
    }
}

double Percentile(std::vector<double> values, double dShare)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(dShare * (values.size() - 1))];
}

std::vector<double> TimeSends(CMaterialLibApplication* pDialog, int nCount, int nPauseUs)
{
    const QString strPayload(200, QLatin1Char('x'));
    std::vector<double> times;
    for (int i = 0; i < nCount; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        pDialog->SendCustomizedEvent(QStringLiteral("BenchEvent"), strPayload);
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (nPauseUs > 0)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(nPauseUs));
        }
    }
    return times;
}

std::vector<double> TimeThreadStarts(int nCount)
{
    std::vector<double> times;
    for (int i = 0; i < nCount; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        std::thread([] {}).detach();
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return times;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--client") == 0)
    {
        return RunView(std::getenv("BENCH_VIEW_SILENT") == nullptr);
    }
    qputenv("MATERIALLIB_VIEW_PROGRAM", QByteArray(argv[0]));
    QApplication app(argc, argv);

    const int nCount = 2000;
    const std::vector<double> floor = TimeThreadStarts(nCount);
    const double dFloor = Percentile(floor, 0.99);
    std::printf("floor: one detached thread start, p50 %.1f us, p99 %.1f us\n", Percentile(floor, 0.5),
                dFloor);

    for (const bool bSilent : {false, true})
    {
        if (bSilent)
        {
            qputenv("BENCH_VIEW_SILENT", "1");
        }
        CMaterialLibApplication* pDialog = CMaterialLibApplication::GetSingletonInstance(
            QString(), nullptr, QString(), QString(), QString(), QString(), nullptr);
        const std::vector<double> times = TimeSends(pDialog, nCount, 200);
        const double dP99 = Percentile(times, 0.99);
        std::printf(
            "%s view: SendCustomizedEvent p50 %.1f us, p99 %.1f us, max %.1f us; p99 ratio to floor %.2f "
            "(target p99 <= 100 us)\n",
            bSilent ? "silent" : "answering", Percentile(times, 0.5), dP99,
            *std::max_element(times.begin(), times.end()), dP99 / dFloor);
        delete pDialog;
    }
    std::fflush(stdout);
    // Workers waiting on the silent view hold their bound; nothing here waits for them.
    std::_Exit(0);
}
