#pragma once

// Plays the dialog for a view program: starts it as the handler does, answers its requests as
// the dialog would, sends every event and a set of bad ones, then "DeleteWindow"; a second start
// checks the leave on end of standard input.

#include "CRuleReport.h"
#include "KitWire.h"

#include <deque>
#include <memory>
#include <mutex>

#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QWindow>

namespace ml::kit
{
struct CDialogOptions
{
    QString strProgram;
    QStringList listArgs;     // extra arguments after the launch arguments
    QStringList listViewEnv;  // NAME=VALUE for the view's environment
    QStringList listExpected; // request types the session waits for
    QString strSocketDir;     // private socket folder, passed on as --socket-dir
    int nStartTimeoutMs = 10000;
    int nReplyTimeoutMs = 10000;
    int nExpectTimeoutMs = 20000;
    int nDeleteWaitMs = 1500;
    int nEofWaitMs = 500;
    int nStallMs = 3000;
    int nFloodFrames = 2000;
    int nLargeConfigMb = 20; // the size of the large configuration
};

class CDialogSide
{
public:
    explicit CDialogSide(CDialogOptions options);
    ~CDialogSide();
    void Run(CRuleReport& report);
    // The rules a view must keep, in the order they are printed.
    static void DeclareRules(CRuleReport& report);

private:
    struct CRun;
    bool Launch(CRun& run, CRuleReport& report, bool bFirst);
    void CheckParent(CRun& run, CRuleReport& report);
    // Pumps events and handles requests until the predicate holds or the time is out.
    bool PumpUntil(CRun& run, CRuleReport& report, int nTimeoutMs, const std::function<bool()>& predicate);
    void HandleInbound(CRun& run, CRuleReport& report);
    void Answer(CRun& run, CRuleReport& report, const QString& strType, const QString& strParameter);
    // bEndsView: "DeleteWindow", whose reply is owed even by a view that then leaves.
    bool Send(CRun& run, CRuleReport& report, const QByteArray& baDatum, QString& strWhy, int nTimeoutMs = 0,
              bool bEndsView = false);
    bool SendEvent(CRun& run, CRuleReport& report, const QString& strEvent, const QJsonObject& json,
                   QString& strWhy);
    void SendConfiguration(CRun& run, CRuleReport& report);
    void CheckAnswers(CRun& run, CRuleReport& report);
    void CheckBadAnswers(CRun& run, CRuleReport& report);
    bool Alive(CRun& run, QString& strWhy);
    bool WaitForExit(CRun& run, int nTimeoutMs, qint64& nTookMs);
    void End(CRun& run);
    void DecideRequestRules(CRun& run, CRuleReport& report);

    CDialogOptions m_options;
    QJsonObject m_jsonConfig;
    QJsonObject m_jsonFavorites;
    int m_nNextId = 1;
};
} // namespace ml::kit
