// The cloud client against a loopback server whose answer the input writes, over a cache whose
// file and ETag record the input writes too. Afterwards the cache holds the old file or a whole
// new one (a JSON object for catalog files), no temporary file, a valid tag or none; the request
// that left carried no header line the client did not mean to send.

#include "FuzzSupport.h"

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <quillon/CCloudClient.h>

namespace
{
// Answers every connection with the current answer, then closes it.
class CServer
{
public:
    // Port 0 lets the kernel choose a free port, so targets running side by side do not collide;
    // getsockname then reads back which one it was.
    CServer()
    {
        m_nListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        mlfuzz::Check(::bind(m_nListenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                          ::listen(m_nListenFd, 16) == 0,
                      "the server listens");
        socklen_t nLength = sizeof(address);
        ::getsockname(m_nListenFd, reinterpret_cast<sockaddr*>(&address), &nLength);
        m_nPort = ntohs(address.sin_port);
        // The thread has no end of its own and keeps using this object, so the object has to
        // outlive it. The socket already listens here, so a client can connect before the first
        // accept4.
        std::thread([this] { Serve(); }).detach();
    }
    int Port() const { return m_nPort; }
    // Forgetting the earlier requests together with the old answer keeps each input's checks to
    // its own traffic.
    void SetAnswer(const QByteArray& answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = answer;
        m_listRequests.clear();
    }
    QList<QByteArray> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listRequests;
    }

private:
    void Serve()
    {
        for (;;)
        {
            const int nFd = ::accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (nFd < 0)
            {
                continue;
            }
            QByteArray request;
            char aBuffer[4096];
            // Reads until the blank line that ends a request head. A peer that closes, an error or
            // 65536 bytes also end the loop, and what has arrived by then is still recorded and
            // answered.
            while (!request.contains("\r\n\r\n") && request.size() < 65536)
            {
                const ssize_t nRead = ::recv(nFd, aBuffer, sizeof(aBuffer), 0);
                if (nRead <= 0)
                {
                    break;
                }
                request.append(aBuffer, static_cast<int>(nRead));
            }
            QByteArray answer;
            {
                // The request is recorded before the answer goes out, so a client that has its
                // answer finds the request in Requests(). Sending happens outside the lock, on a
                // copy. MSG_NOSIGNAL keeps a client that hung up early from killing the process
                // with SIGPIPE, and closing marks the end of a body sent without a length.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_listRequests << request;
                answer = m_answer;
            }
            ::send(nFd, answer.constData(), static_cast<std::size_t>(answer.size()), MSG_NOSIGNAL);
            ::shutdown(nFd, SHUT_RDWR);
            ::close(nFd);
        }
    }

