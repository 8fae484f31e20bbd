/*
 * Serves canned or on-disk content over HTTP from a thread of its own, so that a test can block in
 * its thread while requests are answered. The public calls store settings under one mutex, and an
 * accepted connection collects its request head, then gets one answer built from a snapshot of
 * those settings. A change therefore affects later requests, not an answer already under way.
 * Sockets are created, used and deleted on the server's thread alone: starting and stopping are
 * queued there and block the caller, so neither may be called from that thread.
 */
#include "TestHttpServer.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace
{
constexpr int kMaxHeadSize = 64 * 1024;
// Bounds an endless body at 256 MiB, so a client that reads on without a limit of its own still
// comes to an end.
constexpr qint64 kEndlessLimit = 256LL * 1024 * 1024;
constexpr qint64 kEndlessChunk = 64 * 1024;

struct CResource
{
    QByteArray body;
    QByteArray etag;
};

// Extra headers must be complete lines, each ending in CRLF. Without a length, the client learns
// the end of a body only from the connection closing.
QByteArray Response(int nStatus, const QByteArray& reason, const QByteArray& extraHeaders,
                    const QByteArray& body, bool bWithLength = true)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(nStatus) + ' ' + reason + "\r\n" + extraHeaders;
    if (bWithLength)
    {
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return head + "Connection: close\r\n\r\n" + body;
}
} // namespace

struct CTestHttpServer::CPrivate
{
    // Guards the settings and the request list below, including the rate; the endless counter is
    // atomic instead.
    mutable std::mutex mutex;
    QString strRoot;
    QMap<QByteArray, CResource> mapResources;
    QByteArray token;
    QByteArray stallPart;
    EMode eMode = EMode::Serve;
    QByteArray redirectTarget;
    QVector<CRequest> vecRequests;
    std::atomic<qint64> nEndlessSent{0};
    qint64 nBytesPerSecond = 0;

    QThread thread;
    // Lives on the server's thread and owns the listening server; calls queued to it run there.
    QObject* pContext = nullptr;
    QTcpServer* pServer = nullptr;
    quint16 nPort = 0;

    void Accept();
    void Answer(QTcpSocket* pSocket, const CRequest& request);
    bool FindResource(const QByteArray& path, CResource& resource) const;
};

// The caller must hold the mutex. Content registered by exact, still encoded path wins over a file
// under the root.
bool CTestHttpServer::CPrivate::FindResource(const QByteArray& path, CResource& resource) const
{
    const auto it = mapResources.constFind(path);
    if (it != mapResources.constEnd())
    {
        resource = it.value();
        return true;
    }
    if (strRoot.isEmpty())
    {
        return false;
    }
    // Decoding comes before the check, so "/a/%2e%2e/b" becomes "/a/../b" and is refused like the
    // plain form.
    const QString strRelative = QUrl::fromPercentEncoding(path);
    if (strRelative.split(QLatin1Char('/')).contains(QStringLiteral("..")))
    {
        return false;
    }
    QFile file(strRoot + strRelative);
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
    {
        return false;
    }
    resource.body = file.readAll();
    // The tag follows from the content, so an unchanged file gives the same tag on every request
    // and can be answered with 304.
    resource.etag = '"' + QCryptographicHash::hash(resource.body, QCryptographicHash::Sha1).toHex() + '"';
    return true;
}

void CTestHttpServer::CPrivate::Accept()
{
    while (QTcpSocket* pSocket = pServer->nextPendingConnection())
    {
        struct CIncoming
        {
            QByteArray head;
            bool bAnswered = false;
        };
        // Shared with the handler below, so the partial head lives as long as the connection.
        auto pIncoming = std::make_shared<CIncoming>();
        QObject::connect(pSocket, &QTcpSocket::disconnected, pSocket, &QObject::deleteLater);
        QObject::connect(pSocket, &QTcpSocket::readyRead, pSocket, [this, pSocket, pIncoming]() {
            // One request per connection; later bytes are dropped.
            if (pIncoming->bAnswered)
            {
                pSocket->readAll();
                return;
            }
            // A head may arrive in several pieces; it is parsed only once the blank line that ends
            // it is there.
            pIncoming->head += pSocket->readAll();
            const int nEnd = pIncoming->head.indexOf("\r\n\r\n");
            if (nEnd < 0)
            {
                if (pIncoming->head.size() > kMaxHeadSize)
                {
                    pSocket->abort();
                }
                return;
            }
            const QList<QByteArray> listLines = pIncoming->head.left(nEnd).split('\n');
            pIncoming->bAnswered = true;
            // A missing part of the request line yields an empty method or path, not an
            // out-of-range access.
            const QList<QByteArray> listRequestLine = listLines.value(0).trimmed().split(' ');
            CRequest request;
            request.method = listRequestLine.value(0);
            request.path = listRequestLine.value(1);
            for (int i = 1; i < listLines.size(); ++i)
            {
                const int nColon = listLines.at(i).indexOf(':');
                if (nColon > 0)
                {
                    // Names are stored in lower case because the lookups in Answer use lower case,
                    // whatever the client's spelling.
                    request.mapHeaders.insert(listLines.at(i).left(nColon).trimmed().toLower(),
                                              listLines.at(i).mid(nColon + 1).trimmed());
                }
            }
            Answer(pSocket, request);
        });
    }
}

