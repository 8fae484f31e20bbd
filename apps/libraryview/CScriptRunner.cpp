/*
 * Runs a list of script lines against the library view, one after the other, and reports each
 * outcome on stderr until the lines run out or one fails. Start waits for the view's
 * configuration; then RunNext parses a line and Begin carries it out, leaving in m_eWait and the
 * fields beside it what the line still waits for. Signals from the view and the sender, and posted
 * or timed calls, lead to CheckDone, which passes the line once nothing is outstanding and goes on
 * to the next. The step timer bounds each wait, and Finish ends the run once.
 */
#include "CScriptRunner.h"

#include "CLibraryView.h"
#include "CRequestSender.h"

#include <cstdio>

#include <QAction>
#include <QFile>
#include <QPixmap>

namespace ml::view
{
namespace
{
constexpr qint64 kMaxScriptBytes = 1024 * 1024;

void Report(const QString& strText)
{
    std::fprintf(stderr, "script: %s\n", strText.toUtf8().constData());
    // Flushed at once, so that a program reading the output sees each line as its step ends.
    std::fflush(stderr);
}
} // namespace

CScriptRunner::CScriptRunner(CLibraryView* pView, const QStringList& listLines, int nStepTimeoutMs,
                             QObject* pParent)
    : QObject(pParent)
    , m_pView(pView)
    , m_listLines(listLines)
    , m_nStepTimeoutMs(nStepTimeoutMs > 0 ? nStepTimeoutMs : kDefaultStepTimeoutMs)
{
    m_timerStep.setSingleShot(true);
    connect(&m_timerStep, &QTimer::timeout, this, &CScriptRunner::onTimeout);
    m_timerPoll.setSingleShot(true);
    connect(&m_timerPoll, &QTimer::timeout, this, &CScriptRunner::CheckDone);
    connect(m_pView, &CLibraryView::eventHandled, this, &CScriptRunner::onEventHandled);
    // Queued: the view signals from inside its own updates, and the next line starts after them.
    connect(m_pView, &CLibraryView::librariesChanged, this, &CScriptRunner::CheckDone, Qt::QueuedConnection);
    // The first reason given is kept, and a later successful download does not clear it: the line
    // fails in CheckDone. That call is posted, so the view is done with its own signal first.
    connect(m_pView, &CLibraryView::downloadEnded, this, [this](bool bSent, const QString& strWhy) {
        if (!bSent && m_strFailure.isEmpty())
        {
            m_strFailure = strWhy;
        }
        QTimer::singleShot(0, this, &CScriptRunner::CheckDone);
    });
}

// Fills listLines only on success. The size is tested before anything is read, and a file of
// exactly 1048576 bytes still passes. Text mode turns CR LF into a single newline, so the split
// leaves no carriage returns from such line ends.
bool CScriptRunner::ReadScript(const QString& strPath, QStringList& listLines, QString& strError)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    {
        strError = QStringLiteral("cannot read %1").arg(strPath);
        return false;
    }
    if (file.size() > kMaxScriptBytes)
    {
        strError = QStringLiteral("%1 is larger than %2 bytes").arg(strPath).arg(kMaxScriptBytes);
        return false;
    }
    listLines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    return true;
}

void CScriptRunner::Start()
{
    // A view without a sender has nothing to connect; lines that need a request then fail in
    // Trigger.
    if (CRequestSender* pSender = m_pView->Sender())
    {
        connect(pSender, &CRequestSender::idle, this, &CScriptRunner::CheckDone, Qt::QueuedConnection);
        connect(pSender, &CRequestSender::requestDone, this, [this](const QString&, bool bDelivered, qint64) {
            // One undelivered request marks the whole line, even if a later one gets through;
            // RunNext clears the mark. The sender emits requestDone before idle, so the mark is
            // set when the queued CheckDone looks.
            m_bDeliveryFailed = m_bDeliveryFailed || !bDelivered;
        });
    }
    m_strLine = QStringLiteral("(start)");
    m_eWait = EWait::Configuration;
    m_timerStep.start(m_nStepTimeoutMs);
    // The configuration may already be in, in which case no further signal might come to start the
    // first line.
    CheckDone();
}

