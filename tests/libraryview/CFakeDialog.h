#pragma once

// Plays the dialog for the library view: a real window that takes copy data, starts
// materiallib-view as the handler does (command line, launch block, window id line), embeds
// its window in a container, records every request and answers it as the dialog would.

#include "platform/CopyDataCore.h"
#include "platform/QtCompat.h"
#include "quillon/LaunchSegment.h"

#include <memory>

#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

namespace ml::platform
{
class CViewLink;
}

class CFakeDialog final : public QWidget
{
    Q_OBJECT

public:
    struct CRequest
    {
        QString strType;
        QString strParameter;
    };

    CFakeDialog();
    ~CFakeDialog() override;

    // The configuration payload sent for "RequestConfigurationInfo" (members as the dialog's).
    QJsonObject m_jsonConfig;
    // Sent as "ConfigFavoriteLibraryEvent" after the configuration when not empty.
    QJsonObject m_jsonFavoriteConfig;
    // Ids whose deletion the host refuses.
    QSet<QString> m_setRefusedDeletes;

    // Starts the view with a launch block holding strOptions; the script (text) goes to a
    // file named by MATERIALLIB_VIEW_SCRIPT. True when it printed a window id and the window
    // was embedded.
    bool Start(const QString& strOptions, const QString& strScript = QString(), bool bLaunchBlock = true);
    ml::platform::NativeWindowHandle ViewWindow() const { return m_hView; }
    QProcess& Process() { return m_process; }
    QWidget* Container() const { return m_pContainer; }

    // Waits for a line "script: done" or "script: FAIL"; true for done.
    bool WaitForScript(int nTimeoutMs = 30000);
    bool IsScriptDone() const;
    // Standard error lines of the view so far.
    QStringList ErrorLines();
    // Waits for a stderr line starting with the prefix; its rest.
    bool WaitForErrorLine(const QString& strPrefix, QString& strRest, int nTimeoutMs = 15000);

    const QVector<CRequest>& Requests() const { return m_vecRequests; }
    QStringList RequestTypes() const;
    bool WaitForRequest(const QString& strType, CRequest* pFound = nullptr, int nTimeoutMs = 15000);

    // Sends a dialog message to the view (a worker delivers it).
    void SendMessage(const QString& strType, const QString& strEvent = QString(),
                     const QString& strPayload = QString());
    void SendEvent(const QString& strEvent, const QJsonObject& jsonPayload);

protected:
    bool nativeEvent(const QByteArray& eventType, void* pMessage, ml::NativeEventResult* pResult) override;

private:
    // One request from the view, as the dialog's receiver hands it over.
    bool Receive(const ml::platform::CCopyDataMessage& message);
    void Answer(const CRequest& request);
    QString GrantName(const QString& strWanted, const QString& strId);
    QString CopyMaterial(const QString& strMaterialJson, QHash<QString, QString>& hashNames);

    QProcess m_process;
    CLaunchSegment m_segment;
    QString m_strScriptPath;
    QByteArray m_baStderr;
    ml::platform::NativeWindowHandle m_hView = 0;
    ml::platform::CViewLink* m_pLink = nullptr; // a child: the receiver and the sender to the view
    QWidget* m_pContainer = nullptr;
    QVector<CRequest> m_vecRequests;
    QVector<CRequest> m_vecUnanswered;          // arrived before the view's window id
    QHash<QString, QString> m_hashProjectNames; // id -> name
    QHash<QString, QString> m_hashFavoriteNames;
    int m_nNextId = 1;
};
