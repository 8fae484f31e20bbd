#pragma once

// Carries out an automation script line by line through the view's own actions, each line
// waiting (bounded) for what answers it. Progress goes to standard error.

#include "ScriptLine.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace ml::view
{
class CLibraryView;

class CScriptRunner final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultStepTimeoutMs = 15000;

    CScriptRunner(CLibraryView* pView, const QStringList& listLines, int nStepTimeoutMs,
                  QObject* pParent = nullptr);
    // Reads the file's lines; false and a reason when it cannot be read.
    static bool ReadScript(const QString& strPath, QStringList& listLines, QString& strError);

    // Waits for the dialog's configuration, then runs the lines.
    void Start();
    bool IsFinished() const { return m_bFinished; }

signals:
    void finished(bool bOk);

private:
    enum class EWait
    {
        None,
        Configuration,
        Line,
        Pause,
        Loading, // a library fetched again
    };

    void RunNext();
    // Triggers an action that sends nothing by itself (it asks first).
    bool Ask(const QString& strAction, QString& strError);
    bool Begin(const CScriptStep& step, QString& strError);
    void CheckDone();
    void Pass();
    void Fail(const QString& strReason);
    void Finish(bool bOk);
    bool Trigger(const QString& strAction, QString& strError);

    void onEventHandled(const QString& strEvent, const QJsonObject& jsonPayload);
    void onTimeout();

    CLibraryView* m_pView;
    QStringList m_listLines;
    int m_nStepTimeoutMs;
    int m_nNext = 0;
    QString m_strLine;
    EWait m_eWait = EWait::None;
    QString m_strWaitEvent;   // the event that answers the line, or empty
    QString m_strWaitId;      // for "DeleteConfirmEvent": the id it must name
    bool m_bWaitIdle = false; // the line's requests must have been delivered
    bool m_bDeliveryFailed = false;
    QString m_strFailure; // why the line's request was not sent (a failed download)
    QTimer m_timerStep;
    QTimer m_timerPoll;
    bool m_bFinished = false;
};
} // namespace ml::view