// Lines that are over at once stay in this loop; a line that has to wait leaves it, and CheckDone
// or onTimeout calls back here. m_nNext has moved on by then, so the call takes the following
// line.
void CScriptRunner::RunNext()
{
    while (m_nNext < m_listLines.size())
    {
        m_strLine = m_listLines.at(m_nNext++).trimmed();
        CScriptStep step;
        QString strError;
        if (!ParseScriptLine(m_strLine, step, strError))
        {
            Fail(strError);
            return;
        }
        if (step.eCommand == EScriptCommand::Skip)
        {
            continue;
        }
        // Cleared before Begin, not after: a signal raised while the line is being carried out may
        // already set a failure, and that has to count for this line.
        m_strWaitEvent.clear();
        m_strWaitId.clear();
        m_bWaitIdle = false;
        m_bDeliveryFailed = false;
        m_strFailure.clear();
        m_eWait = EWait::Line;
        if (!Begin(step, strError))
        {
            Fail(strError);
            return;
        }
        if (m_eWait == EWait::None)
        {
            Pass();
            continue;
        }
        // For a Wait line the timer is the wait itself: with 500 ms it fires after 500 ms and
        // onTimeout passes the line. For the others it is the limit after which the line fails.
        m_timerStep.start(step.eCommand == EScriptCommand::Wait ? step.nMs : m_nStepTimeoutMs);
        if (m_eWait == EWait::Loading)
        {
            // The fetch answers through the event loop at the earliest.
            QTimer::singleShot(0, this, &CScriptRunner::CheckDone);
            return;
        }
        CheckDone();
        return;
    }
    Finish(true);
}

// Triggers an action that has to put a request under way. An action can be enabled and still send
// nothing, so the pending work is compared: 2 before and 2 after means that nothing left, and the
// line fails now instead of waiting for its timeout.
bool CScriptRunner::Trigger(const QString& strAction, QString& strError)
{
    QAction* pAction = m_pView->Action(strAction);
    if (!pAction || !pAction->isEnabled())
    {
        strError = QStringLiteral("\"%1\" is not offered for this material")
                       .arg(pAction ? pAction->text() : strAction);
        return false;
    }
    // A cloud material's request waits for its download: that counts as left too.
    const int nBefore = m_pView->PendingWork();
    pAction->trigger();
    if (!m_pView->Sender() || m_pView->PendingWork() == nBefore)
    {
        strError = QStringLiteral("no request left for the dialog");
        return false;
    }
    return true;
}

// For an action that only opens a question: no request is expected from it, so the pending work is
// not compared as in Trigger.
bool CScriptRunner::Ask(const QString& strAction, QString& strError)
{
    QAction* pAction = m_pView->Action(strAction);
    if (!pAction || !pAction->isEnabled())
    {
        strError = QStringLiteral("\"%1\" is not offered for this material")
                       .arg(pAction ? pAction->text() : strAction);
        return false;
    }
    pAction->trigger();
    return true;
}