// The order of the checks matters: stalls, redirects and server errors come before the token
// check, so they need no token. An endless body needs the token but no existing resource.
void CTestHttpServer::CPrivate::Answer(QTcpSocket* pSocket, const CRequest& request)
{
    EMode eNow;
    QByteArray wanted;
    QByteArray target;
    CResource resource;
    bool bFound = false;
    qint64 nRate = 0;
    {
        // The lock covers only the record, the copies and the lookup. A stalled request is thus
        // recorded too.
        std::lock_guard<std::mutex> lock(mutex);
        nRate = nBytesPerSecond;
        vecRequests.push_back(request);
        // A matching path stalls whatever the mode is, while other paths keep the set mode.
        eNow = !stallPart.isEmpty() && request.path.contains(stallPart) ? EMode::Stall : eMode;
        wanted = token;
        target = redirectTarget;
        bFound = FindResource(request.path, resource);
    }
    if (eNow == EMode::Stall)
    {
        // The socket stays open and silent until the client leaves or Stop aborts it.
        return;
    }
    if (eNow == EMode::Redirect)
    {
        pSocket->write(Response(302, "Found", "Location: " + target + "\r\n", QByteArray()));
        pSocket->disconnectFromHost();
        return;
    }
    if (eNow == EMode::ServerError)
    {
        pSocket->write(Response(500, "Internal Server Error", QByteArray(), "broken"));
        pSocket->disconnectFromHost();
        return;
    }
    if (!wanted.isEmpty() && request.mapHeaders.value("authorization") != "Bearer " + wanted)
    {
        pSocket->write(Response(401, "Unauthorized", "WWW-Authenticate: Bearer\r\n", "no entry"));
        pSocket->disconnectFromHost();
        return;
    }
    if (eNow == EMode::EndlessBody)
    {
        pSocket->write(Response(200, "OK", QByteArray(), QByteArray(), false));
        auto pnSent = std::make_shared<qint64>(0);
        const auto more = [this, pSocket, pnSent]() {
            // Refills only while less than 256 KiB is waiting, so a slow reader does not pile up
            // the whole body in memory. The counters tell what was queued, not what the client
            // received.
            while (pSocket->bytesToWrite() < 4 * kEndlessChunk && *pnSent < kEndlessLimit)
            {
                pSocket->write(QByteArray(kEndlessChunk, ' '));
                *pnSent += kEndlessChunk;
                nEndlessSent += kEndlessChunk;
            }
            if (*pnSent >= kEndlessLimit)
            {
                pSocket->disconnectFromHost();
            }
        };
        QObject::connect(pSocket, &QTcpSocket::bytesWritten, pSocket, more);
        more();
        return;
    }
    if (!bFound)
    {
        pSocket->write(Response(404, "Not Found", QByteArray(), "none"));
        pSocket->disconnectFromHost();
        return;
    }
    const QByteArray etagHeader = resource.etag.isEmpty() ? QByteArray() : "ETag: " + resource.etag + "\r\n";
    // The whole header value must equal the tag; a resource without a tag is always sent in full.
    if (!resource.etag.isEmpty() && request.mapHeaders.value("if-none-match") == resource.etag)
    {
        pSocket->write(Response(304, "Not Modified", etagHeader, QByteArray(), false));
        pSocket->disconnectFromHost();
        return;
    }
    if (eNow == EMode::CloseMidBody)
    {
        const QByteArray whole = Response(200, "OK", etagHeader, resource.body);
        // The header announces the full length but over half the body is held back: of 100 bytes,
        // 49 are sent. The extra byte keeps even a one-byte body incomplete.
        pSocket->write(whole.left(whole.size() - resource.body.size() / 2 - 1));
        pSocket->flush();
        pSocket->disconnectFromHost();
        return;
    }
    if (nRate > 0)
    {
        // A slow line: a slice of the answer every tick, at the rate.
        constexpr int kTickMs = 20;
        const QByteArray whole = Response(200, "OK", etagHeader, resource.body);
        // At 1000 bytes per second a slice is 20 bytes. Below 50 the division gives 0, so one byte
        // is sent per tick to keep the answer moving. The head counts towards the rate as well.
        const qint64 nSlice = std::max<qint64>(1, nRate * kTickMs / 1000);
        auto pnSent = std::make_shared<qint64>(0);
        // The socket owns the timer, so a closed connection ends the sending too.
        auto* pTimer = new QTimer(pSocket);
        QObject::connect(pTimer, &QTimer::timeout, pSocket, [pSocket, pTimer, whole, nSlice, pnSent]() {
            pSocket->write(whole.mid(static_cast<int>(*pnSent), static_cast<int>(nSlice)));
            *pnSent += nSlice;
            if (*pnSent >= whole.size())
            {
                pTimer->stop();
                pSocket->disconnectFromHost();
            }
        });
        pTimer->start(kTickMs);
        return;
    }
    pSocket->write(Response(200, "OK", etagHeader, resource.body));
    pSocket->disconnectFromHost();
}

