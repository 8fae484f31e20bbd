#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the cloud tests. It runs on a thread of its own, so
// that it answers while the test's thread is blocked in a fetch, and it can misbehave on purpose.

#include <memory>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

class CTestHttpServer final
{
public:
    enum class EMode
    {
        Serve,
        // Reads the request and never answers.
        Stall,
        // Announces the whole body, sends half of it and closes.
        CloseMidBody,
        // Answers 200 without a length and sends bytes until the client leaves (or 256 MiB).
        EndlessBody,
        // Answers 302 to the redirect target.
        Redirect,
        ServerError
    };

    struct CRequest
    {
        QByteArray method;
        // As sent, still percent-encoded.
        QByteArray path;
        // Header names in lower case.
        QMap<QByteArray, QByteArray> mapHeaders;
    };

    CTestHttpServer();
    ~CTestHttpServer();

    // Listens on a free port of 127.0.0.1.
    bool Listen();
    // "http://127.0.0.1:<port>/".
    QString BaseUrl() const;
    // Closes the port and every connection: the server is gone.
    void Stop();

    // Files below the folder are served at their relative path, with an ETag of their content.
    void SetRoot(const QString& strFolder);
    // A body at an exact (encoded) path; an empty ETag sends none.
    void Put(const QByteArray& path, const QByteArray& body, const QByteArray& etag = QByteArray());
    // Requests whose path holds the text are read and never answered, whatever the mode; empty: none.
    void StallPathsWith(const QByteArray& part);
    // Requests without "Authorization: Bearer <token>" get 401; empty: no check.
    void SetToken(const QByteArray& token);
    void SetMode(EMode eMode, const QByteArray& redirectTarget = QByteArray());
    // Files are served at this many bytes per second; 0 (the default): at once.
    void SetRate(qint64 nBytesPerSecond);

    QVector<CRequest> Requests() const;
    // Body bytes written in EndlessBody mode so far, over all connections.
    qint64 EndlessBytesSent() const;

    CTestHttpServer(const CTestHttpServer&) = delete;
    CTestHttpServer& operator=(const CTestHttpServer&) = delete;

private:
    struct CPrivate;
    std::unique_ptr<CPrivate> m_pPrivate;
};
