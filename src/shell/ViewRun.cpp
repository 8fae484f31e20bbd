// The embedded view's run: its start, noticing that it stopped while the dialog lives, and its
// restart in the same dialog, so the edited ids and the name registries stay.

#include "CMaterialLibApplication.h"
#include "platform/CopyData.h"
#include "platform/Embedding.h"
#include "platform/ViewEndpoint.h"
#include "platform/ViewLink.h"
#include "shell/units/ThemeAndTexts.h"
#include "shell/units/ViewFocus.h"
#include "shell/units/ViewSlot.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <quillon/CMaterialRequestHandler.h>

namespace
{
Q_LOGGING_CATEGORY(lcViewRun, "materiallib.view")

// A restarted view that stops sooner than this stopped "at once": no restart but by the button,
// so a view that cannot run is not started over and over.
constexpr qint64 kQuickStopMs = 10000;
// A socket that goes away is most often a view that is leaving: its exit, when it comes within
// this time, is the better reason.
constexpr int kEndpointGraceMs = 1000;
constexpr int kFailureTextPointSize = 15;

// An X11 window id has at most 32 bits, and 0 is no window.
WId ParseViewWindow(const QString& strReply)
{
    bool bOk = false;
    const qlonglong nValue = strReply.toLongLong(&bOk, 10);
    if (!bOk || nValue <= 0 || static_cast<quint64>(nValue) > 0xFFFFFFFFull)
    {
        return 0;
    }
    return static_cast<WId>(nValue);
}
// Every dialog message goes to hView from now on (0: to no view, what was queued is dropped); only
// process nViewPid and what it starts may talk with the dialog.
void AimViewLink(QWidget* pDialog, WId hView, qint64 nViewPid)
{
    ml::platform::CViewLink* pLink = ml::platform::CViewLink::Of(pDialog);
    if (pLink == nullptr)
    {
        return;
    }
    pLink->SetTarget(static_cast<ml::platform::NativeWindowHandle>(hView));
    if (hView != 0)
    {
        pLink->RestrictPeers(nViewPid, true);
    }
}
} // namespace

void CMaterialLibApplication::StartView()
{
    ml::CViewSlot& slot = *m_pViewSlot;
    auto* pMainLayout = static_cast<QBoxLayout*>(layout());
    // Embedding the library view. Where the window system cannot take another process's
    // window in, no view is started: it would only show up as a window of its own.
    QString strFailureReason;
    const ml::platform::EEmbedding eEmbedding = ml::platform::EmbeddingSupport(&strFailureReason);
    if (m_pRequestHandler->GetSharedMemoryError() != QSharedMemory::NoError)
    {
        strFailureReason = m_pRequestHandler->GetSharedMemoryErrorString();
    }
    else if (eEmbedding != ml::platform::EEmbedding::Unsupported)
    {
        m_pRequestHandler->SetSocketFolder(ml::platform::PrivateCopyDataFolderText());
        const QString strReply =
            slot.strOptions.isEmpty()
                ? m_pRequestHandler->CreateChildWindow(QStringLiteral("KVT"), slot.strViewArgument, winId())
                : m_pRequestHandler->CreateChildWindowWithOptions(QStringLiteral("KVT"), slot.strViewArgument,
                                                                  slot.strOptions, winId());
        m_hViewWnd = ParseViewWindow(strReply);
        if (m_hViewWnd != 0)
        {
            // Only the view we started, and what it starts, may talk with this window: a process
            // that took the view's socket name first gets nothing.
            const qint64 nViewPid = m_pRequestHandler->GetViewProcessId();
            AimViewLink(this, m_hViewWnd, nViewPid != 0 ? nViewPid : -1);
        }
        QWindow* pViewWindow = m_hViewWnd != 0 ? QWindow::fromWinId(m_hViewWnd) : nullptr;
        if (pViewWindow != nullptr)
        {
            ml::platform::MarkEmbeddedViewWindow(pViewWindow);
            QWidget* pContainer = QWidget::createWindowContainer(pViewWindow, this, Qt::WindowFlags());
            pContainer->setObjectName(QStringLiteral("viewContainer"));
            pMainLayout->addWidget(pContainer, 0);
            slot.pContainer = pContainer;
            slot.pFocus = new ml::CViewFocus(this, m_hViewWnd);
        }
        else if (m_hViewWnd == 0)
        {
            strFailureReason = tr("The library view did not start.");
            // Where it was looked for, when it was not found at all.
            const QString strStartError = m_pRequestHandler->GetViewStartError();
            if (!strStartError.isEmpty())
            {
                strFailureReason += QLatin1Char('\n') + strStartError;
            }
        }
        else if (eEmbedding == ml::platform::EEmbedding::Supported)
        {
            // A view that cannot be shown here is ended rather than left running unseen.
            m_pRequestHandler->EndView();
            AimViewLink(this, 0, 0);
            m_hViewWnd = 0;
            strFailureReason = tr("The library view's window could not be shown inside the dialog.");
        }
    }
    if (m_pRequestHandler->GetSharedMemoryError() != QSharedMemory::NoError || m_hViewWnd == 0)
    {
        // Once a view ran, the dialog holds the user's work: it stays, and offers a restart.
        if (slot.bRestarted)
        {
            qCWarning(lcViewRun, "the library view did not start again: %s",
                      qUtf8Printable(strFailureReason));
        }
        ShowFailure(strFailureReason, slot.bRestarted);
        slot.bStopped = slot.bRestarted;
        return;
    }

    // The view's end, and its socket going away, are noticed while the dialog lives. This is
    // where the view's window, the target of every dialog message, changes hands.
    const quint64 nRun = ++slot.nRun;
    slot.timerStarted.start();
    m_pRequestHandler->SetViewEndedHandler([this, nRun](const CViewExit& exit) {
        ml::CViewStop stop;
        stop.bCrashed = exit.bCrashed;
        stop.nSignal = exit.nSignal;
        stop.nExitCode = exit.nExitCode;
        // Not inside the process's own signal: the stop ends the handler's view.
        QTimer::singleShot(0, this, [this, nRun, stop]() { OnViewStopped(nRun, stop); });
    });
    slot.pEndpointWatch = ml::platform::WatchCopyDataEndpoint(this, m_hViewWnd, [this, nRun]() {
        QTimer::singleShot(kEndpointGraceMs, this, [this, nRun]() {
            ml::CViewStop stop;
            stop.bUnreachable = true;
            OnViewStopped(nRun, stop);
        });
    });
}