CTestHttpServer::CTestHttpServer()
    : m_pPrivate(std::make_unique<CPrivate>())
{
    CPrivate& d = *m_pPrivate;
    // Created without a parent, since an object with one cannot be moved to another thread.
    d.pContext = new QObject();
    d.pContext->moveToThread(&d.thread);
    QObject::connect(&d.thread, &QThread::finished, d.pContext, &QObject::deleteLater);
    d.thread.start();
}

CTestHttpServer::~CTestHttpServer()
{
    // Must come before quit: Stop waits for the thread's event loop, and would block forever once
    // that has ended.
    Stop();
    m_pPrivate->thread.quit();
    m_pPrivate->thread.wait();
}

// Binds a free port chosen by the system, on the loopback address only. The blocking call keeps
// the captured references valid and makes the port readable on return.
bool CTestHttpServer::Listen()
{
    CPrivate& d = *m_pPrivate;
    bool bListening = false;
    QMetaObject::invokeMethod(
        d.pContext,
        [&d, &bListening]() {
            d.pServer = new QTcpServer(d.pContext);
            QObject::connect(d.pServer, &QTcpServer::newConnection, d.pContext, [&d]() { d.Accept(); });
            bListening = d.pServer->listen(QHostAddress::LocalHost);
            d.nPort = d.pServer->serverPort();
        },
        Qt::BlockingQueuedConnection);
    return bListening;
}

// Needs a successful Listen first. The port is kept after Stop, so the address then leads to a
// server that is gone.
QString CTestHttpServer::BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_pPrivate->nPort);
}

// A repeated call does nothing. Settings and recorded requests survive, so a test can still count
// them afterwards.
void CTestHttpServer::Stop()
{
    CPrivate& d = *m_pPrivate;
    QMetaObject::invokeMethod(
        d.pContext,
        [&d]() {
            if (d.pServer == nullptr)
            {
                return;
            }
            d.pServer->close();
            // Accepted sockets are children of the server; aborting them drops unsent data, so
            // clients see a broken connection at once.
            for (QTcpSocket* pSocket : d.pServer->findChildren<QTcpSocket*>())
            {
                pSocket->abort();
                delete pSocket;
            }
            delete d.pServer;
            d.pServer = nullptr;
        },
        Qt::BlockingQueuedConnection);
}

void CTestHttpServer::SetRoot(const QString& strFolder)
{
    std::lock_guard<std::mutex> lock(m_pPrivate->mutex);
    // Cleaning removes a trailing slash, as request paths bring their own: "/srv/lib/" and
    // "/a.json" give "/srv/lib/a.json".
    m_pPrivate->strRoot = QDir::cleanPath(strFolder);
}

// The tag is sent as given, so its quotes must be part of it.
void CTestHttpServer::Put(const QByteArray& path, const QByteArray& body, const QByteArray& etag)
{
    std::lock_guard<std::mutex> lock(m_pPrivate->mutex);
    m_pPrivate->mapResources.insert(path, CResource{body, etag});
}

// An empty part turns stalling by path off.
void CTestHttpServer::StallPathsWith(const QByteArray& part)
{
    std::lock_guard<std::mutex> lock(m_pPrivate->mutex);
    m_pPrivate->stallPart = part;
}

// An empty token turns the authorization check off.
void CTestHttpServer::SetToken(const QByteArray& token)
{
    std::lock_guard<std::mutex> lock(m_pPrivate->mutex);
    m_pPrivate->token = token;
}

// Zero or less means full speed.
void CTestHttpServer::SetRate(qint64 nBytesPerSecond)
{
    std::lock_guard<std::mutex> lock(m_pPrivate->mutex);
    m_pPrivate->nBytesPerSecond = nBytesPerSecond;
}

void CTestHttpServer::SetMode(EMode eMode, const QByteArray& redirectTarget)
{
    std::lock_guard<std::mutex> lock(m_pPrivate->mutex);
    m_pPrivate->eMode = eMode;
    m_pPrivate->redirectTarget = redirectTarget;
}

// Returns a copy in order of arrival, which the caller can walk while the server records more.
QVector<CTestHttpServer::CRequest> CTestHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_pPrivate->mutex);
    return m_pPrivate->vecRequests;
}

qint64 CTestHttpServer::EndlessBytesSent() const
{
    return m_pPrivate->nEndlessSent;
}
