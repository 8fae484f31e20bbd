// Reloading stored favourites at a handshake (reading and indexing the folder's files into the
// favourites library and the registry, then making "ConfigFavoriteLibraryEvent" as the dialog
// does and handing it to the dialog's ordered sender, which delivers it over its kept connection
// to a window's socket, where a reader keeps it and replies), against listing the folder and
// reading the same files raw. Median and p99 of 21 runs; the target is 1.5 or less.

#include "bridge/units/ViewRequest.h"
#include "library/units/ConfigurationPayload.h"
#include "operations/units/FavoriteStore.h"
#include "operations/units/Guid.h"
#include "operations/units/NameIndex.h"
#include "platform/CopyDataFrame.h"
#include "platform/CopyDataSender.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <quillon/Common.h>

namespace
{
QString NewId(std::mt19937& rng)
{
    unsigned char aBytes[16];
    for (unsigned char& c : aBytes)
    {
        c = static_cast<unsigned char>(rng());
    }
    return ml::FormatGuid32(aBytes);
}

// A favourite as the dialog stores it: compact material JSON with two textures and parameters.
QByteArray MakeFavorite(const QString& strId, int nIndex)
{
    QJsonObject material;
    material.insert(QStringLiteral("id"), strId);
    material.insert(QStringLiteral("name"), QStringLiteral("Dark Oak_%1").arg(nIndex));
    material.insert(QStringLiteral("type"), QStringLiteral("pbr"));
    for (const char* pKey : {"diffuse_texture", "normal_texture"})
    {
        QJsonObject texture;
        texture.insert(QStringLiteral("texture_file"),
                       QStringLiteral("UserLib Textures/") + strId + strId + QStringLiteral(".png"));
        texture.insert(QStringLiteral("scale_u"), 1.25);
        texture.insert(QStringLiteral("scale_v"), 1.25);
        texture.insert(QStringLiteral("rotation"), 0.0);
        material.insert(QLatin1String(pKey), texture);
    }
    for (const char* pKey : {"roughness", "metallic", "specular", "opacity", "ior", "clearcoat", "sheen"})
    {
        material.insert(QLatin1String(pKey), 0.5);
    }
    material.insert(QStringLiteral("color"), QStringLiteral("#8a5a3c"));
    material.insert(QStringLiteral("description"), QString(600, QLatin1Char('d')));
    return Common::QJsonObjectToQString(material).toUtf8();
}

// The floor: the folder listed by name and each file in it read whole by the plainest calls there
// are for that, the ones the reload makes (open by name in the folder, fstat for its size, one
// read, close), into memory sized once for the largest.
qint64 ReadRaw(const QString& strFolder)
{
    DIR* pDir = ::opendir(QFile::encodeName(strFolder).constData());
    if (pDir == nullptr)
    {
        return -1;
    }
    qint64 nBytes = 0;
    std::vector<char> vecBuffer;
    while (const dirent* pEntry = ::readdir(pDir))
    {
        if (pEntry->d_name[0] == '.')
        {
            continue;
        }
        const int nFd = ::openat(::dirfd(pDir), pEntry->d_name, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (nFd >= 0 && ::fstat(nFd, &st) == 0)
        {
            vecBuffer.resize(std::max(vecBuffer.size(), static_cast<std::size_t>(st.st_size) + 1));
            nBytes += ::read(nFd, vecBuffer.data(), static_cast<std::size_t>(st.st_size) + 1);
        }
        if (nFd >= 0)
        {
            ::close(nFd);
        }
    }
    ::closedir(pDir);
    return nBytes;
}

bool ReadExactly(int nFd, char* pOut, std::size_t nBytes)
{
    for (std::size_t nDone = 0; nDone < nBytes;)
    {
        const ssize_t nRead = ::recv(nFd, pOut + nDone, nBytes - nDone, 0);
        if (nRead <= 0)
        {
            return false;
        }
        nDone += static_cast<std::size_t>(nRead);
    }
    return true;
}

// A window's socket that reads each frame whole into memory of its own and replies, as the view's
// receiver does; the dialog's sender keeps its connection to it between the runs.
class CWindowSocket
{
public:
    explicit CWindowSocket(ml::platform::NativeWindowHandle hWindow)
        : m_strPath(ml::platform::CopyDataSocketPath(hWindow, true))
        , m_nListenFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        ::unlink(m_strPath.c_str());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_strPath.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(m_nListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(m_nListenFd, 4) == 0)
        {
            m_thread = std::thread([this] { Serve(); });
            m_thread.detach();
        }
    }
    bool IsListening() const { return !m_strPath.empty(); }

private:
    void Serve()
    {
        for (;;)
        {
            const int nFd = ::accept(m_nListenFd, nullptr, nullptr);
            if (nFd < 0)
            {
                return;
            }
            for (;;)
            {
                unsigned char aHeader[ml::platform::kRequestHeaderBytes];
                ml::platform::CCopyDataHeader header;
                if (!ReadExactly(nFd, reinterpret_cast<char*>(aHeader), sizeof(aHeader)) ||
                    !ml::platform::DecodeRequestHeader(aHeader, header))
                {
                    break;
                }
                std::vector<char> vecBody(header.nCbData);
                if (!ReadExactly(nFd, vecBody.data(), vecBody.size()))
                {
                    break;
                }
                unsigned char aReply[ml::platform::kReplyBytes];
                ml::platform::EncodeReply(1, aReply);
                ::send(nFd, aReply, sizeof(aReply), MSG_NOSIGNAL);
            }
            ::close(nFd);
        }
    }

    std::string m_strPath;
    int m_nListenFd;
    std::thread m_thread;
};

constexpr ml::platform::NativeWindowHandle kViewWindow = 7340033;

// Hands the message to the dialog's ordered sender for the window and waits until it was delivered.
qint64 SendThroughTransport(std::vector<char> vecMessage)
{
    const auto nBytes = static_cast<qint64>(vecMessage.size());
    ml::platform::CCopyDataMessage message;
    message.vecBytes = std::move(vecMessage);
    std::promise<bool> delivered;
    std::future<bool> done = delivered.get_future();
    if (!ml::platform::QueueCopyData(
            kViewWindow, std::move(message), "ConfigFavoriteLibraryEvent",
            [&delivered](std::optional<std::int64_t> result) { delivered.set_value(result.has_value()); }))
    {
        return -1;
    }
    return done.get() ? nBytes : -1;
}

// As the dialog sends it: made in pieces on the sender in its turn, then delivered.
qint64 StreamThroughTransport(const ml::CStoredFavorites& stored, const QString& strFolder)
{
    std::promise<bool> delivered;
    std::future<bool> done = delivered.get_future();
    if (!ml::platform::QueueCopyDataStream(
            kViewWindow, 2 * static_cast<std::size_t>(stored.nBytes) + 4096,
            std::make_shared<ml::CFavoriteConfigurationStream>(strFolder, stored.listFiles),
            "ConfigFavoriteLibraryEvent",
            [&delivered](std::optional<std::int64_t> result) { delivered.set_value(result.has_value()); }))
    {
        return -1;
    }
    return done.get() ? stored.nBytes : -1;
}

// What the handshake does for the favourites: read and index them, fill the registry through its
// index, and (when bSend) encode "ConfigFavoriteLibraryEvent" as the dialog does and move it
// through a socket. bOldRoute renders it through QJsonObject as before.
qint64 Reload(const QString& strFolder, bool bSend, bool bOldRoute)
{
    const ml::CStoredFavorites stored = ml::ReadStoredFavorites(strFolder);
    QMap<QString, QString> mapFavoriteNames;
    ml::CNameIndex index;
    for (auto it = stored.mapNames.cbegin(); it != stored.mapNames.cend(); ++it)
    {
        ml::AddName(it.key(), it.value(), mapFavoriteNames, index);
    }
    if (!bSend)
    {
        return stored.nBytes + mapFavoriteNames.size();
    }
    std::vector<char> vecMessage;
    if (bOldRoute)
    {
        QJsonObject favorites;
        favorites.insert(QStringLiteral("FavJsonString"),
                         QString::fromUtf8(ml::FavoriteLibraryBytes(strFolder, stored.listFiles)));
        favorites.insert(QStringLiteral("FavoriteLibPath"), strFolder);
        const QByteArray bytes = ml::EncodeDialogMessage(QStringLiteral("SendCustomizedEvent"),
                                                         QStringLiteral("ConfigFavoriteLibraryEvent"),
                                                         Common::QJsonObjectToQString(favorites))
                                     .toUtf8();
        vecMessage.assign(bytes.constBegin(), bytes.constEnd());
    }
    else
    {
        return StreamThroughTransport(stored, strFolder) + mapFavoriteNames.size();
    }
    return SendThroughTransport(std::move(vecMessage)) + mapFavoriteNames.size();
}

struct SStats
{
    double dMedian;
    double dP99;
};

SStats Stats(std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    return {vec[vec.size() / 2], vec[std::min(vec.size() - 1, vec.size() * 99 / 100)]};
}

int Run(int nFavorites)
{
    QTemporaryDir dir;
    const QString strFolder = dir.path() + QStringLiteral("/");
    std::mt19937 rng(7);
    qint64 nTotal = 0;
    for (int i = 0; i < nFavorites; ++i)
    {
        const QString strId = NewId(rng);
        const QByteArray bytes = MakeFavorite(strId, i);
        QFile file(strFolder + strId + QStringLiteral(".json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 2;
        }
        nTotal += bytes.size();
    }

    std::vector<double> vecRaw, vecReload, vecSend, vecOld;
    volatile qint64 nSink = 0;
    // The floor reads what the reload reads: every favourite, whole. Also warms the page cache.
    if (ReadRaw(strFolder) != nTotal || ml::ReadStoredFavorites(strFolder).mapNames.size() != nFavorites)
    {
        std::fprintf(stderr, "the floor or the reload did not read all %d favourites\n", nFavorites);
        return 2;
    }
    for (int nRun = 0; nRun < 21; ++nRun)
    {
        QElapsedTimer timer;
        timer.start();
        nSink = nSink + ReadRaw(strFolder);
        vecRaw.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        nSink = nSink + Reload(strFolder, false, false);
        vecReload.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        nSink = nSink + Reload(strFolder, true, false);
        vecSend.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        nSink = nSink + Reload(strFolder, true, true);
        vecOld.push_back(timer.nsecsElapsed() / 1e6);
    }
    const SStats raw = Stats(vecRaw);
    std::printf("%d favourites, %.1f KiB in all; raw read (floor) %.2f ms (p99 %.2f)\n", nFavorites,
                nTotal / 1024.0, raw.dMedian, raw.dP99);
    std::printf("%-52s %9s %9s %7s\n", "", "median ms", "p99 ms", "ratio");
    const auto row = [&](const char* pszName, const std::vector<double>& vec) {
        const SStats stats = Stats(vec);
        std::printf("%-52s %9.2f %9.2f %7.2f\n", pszName, stats.dMedian, stats.dP99,
                    stats.dMedian / raw.dMedian);
        return stats.dMedian / raw.dMedian;
    };
    row("reload (library bytes and registry)", vecReload);
    const double dRatio = row("reload, event encoded and sent", vecSend);
    row("reload, event through QJsonObject (old route)", vecOld);
    std::printf("target ratio <= 1.5 (encoded and sent): %s\n\n", dRatio <= 1.5 ? "met" : "missed");
    return 0;
}
} // namespace

int main()
{
    const CWindowSocket window(kViewWindow);
    // The dialog's link to the view, as far as sending goes.
    ml::platform::CCopyDataSender sender;
    sender.SetTarget(kViewWindow);
    if (!window.IsListening())
    {
        std::fprintf(stderr, "no socket for the view's window\n");
        return 2;
    }
    return Run(1000) + Run(5000);
}
