// A minimal library view, written from docs/protocol.md alone: it lists the configuration's
// libraries and sends "AddMaterialToProject" for the selected material. Start from here.
// Build: Qt 5.15 Widgets and Network; Linux/X11. Test: materiallib-conformance -- ./sampleview

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPushButton>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QVector>
#include <QWindow>

namespace
{
QByteArray Le(quint64 nValue, int nBytes)
{
    QByteArray ba;
    for (int n = 0; n < nBytes; ++n)
        ba.append(char(nValue >> (8 * n)));
    return ba;
}

quint64 FromLe(const QByteArray& ba, int nAt, int nBytes)
{
    quint64 nValue = 0;
    for (int n = nBytes - 1; n >= 0; --n)
        nValue = (nValue << 8) | quint8(ba.at(nAt + n));
    return nValue;
}

// $XDG_RUNTIME_DIR/materiallib/copydata-<display>-<window>.sock (docs/protocol.md, section 2).
QString SocketPath(quint64 nWindow)
{
    const QString strRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString strFolder = strRuntime.isEmpty() ? QStringLiteral("/tmp/materiallib-%1").arg(getuid())
                                                   : strRuntime + QStringLiteral("/materiallib");
    QDir().mkpath(strFolder);
    QFile::setPermissions(strFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (QFileInfo(strFolder).ownerId() != getuid())
        qFatal("%s belongs to another user", qPrintable(strFolder));
    const QString strDisplay = qEnvironmentVariable("DISPLAY");
    QString strNumber =
        strDisplay.mid(strDisplay.lastIndexOf(QLatin1Char(':')) + 1).section(QLatin1Char('.'), 0, 0);
    if (strDisplay.isEmpty() || strNumber.isEmpty())
        strNumber = QStringLiteral("none");
    return QStringLiteral("%1/copydata-%2-%3.sock").arg(strFolder, strNumber).arg(nWindow);
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList listArgs = app.arguments();
    const quint64 nDialog = listArgs.value(listArgs.indexOf(QStringLiteral("--parent")) + 1).toULongLong();
    bool bAddFirst = listArgs.contains(QStringLiteral("--add-first")); // for tests: add once configured
    // The launch block (--launch-key) is optional; this view needs nothing of it.

    QWidget view;
    auto* pList = new QListWidget(&view);
    // A library may hold tens of thousands of materials: one row height for all keeps the layout
    // from measuring each row, which would hold up the messages that follow.
    pList->setUniformItemSizes(true);
    auto* pAdd = new QPushButton(QStringLiteral("Add to project"), &view);
    auto* pLayout = new QVBoxLayout(&view);
    pLayout->addWidget(pList);
    pLayout->addWidget(pAdd);
    view.setWindowFlags(Qt::FramelessWindowHint);
    view.winId();
    if (QWindow* pParent = nDialog ? QWindow::fromWinId(WId(nDialog)) : nullptr)
        view.windowHandle()->setParent(pParent);
    view.resize(600, 400);

    // Requests go out on one kept connection without blocking the GUI thread; replies are read
    // as they come (one "MLCR" + i64 per request).
    QLocalSocket dialog;
    QByteArray baReplies;
    QObject::connect(&dialog, &QLocalSocket::readyRead, [&]() {
        baReplies += dialog.readAll();
        baReplies.remove(0, baReplies.size() - baReplies.size() % 12);
    });
    auto send = [&](const QString& strType, const QString& strParameter) {
        if (dialog.state() != QLocalSocket::ConnectedState)
            dialog.connectToServer(SocketPath(nDialog));
        const QByteArray baJson =
            QJsonDocument(QJsonObject{{"MessageType", strType}, {"ParameterStr", strParameter}})
                .toJson(QJsonDocument::Compact);
        dialog.write("MLCD" + Le(view.winId(), 8) + Le(0, 8) + Le(quint64(baJson.size()), 4) + baJson);
    };

    QJsonObject jsonLibraries; // name -> instances, one entry per library the dialog sent
    auto handle = [&](const QJsonObject& message) {
        // exit(), not quit(): Qt 6's quit() asks the windows first, and a window embedded in the
        // dialog's may not close.
        if (message.value("MessageType").toString() == QLatin1String("DeleteWindow"))
            return QCoreApplication::exit(0);
        const QJsonObject payload =
            QJsonDocument::fromJson(message.value("Parameter2").toString().toUtf8()).object();
        const QVector<QPair<const char*, const char*>> vecKinds{
            {"SysJsonString", "system"}, {"ProJsonString", "project"}, {"FavJsonString", "favorite"}};
        bool bChanged = false;
        for (const auto& kind : vecKinds)
        {
            QJsonObject library =
                QJsonDocument::fromJson(payload.value(kind.first).toString().toUtf8()).object();
            library.insert("LibType", kind.second);
            if (library.value("instances").isArray())
                jsonLibraries.insert(library.value("name").toString(kind.first), library), bChanged = true;
        }
        if (!bChanged) // an event without a library leaves the lists as they are
            return;
        pList->clear();
        for (const QString& strName : jsonLibraries.keys())
            for (const QJsonValue& material : jsonLibraries.value(strName)["instances"].toArray())
            {
                auto* pItem =
                    new QListWidgetItem(strName + QStringLiteral(": ") + material["name"].toString(), pList);
                pItem->setData(Qt::UserRole, material.toObject());
                pItem->setData(Qt::UserRole + 1, jsonLibraries.value(strName).toObject());
            }
        if (bAddFirst && pList->count() > 0 &&
            message.value("Parameter1") == QLatin1String("ConfigMaterialLibViewEvent"))
            pList->setCurrentRow(0), pAdd->click(), bAddFirst = false;
    };
    QObject::connect(pAdd, &QPushButton::clicked, [&]() {
        if (!pList->currentItem())
            return;
        const QJsonObject material = pList->currentItem()->data(Qt::UserRole).toJsonObject();
        const QJsonObject library = pList->currentItem()->data(Qt::UserRole + 1).toJsonObject();
        const QString strMaterial = QJsonDocument(material).toJson(QJsonDocument::Compact);
        send(QStringLiteral("AddMaterialToProject"),
             QJsonDocument(QJsonObject{{"MaterialId", material.value("id")},
                                       {"MaterialJson", strMaterial},
                                       {"IsCloudMaterial", false},
                                       {"LibType", library.value("LibType")},
                                       {"LibId", library.value("id")}})
                 .toJson(QJsonDocument::Compact));
    });

    // Our own socket: frames in, one reply each after handling; peers of other users refused.
    QLocalServer server;
    QLocalServer::removeServer(SocketPath(view.winId()));
    server.listen(SocketPath(view.winId()));
    QHash<QLocalSocket*, QByteArray> hashBuffers;
    QObject::connect(&server, &QLocalServer::newConnection, [&]() {
        QLocalSocket* pPeer = server.nextPendingConnection();
        ucred peer{};
        socklen_t nSize = sizeof(peer);
        if (getsockopt(int(pPeer->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &nSize) != 0 ||
            peer.uid != getuid())
            return pPeer->deleteLater();
        QObject::connect(pPeer, &QLocalSocket::disconnected, [&, pPeer]() {
            hashBuffers.remove(pPeer);
            pPeer->deleteLater();
        });
        QObject::connect(pPeer, &QLocalSocket::readyRead, [&, pPeer]() {
            QByteArray& baBuffer = hashBuffers[pPeer];
            baBuffer += pPeer->readAll();
            while (baBuffer.size() >= 24)
            {
                const quint64 nSize = FromLe(baBuffer, 20, 4);
                if (!baBuffer.startsWith("MLCD") || nSize > 256u * 1024 * 1024)
                    return pPeer->abort();
                if (quint64(baBuffer.size()) < 24 + nSize)
                    return;
                const QJsonDocument document = QJsonDocument::fromJson(baBuffer.mid(24, int(nSize)));
                baBuffer.remove(0, 24 + int(nSize));
                if (document.isObject())
                    handle(document.object());
                pPeer->write("MLCR" + Le(1, 8));
                pPeer->flush(); // before a "DeleteWindow" ends the loop
            }
        });
    });

    view.show();
    std::printf("%llu\n", static_cast<unsigned long long>(view.winId()));
    std::fflush(stdout);
    // The dialog holds our standard input: its end means the dialog is gone.
    QSocketNotifier stdinWatch(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinWatch, &QSocketNotifier::activated, [&]() {
        char buffer[256];
        if (read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0)
            QCoreApplication::exit(0);
    });
    send(QStringLiteral("RequestConfigurationInfo"), QString());
    return app.exec();
}