// Carries out one parsed line. False with strError fails it; true leaves in m_eWait how it ends:
// None is over already, Line waits for the event and the idle state set here, Pause for the timer,
// Loading for the view. The wait conditions are set before the action is triggered, so that an
// answer arriving during the trigger is not missed.
bool CScriptRunner::Begin(const CScriptStep& step, QString& strError)
{
    const auto select = [&]() {
        if (!m_pView->SelectMaterial(step.strLibrary, step.strName))
        {
            strError = QStringLiteral("no material \"%1\" in %2").arg(step.strName, step.strLibrary);
            return false;
        }
        return true;
    };
    switch (step.eCommand)
    {
    case EScriptCommand::Add:
        m_strWaitEvent = QStringLiteral("AddMaterialToProjectEvent");
        m_bWaitIdle = true;
        // The selection comes first, as the action works on it; when it fails, nothing is
        // triggered and the reason is already in strError.
        return select() && Trigger(QStringLiteral("addToProject"), strError);
    case EScriptCommand::Favorite:
        m_strWaitEvent = QStringLiteral("AddMaterialToFavoriteEvent");
        m_bWaitIdle = true;
        // Always a new copy, as before the button became a toggle ("toggle-favorite" presses it).
        if (!select())
        {
            return false;
        }
        if (!m_pView->AddSelectedToFavorites())
        {
            strError = QStringLiteral("no request left for the dialog");
            return false;
        }
        return true;
    case EScriptCommand::Unfavorite:
        // No event is named, so the line passes as soon as no work is pending.
        m_bWaitIdle = true;
        return select() && Trigger(QStringLiteral("removeFavorite"), strError);
    case EScriptCommand::Duplicate:
        m_strWaitEvent = QStringLiteral("AddMaterialToProjectEvent");
        m_bWaitIdle = true;
        return select() && Trigger(QStringLiteral("duplicate"), strError);
    case EScriptCommand::Delete:
        m_strWaitEvent = QStringLiteral("DeleteConfirmEvent");
        m_bWaitIdle = true;
        if (!select())
        {
            return false;
        }
        // Taken while the material is still selected. It ties the line to this material: a
        // DeleteConfirmEvent with another MaterialId does not end it.
        m_strWaitId = m_pView->SelectedId();
        // Asked and confirmed, as Delete and then the confirmation's button.
        if (!Ask(QStringLiteral("delete"), strError))
        {
            return false;
        }
        return Trigger(QStringLiteral("confirmDelete"), strError);
    case EScriptCommand::Rename:
        // The update that carries the granted name leaves once the name event is handled.
        m_strWaitEvent = QStringLiteral("ModifyMaterialNameEvent");
        m_bWaitIdle = true;
        if (!select())
        {
            return false;
        }
        if (!m_pView->RenameSelected(step.strText))
        {
            strError = QStringLiteral("could not ask for the name \"%1\"").arg(step.strText);
            return false;
        }
        return true;
    case EScriptCommand::EditColor:
    case EScriptCommand::EditRoughness: {
        m_bWaitIdle = true;
        if (!select())
        {
            return false;
        }
        const bool bSent = step.eCommand == EScriptCommand::EditColor
                               ? m_pView->SetSelectedColor(step.color)
                               : m_pView->SetSelectedRoughness(step.dValue);
        if (!bSent)
        {
            strError = QStringLiteral("the update could not be sent");
        }
        return bSent;
    }
    case EScriptCommand::Apply:
        m_bWaitIdle = true;
        return select() && Trigger(step.strText, strError);
    case EScriptCommand::Close:
        m_bWaitIdle = true;
        return Trigger(QStringLiteral("close"), strError);
    case EScriptCommand::Wait:
        m_eWait = EWait::Pause;
        return true;
    case EScriptCommand::Expect:
    case EScriptCommand::Absent: {
        m_eWait = EWait::None;
        const bool bPresent = m_pView->HasMaterial(step.strLibrary, step.strName);
        // One test for both commands: a present material fails Absent, a missing one fails Expect,
        // and the text names what was found.
        if (bPresent != (step.eCommand == EScriptCommand::Expect))
        {
            strError = bPresent
                           ? QStringLiteral("\"%1\" is in %2").arg(step.strName, step.strLibrary)
                           : QStringLiteral("no material \"%1\" in %2").arg(step.strName, step.strLibrary);
            return false;
        }
        return true;
    }
    case EScriptCommand::Screenshot: {
        m_eWait = EWait::None;
        // Takes the whole top-level window, not just the view. The picture format follows from the
        // file name's suffix.
        if (!m_pView->window()->grab().save(step.strText))
        {
            strError = QStringLiteral("could not write %1").arg(step.strText);
            return false;
        }
        return true;
    }
    case EScriptCommand::Show:
        m_eWait = EWait::None;
        if (!m_pView->ShowLibrary(step.strLibrary))
        {
            strError = QStringLiteral("no library %1").arg(step.strLibrary);
            return false;
        }
        return true;
    case EScriptCommand::Select:
        m_eWait = EWait::None;
        return select();
    case EScriptCommand::Search:
        m_eWait = EWait::None;
        m_pView->SetSearchText(step.strText);
        return true;
    case EScriptCommand::Locate: {
        m_eWait = EWait::None;
        // The library field doubles as the kind of target: "button" and "library" choose those,
        // and other values are the library of a tile. A negative x stands for a target that is not
        // on screen.
        const QPoint pt = step.strLibrary == QLatin1String("button") ? m_pView->ButtonCentre(step.strName)
                          : step.strLibrary == QLatin1String("library")
                              ? m_pView->LibraryCentre(step.strName)
                              : m_pView->TileCentre(step.strLibrary, step.strName);
        if (pt.x() < 0)
        {
            strError = QStringLiteral("\"%1\" is not on screen").arg(step.strName);
            return false;
        }
        Report(QStringLiteral("at %1 %2").arg(pt.x()).arg(pt.y()));
        return true;
    }
    case EScriptCommand::SelectMore:
        m_eWait = EWait::None;
        if (!m_pView->SelectMaterial(step.strLibrary, step.strName, true))
        {
            strError = QStringLiteral("no material \"%1\" in %2").arg(step.strName, step.strLibrary);
            return false;
        }
        return true;
    case EScriptCommand::ToggleFavorite: {
        m_bWaitIdle = true;
        if (!select())
        {
            return false;
        }
        // Adding waits for the new favourite; removing has no answer.
        if (!m_pView->IsFavoriteMaterial(step.strLibrary, step.strName))
        {
            m_strWaitEvent = QStringLiteral("AddMaterialToFavoriteEvent");
        }
        return Trigger(QStringLiteral("addToFavorite"), strError);
    }
    case EScriptCommand::AskDelete:
        m_eWait = EWait::None;
        return select() && Ask(QStringLiteral("delete"), strError);
    case EScriptCommand::Starred: {
        m_eWait = EWait::None;
        if (!m_pView->HasMaterial(step.strLibrary, step.strName))
        {
            strError = QStringLiteral("no material \"%1\" in %2").arg(step.strName, step.strLibrary);
            return false;
        }
        const bool bStarred = m_pView->IsFavoriteMaterial(step.strLibrary, step.strName);
        // The text "yes" asks for a star; any other text asks for none.
        if (bStarred != (step.strText == QLatin1String("yes")))
        {
            strError = bStarred ? QStringLiteral("it has a star") : QStringLiteral("it has no star");
            return false;
        }
        return true;
    }
    case EScriptCommand::Notice:
    case EScriptCommand::Hint: {
        m_eWait = EWait::None;
        // The grid's notice and the bar's are joined so that a text in either one is found.
        // Trimming removes the joining newline when both are empty, which the test for an empty
        // text below relies on.
        const QString strShown =
            step.eCommand == EScriptCommand::Hint
                ? m_pView->NameHintText()
                : (m_pView->GridNotice() + QLatin1Char('\n') + m_pView->NoticeBarText()).trimmed();
        // An empty expected text means that nothing may be shown. Without this case it would match
        // whatever is there, as every string contains the empty one.
        const bool bOk = step.strText.isEmpty() ? strShown.isEmpty() : strShown.contains(step.strText);
        if (!bOk)
        {
            strError = QStringLiteral("it says \"%1\"").arg(strShown);
        }
        return bOk;
    }
    case EScriptCommand::Title: {
        m_eWait = EWait::None;
        const QString strTitle = m_pView->LibraryTitle(step.strLibrary);
        if (!strTitle.contains(step.strText))
        {
            strError = QStringLiteral("the list says \"%1\"").arg(strTitle);
            return false;
        }
        return true;
    }
    case EScriptCommand::Retry: {
        // Not sent through Trigger, which demands a request for the dialog; a retry is followed by
        // the view's loading state instead.
        QAction* pAction = m_pView->Action(QStringLiteral("retry"));
        if (!pAction || !pAction->isEnabled())
        {
            strError = QStringLiteral("Retry is not offered");
            return false;
        }
        pAction->trigger();
        m_eWait = EWait::Loading;
        return true;
    }
    case EScriptCommand::Settle:
        // Painted now, the shown tiles ask for their pictures before the first look.
        m_pView->window()->repaint();
        m_eWait = EWait::Loading;
        return true;
    // RunNext passes over these lines before it gets here; the case keeps the switch complete.
    case EScriptCommand::Skip:
        break;
    }
    m_eWait = EWait::None;
    return true;
}