    int m_nListenFd = -1;
    int m_nPort = 0;
    // Guards m_answer and m_listRequests, which the fuzz thread and the server thread share.
    std::mutex m_mutex;
    QByteArray m_answer;
    QList<QByteArray> m_listRequests;
};

// The head of a request holds only the lines the client sends.
void CheckRequest(const QByteArray& request)
{
    const QList<QByteArray> listLines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    for (int i = 1; i < listLines.size(); ++i)
    {
        const QByteArray line = listLines[i].trimmed().toLower();
        // Compared as lower-case prefixes. The authorization entry includes the token the client
        // is given below, so another credential fails too. A line such as "x-extra: 1", smuggled
        // in through a stored tag, matches nothing and aborts.
        static const char* const s_aAllowed[] = {"host:",           "authorization: bearer token",
                                                 "if-none-match:",  "accept-encoding: identity",
                                                 "connection:",     "user-agent:",
                                                 "accept-language:"};
        bool bKnown = false;
        for (const char* szAllowed : s_aAllowed)
        {
            bKnown = bKnown || line.startsWith(szAllowed);
        }
        mlfuzz::Check(bKnown, "the request carries only the client's own header lines");
        if (line.startsWith("if-none-match:"))
        {
            // 14 is the length of "if-none-match:". Bytes from 0x80 up fail whether char is signed
            // or not: they are negative in one case and above 0x7e in the other.
            for (char ch : line.mid(14).trimmed())
            {
                mlfuzz::Check(ch >= 0x21 && ch <= 0x7e, "the tag sent back is visible ASCII");
            }
        }
    }
}

// Accepts 1 to 256 bytes of visible ASCII; a space or a trailing line break makes the record
// invalid.
bool IsValidTagRecord(const QByteArray& tag)
{
    if (tag.isEmpty() || tag.size() > 256)
    {
        return false;
    }
    for (char ch : tag)
    {
        if (ch < 0x21 || ch > 0x7e)
        {
            return false;
        }
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    mlfuzz::EnsureApplication();
    static CServer s_server;
    const QString strCache = mlfuzz::ScratchFolder(QStringLiteral("cache")) + QLatin1Char('/');
    // The folder is shared by all inputs of the process, so leftovers would make a result depend
    // on earlier inputs.
    mlfuzz::EmptyFolder(strCache);

    mlfuzz::CInput input(pData, nSize);
    // Bit 0 picks texture or catalog, bit 1 writes a cached file, bit 2 writes a tag, and bits 3
    // and 4 choose the answer. For example 0x0e means a catalog with file and tag, and (14 >> 3) %
    // 4 = 1, the 200 answer with a length.
    const std::uint8_t nChoice = input.Byte();
    const bool bTexture = (nChoice & 1) != 0;
    const QString strRelative =
        bTexture ? QStringLiteral("textures/oak.png") : QStringLiteral("library.json");
    const QString strFolder = strCache + QStringLiteral("cloud/lib/");
    const QString strFile = strFolder + strRelative;
    const QString strTag = strFolder + QStringLiteral(".etag/") + strRelative;
    QDir().mkpath(QFileInfo(strFile).path());
    QDir().mkpath(QFileInfo(strTag).path());
    // Both chunks are read even when their bits are off, so the later bytes keep their meaning
    // when only the choice byte changes.
    const QByteArray cached = input.Chunk(255);
    const QByteArray tag = input.Chunk(255);
    if (nChoice & 2)
    {
        QFile file(strFile);
        file.open(QIODevice::WriteOnly);
        file.write(cached);
    }
    if (nChoice & 4)
    {
        QFile file(strTag);
        file.open(QIODevice::WriteOnly);
        file.write(tag);
    }
    QByteArray answer;
    const QByteArray body = input.Rest();
    // Only the raw answer may break its own head; the templates keep theirs whole.
    QByteArray headTag = tag.left(40);
    // A tag of "a", CR, LF, "b" becomes "a  b" and cannot start a new header line.
    headTag.replace('\r', ' ').replace('\n', ' ');
    switch ((nChoice >> 3) % 4)
    {
    case 0:
        answer = body; // the whole answer, head included
        break;
    case 1:
        answer = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\nETag: " + headTag + "\r\n\r\n" + body;
        break;
    case 2:
        answer = "HTTP/1.1 304 Not Modified\r\nETag: " + headTag + "\r\n\r\n";
        break;
    default:
        answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
        break;
    }
    s_server.SetAnswer(answer);

    // The state before the fetch is read from disk and closed again, so the comparison below rests
    // on what was really there.
    QFile before(strFile);
    const bool bHadFile = before.open(QIODevice::ReadOnly);
    const QByteArray old = bHadFile ? before.readAll() : QByteArray();
    before.close();

    QString strResult;
    {
        // The inner block destroys the client before the checks look at the folder. The timeout
        // bounds the wait when an answer promises more than it delivers.
        CCloudClient client(QStringLiteral("http://127.0.0.1:%1/").arg(s_server.Port()),
                            QStringLiteral("token"), strCache);
        client.SetTimeoutMs(3000);
        strResult = bTexture ? client.FetchTexture(QStringLiteral("lib"), QStringLiteral("oak.png"))
                             : client.FetchLibrary(QStringLiteral("lib"));
    }
    for (const QByteArray& request : s_server.Requests())
    {
        CheckRequest(request);
    }

    // An empty result is allowed, as many answers are unusable; any other result must be the exact
    // path.
    mlfuzz::Check(strResult.isEmpty() || strResult == strFile, "the result is the cache path or empty");
    QFile after(strFile);
    const bool bHasFile = after.open(QIODevice::ReadOnly);
    mlfuzz::Check(strResult.isEmpty() || bHasFile, "a result names a file");
    const QByteArray now = bHasFile ? after.readAll() : QByteArray();
    mlfuzz::Check(bHasFile || !bHadFile, "a cached file is never lost");
    // Only a file that is new or changed is judged. The input may have cached bytes that are no
    // JSON, and keeping those is no failure.
    if (bHasFile && (!bHadFile || now != old))
    {
        mlfuzz::Check(bTexture || QJsonDocument::fromJson(now).isObject(),
                      "a new catalog file is a JSON object");
        // Chunked transfer puts size lines between the pieces of data, so the decoded file need
        // not occur in the body as one run; the comparison is waived when the answer mentions
        // chunked.
        mlfuzz::Check(body.contains(now) || (answer.contains("chunked") || answer.contains("Chunked")) ||
                          now.isEmpty(),
                      "a new file is what the server sent");
    }
    QFile tagAfter(strTag);
    // A tag is judged only along with a changed file, since the input may have planted an invalid
    // one beside the old file. Having no tag file passes.
    if (tagAfter.open(QIODevice::ReadOnly) && bHasFile && (!bHadFile || now != old))
    {
        mlfuzz::Check(IsValidTagRecord(tagAfter.readAll()), "a stored tag is valid");
    }
    // No half file: nothing but the file and its tag below the library's folder.
    QDirIterator it(strFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString strPath = it.next();
        mlfuzz::Check(strPath == strFile || strPath == strTag, "no temporary file is left");
    }
    return 0;
}
