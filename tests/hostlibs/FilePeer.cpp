// Runs one file operation of the material client as whoever starts it and prints its result:
// the two-user tests start it as the victim.
//   project <source>          copy by content into the private project folder
//   named <source> <name>     copy under a given name into the private project folder
//   write <path> <text>       atomic write
//   favorite <folder> <source> a favourite: the texture into "UserLib Textures", then its file
//   fetch <local> <url> <lib> <name>  a cloud texture into the local folder's cache
//   cached <local> <lib>      the cached library file the cache would hand on
//   serve <file>              (the attacker's server) answers every request with the file

#include "quillon/CCloudClient.h"
#include "quillon/Common.h"

#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

int main(int argc, char** argv)
{
    // A write past a file-size limit ends the process, as a crash would, even where the parent
    // ignores the signal.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_DFL);
#endif
    QCoreApplication app(argc, argv);
    const QStringList listArgs = app.arguments().mid(1);
    const std::shared_ptr<quillon::CHashCache> pHashCache = Common::LoadHashCache();
    QString strResult;
    if (listArgs.size() == 2 && listArgs.at(0) == QLatin1String("project"))
    {
        strResult =
            Common::CopyFileByContent(listArgs.at(1), Common::GetProjectTextureDir(), false, *pHashCache);
    }
    else if (listArgs.size() == 3 && listArgs.at(0) == QLatin1String("named"))
    {
        strResult = Common::CopyFileToPath(listArgs.at(1), Common::GetProjectTextureDir(), listArgs.at(2),
                                           false, *pHashCache);
    }
    else if (listArgs.size() == 3 && listArgs.at(0) == QLatin1String("write"))
    {
        strResult = Common::WriteFile(listArgs.at(2), listArgs.at(1)) ? QStringLiteral("written") : QString();
    }
    else if (listArgs.size() == 3 && listArgs.at(0) == QLatin1String("favorite"))
    {
        const QString strFolder = listArgs.at(1) + QLatin1Char('/');
        strResult = Common::CopyFileByContent(listArgs.at(2), strFolder + QStringLiteral("UserLib Textures/"),
                                              true, *pHashCache);
        if (!strResult.isEmpty() &&
            !Common::WriteFile(QStringLiteral("{}"), strFolder + QStringLiteral("f.json")))
        {
            strResult.clear();
        }
    }
    else if (listArgs.size() == 5 && listArgs.at(0) == QLatin1String("fetch"))
    {
        CCloudClient client(listArgs.at(2), QString(), listArgs.at(1) + QStringLiteral("/cache/"));
        strResult = client.FetchTexture(listArgs.at(3), listArgs.at(4));
    }
    else if (listArgs.size() == 3 && listArgs.at(0) == QLatin1String("cached"))
    {
        const CCloudClient client(QString(), QString(), listArgs.at(1) + QStringLiteral("/cache/"));
        strResult = client.CachedPath(CCloudClient::EResource::Library, listArgs.at(2), QString());
    }
    else if (listArgs.size() == 2 && listArgs.at(0) == QLatin1String("serve"))
    {
        QFile file(listArgs.at(1));
        QTcpServer server;
        if (!file.open(QIODevice::ReadOnly) || !server.listen(QHostAddress::LocalHost))
        {
            return 1;
        }
        const QByteArray body = file.readAll();
        QObject::connect(&server, &QTcpServer::newConnection, [&server, &body]() {
            QTcpSocket* pSocket = server.nextPendingConnection();
            QObject::connect(pSocket, &QTcpSocket::readyRead, pSocket, [pSocket, &body]() {
                pSocket->readAll();
                pSocket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body);
                pSocket->disconnectFromHost();
            });
            QObject::connect(pSocket, &QTcpSocket::disconnected, pSocket, &QObject::deleteLater);
        });
        std::printf("%d\n", server.serverPort());
        std::fflush(stdout);
        return app.exec();
    }
    else
    {
        return 2;
    }
    std::printf("%s\n", strResult.toLocal8Bit().constData());
    return 0;
}