void CScriptRunner::onEventHandled(const QString& strEvent, const QJsonObject& jsonPayload)
{
    // The awaited event counts once: clearing its name marks it as met. An empty m_strWaitId
    // accepts the event for any material. Other events change nothing but still lead to a check.
    if (m_eWait == EWait::Line && !m_strWaitEvent.isEmpty() && strEvent == m_strWaitEvent &&
        (m_strWaitId.isEmpty() || jsonPayload.value(QLatin1String("MaterialId")).toString() == m_strWaitId))
    {
        m_strWaitEvent.clear();
    }
    // Events arrive inside the dialog's send; the next line starts outside it.
    QTimer::singleShot(0, this, &CScriptRunner::CheckDone);
}

// May be called at any time and more often than needed: several signals can post it for one line.
// It acts on m_eWait alone, and that is set to None before RunNext, so a surplus call finds either
// nothing to do or the next line's own conditions.
void CScriptRunner::CheckDone()
{
    if (m_bFinished)
    {
        return;
    }
    if (m_eWait == EWait::Configuration)
    {
        if (m_pView->HasConfiguration() && !m_pView->IsLoading())
        {
            m_eWait = EWait::None;
            m_timerStep.stop();
            Report(QStringLiteral("ok (configuration)"));
            RunNext();
        }
        return;
    }
    if (m_eWait == EWait::Loading)
    {
        // Both have to be over: the library can be loaded while its pictures are still being read.
        // The step timer keeps running through the polls, so they end at its timeout at the
        // latest.
        if (m_pView->IsLoading() || m_pView->PendingPreviews() > 0)
        {
            // Previews report in batches; looked at again shortly (one poll at a time).
            if (!m_timerPoll.isActive())
            {
                m_timerPoll.start(50);
            }
        }
        else
        {
            m_eWait = EWait::None;
            m_timerStep.stop();
            Pass();
            RunNext();
        }
        return;
    }
    // A pause is ended by the timer alone, whatever signals arrive meanwhile.
    if (m_eWait != EWait::Line)
    {
        return;
    }
    // Failures are tested before success. The sender goes idle after a failed delivery too, so a
    // line that waits only for idle would otherwise pass with its request lost.
    if (!m_strFailure.isEmpty())
    {
        Fail(m_strFailure);
        return;
    }
    if (m_bDeliveryFailed)
    {
        Fail(QStringLiteral("the dialog did not take the request"));
        return;
    }
    const bool bIdle = m_pView->PendingWork() == 0;
    // Add needs both its event and an idle view, in whichever order they come. Unfavorite has no
    // event and passes on idle alone.
    if (m_strWaitEvent.isEmpty() && (!m_bWaitIdle || bIdle))
    {
        m_eWait = EWait::None;
        m_timerStep.stop();
        Pass();
        RunNext();
    }
}

