// Faults and load against the host as a process of its own (materiallib-faulthost), with real
// files and sockets: killed mid-write, a full disk, locked folders, misbehaving peers.

#include "FakeViewProcess.h"
#include "Unprivileged.h"
#include "platform/CopyDataCore.h"
#include "platform/CopyDataFrame.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xxhash.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace
{
const QString kAddFavorite = QStringLiteral("AddMaterialToFavorite");
const QString kAddEvent = QStringLiteral("AddMaterialToFavoriteEvent");

QString TestBinFolder()
{
    const QString strFolder = qEnvironmentVariable("MATERIALLIB_TEST_BIN");
    return strFolder.isEmpty() ? QCoreApplication::applicationDirPath() : strFolder;
}

QString HostProgram()
{
    return TestBinFolder() + QStringLiteral("/materiallib-faulthost");
}

bool WriteBytes(const QString& strPath, const QByteArray& bytes)
{
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadBytes(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray Request(const QString& strType, const QString& strParameter)
{
    return Compact(QJsonObject{{"MessageType", strType}, {"ParameterStr", strParameter}});
}

QByteArray AddFavoriteRequest(const QJsonObject& material)
{
    const QJsonObject parameter{{"MaterialJson", QString::fromUtf8(Compact(material))},
                                {"LibType", "project"},
                                {"LibId", ""},
                                {"MaterialId", "src"}};
    return Request(kAddFavorite, QString::fromUtf8(Compact(parameter)));
}

QByteArray NameCheckRequest(const QString& strId)
{
    return Request(
        QStringLiteral("CheckMaterialName"),
        QString::fromUtf8(Compact(QJsonObject{{"MaterialId", strId}, {"MaterialName", "Marker"}})));
}

// The host process and its line protocol.
class CHost
{
public:
    ~CHost() { Kill(); }

    bool Start(const QString& strFavorites, const QStringList& listPrefix = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
               const QString& strProgram = HostProgram())
    {
        QProcessEnvironment env = environment;
        env.insert(QStringLiteral("MATERIALLIB_FAVORITES_DIR"), strFavorites);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QStringList listCommand = listPrefix + QStringList{strProgram};
        m_process.start(listCommand.takeFirst(), listCommand);
        const QByteArray line = ReadLine(30000);
        if (!line.startsWith("READY "))
        {
            qWarning() << "host did not start:" << line << m_process.readAllStandardError();
            return false;
        }
        m_hDialog = line.mid(6).toULongLong();
        return m_hDialog != 0;
    }

    ml::platform::NativeWindowHandle Dialog() const { return m_hDialog; }
    qint64 Pid() const { return m_process.processId(); }

    void Write(const QByteArray& line)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(10000);
    }

    QByteArray ReadLine(int nTimeoutMs)
    {
        const QDeadlineTimer deadline(nTimeoutMs);
        while (!m_process.canReadLine() && !deadline.hasExpired() &&
               m_process.state() != QProcess::NotRunning)
        {
            m_process.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)));
        }
        return m_process.canReadLine() ? m_process.readLine().trimmed() : QByteArray();
    }

    // Sends the request as the view; the dialog's result, or -1.
    int SendAsView(const QByteArray& request)
    {
        Write("request " + request.toBase64());
        const QByteArray line = ReadLine(70000);
        return line.startsWith("RESULT ") && line != "RESULT none" ? line.mid(7).toInt() : -1;
    }

    std::optional<QByteArray> WaitForEvent(const QString& strName, int nTimeoutMs = 10000)
    {
        Write("wait " + strName.toUtf8() + ' ' + QByteArray::number(nTimeoutMs));
        const QByteArray line = ReadLine(nTimeoutMs + 10000);
        if (!line.startsWith("EVENT "))
        {
            return std::nullopt;
        }
        return QByteArray::fromBase64(line.mid(6));
    }

    int EventCount(const QString& strName)
    {
        Write("count " + strName.toUtf8());
        const QByteArray line = ReadLine(10000);
        return line.startsWith("COUNT ") ? line.mid(6).toInt() : -1;
    }

    // A later marker that the dialog answers: what it sent before has arrived by then.
    bool Marker(const QString& strId)
    {
        return SendAsView(NameCheckRequest(strId)) == 1 &&
               WaitForEvent(QStringLiteral("ModifyMaterialNameEvent")).has_value();
    }

    void Kill()
    {
        if (m_process.state() != QProcess::NotRunning)
        {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QByteArray Errors() { return m_process.readAllStandardError(); }

    bool Quit()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(20000);
    }

private:
    QProcess m_process;
    ml::platform::NativeWindowHandle m_hDialog = 0;
};