void CMaterialLibApplication::OnViewStopped(quint64 nRun, ml::CViewStop stop)
{
    ml::CViewSlot& slot = *m_pViewSlot;
    // A notice of a view already known stopped or replaced; a new view may have the old one's
    // window id, so the run tells them apart.
    if (nRun != slot.nRun || m_hViewWnd == 0)
    {
        return;
    }
    stop.bAgain = slot.bRestarted && slot.timerStarted.elapsed() < kQuickStopMs;
    slot.bQuickFailure = stop.bAgain;
    slot.bStopped = true;
    const QString strReason = ml::ViewStoppedText(stop);
    qCWarning(lcViewRun, "%s %s", qUtf8Printable(strReason),
              stop.bAgain ? "It is started again only by the Restart button."
                          : "It is started again by the Restart button or when the dialog is used again.");

    // Nothing more is sent to it: what was queued for it is dropped.
    m_hViewWnd = 0;
    AimViewLink(this, 0, 0);
    delete slot.pEndpointWatch;
    delete slot.pFocus;
    if (slot.pContainer)
    {
        // Not hidden first: its window is gone with the process, and the window system says so.
        // Nameless until it goes, so that nobody finds it as the view.
        slot.pContainer->setObjectName(QString());
        layout()->removeWidget(slot.pContainer);
        slot.pContainer->deleteLater();
    }
    // A view whose socket went away may still run: it is ended now, without waiting.
    m_pRequestHandler->EndView();
    ShowFailure(strReason, true);
}

void CMaterialLibApplication::RestartView(bool bPressed)
{
    ml::CViewSlot& slot = *m_pViewSlot;
    if (!slot.bStopped || (slot.bQuickFailure && !bPressed))
    {
        return;
    }
    qCInfo(lcViewRun, "the library view is started again (%s)",
           bPressed ? "Restart pressed" : "the dialog is used again");
    if (slot.pFailure)
    {
        layout()->removeWidget(slot.pFailure);
        if (bPressed)
        {
            // Deleted later: the Restart button that asked is the label's child. Nameless and
            // hidden until then, so that nobody takes it for the dialog's state.
            slot.pFailure->hide();
            slot.pFailure->setObjectName(QString());
            for (QWidget* pChild : slot.pFailure->findChildren<QWidget*>())
            {
                pChild->setObjectName(QString());
            }
            slot.pFailure->deleteLater();
        }
        else
        {
            delete slot.pFailure;
        }
    }
    slot.bStopped = false;
    slot.bQuickFailure = false;
    slot.bRestarted = true;
    StartView();
    if (m_hViewWnd == 0)
    {
        // A view that did not start is not started again but by the button.
        slot.bQuickFailure = true;
    }
}

bool CMaterialLibApplication::KeepForNextUse()
{
    if (m_hViewWnd != 0)
    {
        return true;
    }
    if (!m_pViewSlot->bStopped)
    {
        return false;
    }
    RestartView(false);
    return true;
}

void CMaterialLibApplication::ShowFailure(const QString& strReason, bool bRestart)
{
    auto* pFailureLabel = new QLabel(ml::FailureText(), this);
    pFailureLabel->setObjectName(QStringLiteral("failureLabel"));
    pFailureLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    QFont font;
    font.setPointSize(kFailureTextPointSize);
    pFailureLabel->setFont(font);
    layout()->addWidget(pFailureLabel);
    m_pViewSlot->pFailure = pFailureLabel;
    if (strReason.isEmpty() && !bRestart)
    {
        return;
    }
    // What went wrong, in plain words, so a user or a host developer can act on it; inside
    // the failure label, below its centred text.
    auto* pReasonLayout = new QVBoxLayout(pFailureLabel);
    pReasonLayout->addStretch(1);
    if (!strReason.isEmpty())
    {
        auto* pReasonLabel = new QLabel(strReason, pFailureLabel);
        pReasonLabel->setObjectName(QStringLiteral("failureReason"));
        pReasonLabel->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        pReasonLabel->setWordWrap(true);
        pReasonLayout->addWidget(pReasonLabel, 0);
    }
    if (bRestart)
    {
        auto* pRestartButton = new QPushButton(ml::RestartText(), pFailureLabel);
        pRestartButton->setObjectName(QStringLiteral("restartButton"));
        pReasonLayout->addWidget(pRestartButton, 0, Qt::AlignHCenter);
        connect(pRestartButton, &QPushButton::clicked, this, [this]() { RestartView(true); });
    }
}