void CScriptRunner::onTimeout()
{
    if (m_bFinished)
    {
        return;
    }
    // The same timer serves all waits, so its meaning depends on the state: the end of a pause is
    // a success, the others have run out of time.
    switch (m_eWait)
    {
    case EWait::Pause:
        m_eWait = EWait::None;
        Pass();
        RunNext();
        return;
    case EWait::Configuration:
        Fail(QStringLiteral("no configuration from the dialog"));
        return;
    case EWait::Loading:
        Fail(QStringLiteral("the library did not load in time"));
        return;
    case EWait::Line:
        // The name is still set when the event never came. When it is empty, the event was met or
        // none was asked for, and what remains is the pending work.
        Fail(m_strWaitEvent.isEmpty() ? QStringLiteral("the request was not delivered in time")
                                      : QStringLiteral("no %1 in time").arg(m_strWaitEvent));
        return;
    case EWait::None:
        return;
    }
}

void CScriptRunner::Pass()
{
    Report(QStringLiteral("ok %1").arg(m_strLine));
}

void CScriptRunner::Fail(const QString& strReason)
{
    // The wait is dropped first, so that calls already posted find nothing to act on. One failed
    // line ends the script; the lines after it are not run.
    m_eWait = EWait::None;
    m_timerStep.stop();
    Report(QStringLiteral("FAIL %1: %2").arg(m_strLine, strReason));
    Finish(false);
}

void CScriptRunner::Finish(bool bOk)
{
    if (m_bFinished)
    {
        return;
    }
    // Set before the signal: a receiver may set off further checks, which now return at once, and
    // finished goes out a single time.
    m_bFinished = true;
    Report(bOk ? QStringLiteral("done") : QStringLiteral("FAIL"));
    emit finished(bOk);
}
} // namespace ml::view