const QRegularExpression& FavoriteFileName()
{
    static const QRegularExpression s_name(QStringLiteral("^[0-9a-f]{32}\\.json$"));
    return s_name;
}

// A texture copy's name: the XXH3-128 of its bytes, canonical order, in lower-case hex.
QByteArray ContentName(const QByteArray& bytes)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical,
                             XXH3_128bits(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return QByteArray(reinterpret_cast<const char*>(canonical.digest), sizeof(canonical.digest)).toHex();
}

struct CFolderState
{
    QStringList listFavorites; // ids of the whole favourites
    int nLeftovers = 0;        // files under no final name (temporary files of a cut write)
};

// Every file under a final name is whole: a favourite is its own material, a texture copy
// holds the content its hash name says. Fails the test otherwise.
bool InspectFolder(const QString& strFolder, CFolderState& state)
{
    state = CFolderState();
    const QStringList listFiles = QDir(strFolder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& strFile : listFiles)
    {
        if (!FavoriteFileName().match(strFile).hasMatch())
        {
            ++state.nLeftovers;
            continue;
        }
        const QJsonDocument document = QJsonDocument::fromJson(ReadBytes(strFolder + strFile));
        if (!document.isObject() || document.object().value("id").toString() + ".json" != strFile)
        {
            qWarning() << "half favourite" << strFile;
            return false;
        }
        state.listFavorites << strFile.chopped(5);
    }
    const QString strTextures = strFolder + QStringLiteral("UserLib Textures/");
    static const QRegularExpression s_copy(QStringLiteral("^([0-9a-f]{32})\\.[a-z]+$"));
    for (const QString& strFile : QDir(strTextures).entryList(QDir::Files | QDir::Hidden))
    {
        const QRegularExpressionMatch match = s_copy.match(strFile);
        if (!match.hasMatch())
        {
            ++state.nLeftovers;
            continue;
        }
        const QByteArray hash = ContentName(ReadBytes(strTextures + strFile));
        if (hash != match.captured(1).toLatin1())
        {
            qWarning() << "half texture copy" << strFile;
            return false;
        }
    }
    state.listFavorites.sort();
    return true;
}

QStringList ListedFavorites(const QByteArray& payload)
{
    const QJsonObject configuration = QJsonDocument::fromJson(payload).object();
    const QJsonObject library =
        QJsonDocument::fromJson(configuration.value("FavJsonString").toString().toUtf8()).object();
    QStringList listIds;
    for (const QJsonValue& value : library.value("instances").toArray())
    {
        listIds << value.toObject().value("id").toString();
    }
    listIds.sort();
    return listIds;
}

// The commands as a file for the host's "file" command; its path.
QByteArray WriteCommands(const QString& strPath, const QList<QByteArray>& listCommands)
{
    WriteBytes(strPath, listCommands.join('\n') + '\n');
    return QFile::encodeName(strPath);
}

