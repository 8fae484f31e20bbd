#include "shell/units/ViewFocus.h"

#include "platform/Embedding.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace
{
// The view's window is mapped with the dialog's; 2 s covers a slow X server.
constexpr int kShowAttempts = 40;
constexpr int kShowRetryMs = 50;
} // namespace

namespace ml
{
CViewFocus::CViewFocus(QWidget* pDialog, quintptr hView)
    : QObject(pDialog)
    , m_pDialog(pDialog)
    , m_hView(hView)
{
    pDialog->installEventFilter(this);
}

bool CViewFocus::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched != m_pDialog)
    {
        return false;
    }
    switch (pEvent->type())
    {
    case QEvent::WindowActivate:
    // A press on the title bar or the margins (no window manager hands the focus over then).
    case QEvent::MouseButtonRelease:
        // After Qt has finished its own focus handling for the event.
        QTimer::singleShot(0, this, &CViewFocus::FocusView);
        break;
    case QEvent::Show:
        m_nShowAttempts = 0;
        QTimer::singleShot(0, this, &CViewFocus::FocusViewOnShow);
        break;
    default:
        break;
    }
    return false;
}

void CViewFocus::FocusView()
{
    if (m_pDialog->isVisible())
    {
        platform::FocusViewWindow(m_hView);
    }
}
} // namespace ml

namespace ml
{
void CViewFocus::FocusViewOnShow()
{
    if (!m_pDialog->isVisible() || !platform::KeyboardFocusUnowned())
    {
        return;
    }
    if (!platform::FocusViewWindow(m_hView) && ++m_nShowAttempts < kShowAttempts)
    {
        QTimer::singleShot(kShowRetryMs, this, &CViewFocus::FocusViewOnShow);
    }
}
} // namespace ml
