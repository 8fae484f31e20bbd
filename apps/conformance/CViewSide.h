#pragma once

// Plays a library view for a host's dialog: reads the launch data, embeds a window under the
// dialog's, sends every request and checks that the answers come in their forms.

#include "CRuleReport.h"
#include "KitWire.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

namespace ml::kit
{
struct CViewOptions
{
    QString strClient;
    QString strParent;
    QString strLaunchKey;
    QString strSocketDir;
    QString strRefused; // a project material id the host refuses to delete
    QString strReport;  // where the rule lines go; the dialog reads our standard output no further
    int nAnswerTimeoutMs = 15000;
    int nEndTimeoutMs = 120000;
};

class CViewSide
{
public:
    explicit CViewSide(CViewOptions options);
    int Run(CRuleReport& report);
    // The rules a host's dialog must keep, in the order they are printed.
    static void DeclareRules(CRuleReport& report);

private:
    struct CMessage
    {
        QString strType;
        QString strEvent;
        QJsonObject jsonPayload;
    };
    bool ReadLaunchBlock(CRuleReport& report, QJsonObject& jsonBlock);
    // Sends a request; the reply's result, or -1 when there was none.
    qint64 Request(CRuleReport& report, const QString& strType, const QString& strParameter);
    qint64 RequestRaw(CRuleReport& report, const QByteArray& baDatum);
    // Waits for the next message with that event name after index nFrom.
    bool WaitForEvent(CRuleReport& report, const QString& strEvent, int nFrom, CMessage& found);
    int MessageCount();
    void Pump();

    CViewOptions m_options;
    CReceiver m_receiver;
    CSender m_sender;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<QByteArray> m_dequeIncoming;
    QStringList m_reportFaults;
    QVector<CMessage> m_vecMessages;
    std::atomic<bool> m_bEof{false};
    bool m_bDeleteWindow = false;
    bool m_bNoDialog = false;
};
} // namespace ml::kit