// Whether the process has a file open below the folder (a temporary file being written included).
bool OpensBelow(qint64 nPid, const QString& strFolder)
{
    const QString strFds = QStringLiteral("/proc/%1/fd").arg(nPid);
    for (const QString& strFd :
         QDir(strFds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
    {
        if (QFile::symLinkTarget(strFds + QLatin1Char('/') + strFd).startsWith(QDir::cleanPath(strFolder)))
        {
            return true;
        }
    }
    return false;
}

int ConnectTo(ml::platform::NativeWindowHandle hWindow)
{
    const std::string strPath = ml::platform::CopyDataSocketPath(hWindow, false);
    const int nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    if (::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(nFd);
        return -1;
    }
    return nFd;
}

std::optional<std::int64_t> SendDirect(ml::platform::NativeWindowHandle hWindow, const QByteArray& bytes,
                                       int nReplyTimeoutMs = 20000)
{
    ml::platform::CCopyDataMessage message;
    message.vecBytes.assign(bytes.begin(), bytes.end());
    return ml::platform::SendCopyData(hWindow, message, 5000, nReplyTimeoutMs);
}

// A small file system of its own at the folder, in a mount namespace of this process, so that
// writes there run out of space. False where the process may not mount.
bool MountSmallFileSystem(const QString& strFolder, int nKiB)
{
    static const bool s_bPrivate =
        ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    const QByteArray options = "size=" + QByteArray::number(nKiB) + "k,mode=0755";
    return s_bPrivate &&
           ::mount("tmpfs", QFile::encodeName(strFolder).constData(), "tmpfs", 0, options.constData()) == 0;
}
} // namespace

class TestFaults final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_pWork;
    QString m_strFavorites;
    QString m_strMounted;

    QString Work() const { return m_pWork->path(); }

private slots:
    void init()
    {
        // Below /tmp, which every user may enter, so that an unprivileged host reaches its files.
        m_pWork = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/ml-faults-XXXXXX"));
        QVERIFY(m_pWork->isValid());
        QFile::setPermissions(Work(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
        m_strFavorites = Work() + QStringLiteral("/favorites/");
        QVERIFY(QDir().mkpath(m_strFavorites));
    }

    void cleanup()
    {
        ::umount2(QFile::encodeName(m_strFavorites).constData(), MNT_DETACH);
        if (!m_strMounted.isEmpty())
        {
            ::umount2(QFile::encodeName(m_strMounted).constData(), MNT_DETACH);
            m_strMounted.clear();
        }
        m_pWork.reset();
    }

    // kill -9 of the host at random points while it writes favourites or copies their
    // textures: afterwards every file under a final name is whole, and the next handshake
    // lists exactly the whole favourites.
    void killedHostLeavesWholeFiles_data()
    {
        QTest::addColumn<bool>("withTextures");
        QTest::newRow("favourite write") << false;
        QTest::newRow("texture copy") << true;
    }

    void killedHostLeavesWholeFiles()
    {
        QFETCH(bool, withTextures);
        const int nRuns = qEnvironmentVariableIsSet("ML_FAULT_KILL_RUNS")
                              ? qEnvironmentVariableIntValue("ML_FAULT_KILL_RUNS")
                              : 24;
        constexpr int kRequestsPerRun = 6;
        std::mt19937 random(std::random_device{}());
        const QString strSources = Work() + QStringLiteral("/sources/");
        QVERIFY(QDir().mkpath(strSources));

        // Requests of one run: favourites large enough that a write takes a while, or each
        // with a texture of its own content, so that each run copies anew.
        const auto requests = [&](int nRun) {
            QList<QByteArray> listRequests;
            for (int i = 0; i < kRequestsPerRun; ++i)
            {
                QJsonObject material{{"id", "src"}, {"name", "Oak"}};
                if (withTextures)
                {
                    const QString strImage = strSources + QStringLiteral("img-%1-%2.png").arg(nRun).arg(i);
                    QByteArray image(12 << 20, char('a' + i));
                    image.prepend(QByteArray::number(nRun) + '-' + QByteArray::number(i));
                    WriteBytes(strImage, image);
                    material.insert("diffuse_texture", QJsonObject{{"texture_file", strImage}});
                }
                else
                {
                    material.insert("notes", QString(128 * 1024, QChar('a' + i)));
                }
                // A large copy completes after its reply: the next request goes once it has.
                listRequests << "request " + AddFavoriteRequest(material).toBase64()
                             << "wait " + kAddEvent.toUtf8() + " 60000";
            }
            return listRequests;
        };

        // One whole run first: how long the requests take, the range of the kill points.
        qint64 nRunMs = 0;
        {
            CHost host;
            QVERIFY(host.Start(m_strFavorites));
            QElapsedTimer timer;
            timer.start();
            host.Write("file " + WriteCommands(Work() + QStringLiteral("/run-0"), requests(0)));
            for (int i = 0; i < kRequestsPerRun; ++i)
            {
                QCOMPARE(host.ReadLine(60000), QByteArray("RESULT 1"));
                QVERIFY(host.ReadLine(70000).startsWith("EVENT "));
            }
            nRunMs = std::max<qint64>(timer.elapsed(), 1);
            QVERIFY(host.Quit());
        }

        int nCutWrites = 0;
        int nKillsBeforeEnd = 0;
        for (int nRun = 1; nRun <= nRuns; ++nRun)
        {
            const QList<QByteArray> listRequests = requests(nRun);
            CHost host;
            QVERIFY(host.Start(m_strFavorites));
            host.Write("file " + WriteCommands(Work() + QStringLiteral("/run-%1").arg(nRun), listRequests));
            // Odd runs: a random point of the run. Even runs: the moment a file below the folder
            // is open, so that many kills cut a write.
            std::uniform_int_distribution<qint64> delay(0, nRunMs * 1000);
            const auto tpEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(delay(random));
            while (std::chrono::steady_clock::now() < tpEnd ||
                   (nRun % 2 == 0 && !OpensBelow(host.Pid(), m_strFavorites) &&
                    std::chrono::steady_clock::now() < tpEnd + std::chrono::milliseconds(nRunMs * 2)))
            {
                if (nRun % 2 == 0 && OpensBelow(host.Pid(), m_strFavorites))
                {
                    break;
                }
            }
            // Files the host has open below the folder at the kill: the kill cut a write.
            const bool bWriting = OpensBelow(host.Pid(), m_strFavorites);
            ::kill(static_cast<pid_t>(host.Pid()), SIGKILL);
            nCutWrites += bWriting ? 1 : 0;
            // Requests carried out to their answer event before the kill.
            int nAnswered = 0;
            for (QByteArray line = host.ReadLine(2000); !line.isEmpty(); line = host.ReadLine(2000))
            {
                nAnswered += line.startsWith("EVENT ") ? 1 : 0;
            }
            host.Kill();
            nKillsBeforeEnd += nAnswered < kRequestsPerRun ? 1 : 0;

            CFolderState state;
            QVERIFY2(InspectFolder(m_strFavorites, state), qPrintable(QStringLiteral("run %1").arg(nRun)));
            // A cut write's temporary file is not counted twice.
            for (const QString& strFile : QDir(m_strFavorites).entryList(QDir::Files))
            {
                if (!FavoriteFileName().match(strFile).hasMatch())
                {
                    QFile::remove(m_strFavorites + strFile);
                }
            }
            QDir textures(m_strFavorites + QStringLiteral("UserLib Textures/"));
            for (const QString& strFile : textures.entryList(QDir::Files))
            {
                if (!strFile.contains(QRegularExpression(QStringLiteral("^[0-9a-f]{64}\\."))))
                {
                    textures.remove(strFile);
                }
            }
            if (withTextures)
            {
                QDir(strSources).removeRecursively();
                QDir().mkpath(strSources);
            }
        }
        qInfo("%d kills, %d before the last answer, %d with a file open below the folder; run length %lld ms",
              nRuns, nKillsBeforeEnd, nCutWrites, nRunMs);
        QVERIFY(nKillsBeforeEnd > 0);

        CFolderState state;
        QVERIFY(InspectFolder(m_strFavorites, state));
        CHost host;
        QVERIFY(host.Start(m_strFavorites));
        QCOMPARE(host.SendAsView(Request(QStringLiteral("RequestConfigurationInfo"), QString())), 1);
        const std::optional<QByteArray> payload =
            host.WaitForEvent(QStringLiteral("ConfigFavoriteLibraryEvent"));
        QVERIFY(payload);
        QCOMPARE(ListedFavorites(*payload), state.listFavorites);
        QVERIFY(state.listFavorites.size() >= kRequestsPerRun);
    }

    // A full disk under the favourites folder: a log line, no file left, no answer.
    void fullDiskStoresNothing_data()
    {
        QTest::addColumn<bool>("withTexture");
        QTest::newRow("favourite write") << false;
        QTest::newRow("texture copy") << true;
    }

    void fullDiskStoresNothing()
    {
        QFETCH(bool, withTexture);
        constexpr int kSpaceKiB = 256;
        QStringList listPrefix;
        // As root, a small file system of its own; elsewhere a file size limit stands in.
        if (!MountSmallFileSystem(m_strFavorites, kSpaceKiB))
        {
            listPrefix =
                QStringList{QStringLiteral("prlimit"), QStringLiteral("--fsize=%1").arg(kSpaceKiB * 1024),
                            QStringLiteral("--")};
        }
        QJsonObject material{{"id", "src"}, {"name", "Oak"}};
        if (withTexture)
        {
            const QString strImage = Work() + QStringLiteral("/big.png");
            QVERIFY(WriteBytes(strImage, QByteArray(1 << 20, 'i')));
            material.insert("diffuse_texture", QJsonObject{{"texture_file", strImage}});
        }
        else
        {
            material.insert("notes", QString(600 * 1024, QChar('n')));
        }

        CHost host;
        QVERIFY(host.Start(m_strFavorites, listPrefix));
        QCOMPARE(host.SendAsView(AddFavoriteRequest(material)), 1);
        QVERIFY(host.Marker(QStringLiteral("m1")));
        QCOMPARE(host.EventCount(kAddEvent), 0);
        QVERIFY(host.Quit());
        const QByteArray errors = host.Errors();
        QVERIFY2(errors.contains(withTexture ? "not copied into" : "not stored"), errors.constData());
        QVERIFY2(errors.contains("materiallib.favorites: favourite"), errors.constData());

        QStringList listLeft;
        QDirIterator it(m_strFavorites, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
        {
            listLeft << it.next();
        }
        QCOMPARE(listLeft, QStringList());
    }

    // A full disk under the temporary folder, where a project material's textures are copied:
    // a log line, no file left, and the material joins the project pointing at its own image.
    void fullDiskKeepsAProjectTextureAsItWas()
    {
        const QString strSmall = Work() + QStringLiteral("/small");
        QVERIFY(QDir().mkpath(strSmall));
        m_strMounted = strSmall;
        QStringList listPrefix;
        if (!MountSmallFileSystem(strSmall, 256))
        {
            listPrefix = QStringList{QStringLiteral("prlimit"), QStringLiteral("--fsize=%1").arg(256 * 1024),
                                     QStringLiteral("--")};
        }
        const QString strImage = Work() + QStringLiteral("/big.png");
        QVERIFY(WriteBytes(strImage, QByteArray(1 << 20, 'i')));
        const QJsonObject material{
            {"id", "src"}, {"name", "Oak"}, {"diffuse_texture", QJsonObject{{"texture_file", strImage}}}};
        const QJsonObject parameter{{"MaterialJson", QString::fromUtf8(Compact(material))},
                                    {"LibType", "project"},
                                    {"LibId", ""},
                                    {"MaterialId", "src"}};

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), strSmall);
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), strSmall);
        CHost host;
        QVERIFY(host.Start(m_strFavorites, listPrefix, environment));
        QCOMPARE(host.SendAsView(
                     Request(QStringLiteral("AddMaterialToProject"), QString::fromUtf8(Compact(parameter)))),
                 1);
        const std::optional<QByteArray> answer =
            host.WaitForEvent(QStringLiteral("AddMaterialToProjectEvent"));
        QVERIFY(answer);
        const QJsonObject added =
            QJsonDocument::fromJson(
                QJsonDocument::fromJson(*answer).object().value("MaterialJson").toString().toUtf8())
                .object();
        QCOMPARE(added.value("diffuse_texture").toObject().value("texture_file").toString(), strImage);
        QVERIFY(host.Quit());
        const QByteArray errors = host.Errors();
        QVERIFY2(errors.contains("not copied into"), errors.constData());
        QCOMPARE(QDir(strSmall).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A large system library on a host short of address space: the configuration goes without
    // it, the log says why, and the host keeps answering. The limit is set on the running host,
    // above what it has mapped by then.
    void lowMemoryLeavesTheSystemLibraryOut_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("roomMiB");
        QTest::addColumn<QByteArray>("logged");
        // Plain UTF-8 is sent as read; a byte order mark makes it be decoded, at twice its size.
        QTest::newRow("reading") << QByteArray("{\"pad\":\"") << 100 << QByteArray("no memory to read");
        QTest::newRow("decoding") << QByteArray("\xef\xbb\xbf{\"pad\":\"") << 330
                                  << QByteArray("no memory to decode");
    }

    void lowMemoryLeavesTheSystemLibraryOut()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves more address space than any limit leaves");
#endif
        QFETCH(QByteArray, head);
        QFETCH(int, roomMiB);
        QFETCH(QByteArray, logged);
        // The library lies beside the executable: the host runs from a folder of its own.
        const QString strBin = Work() + QStringLiteral("/bin");
        QVERIFY(QDir().mkpath(strBin + QStringLiteral("/MaterialLocal")));
        const QString strProgram = strBin + QStringLiteral("/materiallib-faulthost");
        QVERIFY(QFile::copy(HostProgram(), strProgram));
        {
            QFile library(strBin + QStringLiteral("/MaterialLocal/SystemMaterials.mlib"));
            QVERIFY(library.open(QIODevice::WriteOnly));
            QVERIFY(library.write(head) == head.size());
            const QByteArray block(1 << 20, 'm');
            for (int i = 0; i < 200; ++i)
            {
                QVERIFY(library.write(block) == block.size());
            }
            QVERIFY(library.write("\"}") == 2);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MATERIALLIB_TEST_BIN"), TestBinFolder());
        CHost host;
        QVERIFY(host.Start(m_strFavorites, {}, environment, strProgram));
        QVERIFY(host.Marker(QStringLiteral("before")));

        QFile status(QStringLiteral("/proc/%1/status").arg(host.Pid()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        static const QRegularExpression s_size(QStringLiteral("VmSize:\\s*(\\d+) kB"));
        const QRegularExpressionMatch size = s_size.match(QString::fromLatin1(status.readAll()));
        QVERIFY(size.hasMatch());
        const rlim_t nLimit = (size.captured(1).toULongLong() + static_cast<rlim_t>(roomMiB) * 1024) * 1024;
        const rlimit limit{nLimit, nLimit};
        QVERIFY(::prlimit(static_cast<pid_t>(host.Pid()), RLIMIT_AS, &limit, nullptr) == 0);

        QCOMPARE(host.SendAsView(Request(QStringLiteral("RequestConfigurationInfo"), QString())), 1);
        const std::optional<QByteArray> configuration =
            host.WaitForEvent(QStringLiteral("ConfigMaterialLibViewEvent"), 30000);
        QVERIFY(configuration);
        const QJsonObject payload = QJsonDocument::fromJson(*configuration).object();
        QVERIFY(payload.contains("SysJsonString"));
        QCOMPARE(payload.value("SysJsonString").toString(), QString());
        QVERIFY(host.WaitForEvent(QStringLiteral("ConfigFavoriteLibraryEvent")));
        QVERIFY(host.Marker(QStringLiteral("after")));
        QVERIFY(host.Quit());
        const QByteArray errors = host.Errors();
        QVERIFY2(errors.contains(logged), errors.constData());
    }

    // Every stored favourite is listed after a restart, for a large collection too.
    void manyFavoritesAreListedAfterARestart()
    {
        constexpr int kFiles = 20000;
        constexpr int kFileBytes = 6 * 1024;
        QStringList listIds;
        for (int i = 0; i < kFiles; ++i)
        {
            const QString strId = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
            QByteArray bytes = Compact(
                QJsonObject{{"id", strId}, {"name", QStringLiteral("Material %1").arg(i)}, {"k", 0.5}});
            bytes.chop(1);
            bytes += ",\"pad\":\"" + QByteArray(kFileBytes - bytes.size() - 10, 'p') + "\"}";
            QVERIFY(WriteBytes(m_strFavorites + strId + ".json", bytes));
            listIds << strId;
        }
        CHost host;
        QVERIFY(host.Start(m_strFavorites));
        QCOMPARE(host.SendAsView(Request(QStringLiteral("RequestConfigurationInfo"), QString())), 1);
        const std::optional<QByteArray> payload =
            host.WaitForEvent(QStringLiteral("ConfigFavoriteLibraryEvent"), 60000);
        QVERIFY(payload);
        QCOMPARE(ListedFavorites(*payload), listIds);
        QVERIFY(host.Quit());
        QVERIFY2(!host.Errors().contains("not listed"), "no favourite is left out");
    }

    // Folders that the host's user may not write: a log line, nothing stored, no answer, and
    // the dialog keeps answering. As root the host runs as an unprivileged user.
    void lockedFoldersStoreNothing_data()
    {
        QTest::addColumn<QString>("folder");  // "favorites" or "textures"
        QTest::addColumn<bool>("otherOwner"); // else read-only for its owner
        QTest::newRow("favourites folder read-only") << "favorites" << false;
        QTest::newRow("favourites folder of another owner") << "favorites" << true;
        QTest::newRow("textures folder read-only") << "textures" << false;
        QTest::newRow("textures folder of another owner") << "textures" << true;
    }

    void lockedFoldersStoreNothing()
    {
        QFETCH(QString, folder);
        QFETCH(bool, otherOwner);
        const bool bRoot = mltest::IsRoot();
        if (otherOwner && !bRoot)
        {
            QSKIP("giving a folder to another user needs root");
        }
        const uid_t nHostUid = bRoot ? mltest::UnprivilegedUid() : ::geteuid();
        const QString strTextures = m_strFavorites + QStringLiteral("UserLib Textures/");
        QVERIFY(QDir().mkpath(strTextures));
        const QString strLocked = folder == QLatin1String("favorites") ? m_strFavorites : strTextures;
        // Everything the host's user owns, but the locked folder.
        for (const QString& strPath : {m_strFavorites, strTextures})
        {
            const bool bThisOne = strPath == strLocked;
            QVERIFY(::chown(QFile::encodeName(strPath).constData(), bThisOne && otherOwner ? 0 : nHostUid,
                            bThisOne && otherOwner ? 0 : nHostUid) == 0);
            const QFileDevice::Permissions locked = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                    QFileDevice::ReadOther | QFileDevice::ExeOther;
            QVERIFY(QFile::setPermissions(strPath, bThisOne ? locked : locked | QFileDevice::WriteOwner));
        }
        const QString strImage = Work() + QStringLiteral("/wood.png");
        QVERIFY(WriteBytes(strImage, QByteArray(5000, 'w')));
        QFile::setPermissions(strImage, QFileDevice::ReadOwner | QFileDevice::ReadOther);

        QTemporaryDir home(QStringLiteral("/tmp/ml-faults-user-XXXXXX"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QStringList listPrefix;
        if (bRoot)
        {
            QString strError;
            QVERIFY2(mltest::PrepareUnprivileged(home.path(), environment, listPrefix, strError),
                     qPrintable(strError));
        }
        // The other user runs copies it can reach: the build tree may be only ours.
        const QString strStage = home.path() + QStringLiteral("/bin");
        QString strHost = HostProgram();
        if (bRoot)
        {
            QVERIFY(mltest::StageForOtherUser(
                strStage, {QStringLiteral("materiallib-faulthost"), QStringLiteral("materiallib-fakeview")}));
            strHost = strStage + QStringLiteral("/materiallib-faulthost");
            environment.insert(QStringLiteral("LD_LIBRARY_PATH"), strStage);
            environment.insert(QStringLiteral("MATERIALLIB_TEST_BIN"), strStage);
        }
        CHost host;
        QVERIFY(host.Start(m_strFavorites, listPrefix, environment, strHost));
        const QJsonObject material{
            {"id", "src"}, {"name", "Oak"}, {"diffuse_texture", QJsonObject{{"texture_file", strImage}}}};
        QCOMPARE(host.SendAsView(AddFavoriteRequest(material)), 1);
        QVERIFY(host.Marker(QStringLiteral("m1")));
        QCOMPARE(host.EventCount(kAddEvent), 0);
        QVERIFY(host.Quit());
        const QByteArray errors = host.Errors();
        QVERIFY2(errors.contains("materiallib.favorites: favourite"), errors.constData());

        CFolderState state;
        QVERIFY(InspectFolder(m_strFavorites, state));
        QCOMPARE(state.listFavorites, QStringList());
        QCOMPARE(state.nLeftovers, 0);
    }

    // Peers that die mid-frame, hang mid-frame, flood, or sit idle in numbers: none is the view,
    // so none is answered; the view's real requests are answered throughout. (Misbehaving peers
    // that the receiver does accept are the copy-data suite's.)
    void misbehavingPeersDoNotStopTheDialog()
    {
        CHost host;
        QVERIFY(host.Start(m_strFavorites));
        const ml::platform::NativeWindowHandle hDialog = host.Dialog();
        QByteArray header(ml::platform::kRequestHeaderBytes, '\0');
        ml::platform::EncodeRequestHeader({0, 0, 1000}, reinterpret_cast<unsigned char*>(header.data()));

        // A view killed in the middle of a frame: the connection is the child's alone.
        const int nKilled = ConnectTo(hDialog);
        QVERIFY(nKilled >= 0);
        const pid_t nChild = ::fork();
        if (nChild == 0)
        {
            ::send(nKilled, header.constData(), 10, MSG_NOSIGNAL);
            ::pause();
            ::_exit(0);
        }
        ::close(nKilled);
        QVERIFY(nChild > 0);
        QVERIFY(host.Marker(QStringLiteral("after-start")));
        ::kill(nChild, SIGKILL);
        ::waitpid(nChild, nullptr, 0);
        QCOMPARE(host.SendAsView(NameCheckRequest("after-kill")), 1);

        // A view that hangs in the middle of a frame, and stays.
        const int nHung = ConnectTo(hDialog);
        QVERIFY(nHung >= 0);
        // The dialog may have closed it already; what it writes does not matter then.
        ::send(nHung, header.constData(), header.size(), MSG_NOSIGNAL);
        ::send(nHung, "{\"Mess", 6, MSG_NOSIGNAL);
        QCOMPARE(host.SendAsView(NameCheckRequest("beside-hung")), 1);
        QVERIFY(host.Marker(QStringLiteral("beside-hung-view")));

        // A flood of requests on two connections, while the view's own requests are answered.
        std::atomic<bool> bStop{false};
        std::atomic<int> nFlooded{0};
        std::vector<std::thread> vecFlooders;
        for (int nThread = 0; nThread < 2; ++nThread)
        {
            vecFlooders.emplace_back([&, nThread]() {
                for (int i = 0; i < 5000 && !bStop; ++i)
                {
                    if (SendDirect(hDialog,
                                   NameCheckRequest(QStringLiteral("flood-%1-%2").arg(nThread).arg(i))))
                    {
                        ++nFlooded;
                    }
                }
            });
        }
        QElapsedTimer slowest;
        qint64 nSlowestMs = 0;
        for (int i = 0; i < 5; ++i)
        {
            slowest.start();
            QCOMPARE(host.SendAsView(NameCheckRequest(QStringLiteral("during-flood-%1").arg(i))), 1);
            nSlowestMs = std::max(nSlowestMs, slowest.elapsed());
        }
        bStop = true;
        for (std::thread& flooder : vecFlooders)
        {
            flooder.join();
        }
        // The flooders are not the view's processes: the dialog answers none of them.
        QCOMPARE(nFlooded.load(), 0);
        qInfo("flood: the view's slowest answer %lld ms", nSlowestMs);

        // Two hundred idle connections of the same user, then a real request from a new one.
        std::vector<int> vecIdle;
        for (int i = 0; i < 200; ++i)
        {
            const int nFd = ConnectTo(hDialog);
            QVERIFY(nFd >= 0);
            vecIdle.push_back(nFd);
        }
        QVERIFY(host.Marker(QStringLiteral("after-idle")));
        QCOMPARE(host.SendAsView(NameCheckRequest("real")), 1);
        QVERIFY(host.Marker(QStringLiteral("after-real")));
        for (int nFd : vecIdle)
        {
            ::close(nFd);
        }
        ::close(nHung);
        QVERIFY(host.Quit());
    }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
