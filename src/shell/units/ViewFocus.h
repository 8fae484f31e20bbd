#pragma once

// Keeps the keyboard focus in the embedded library view: the view is another process's window,
// so focus on the dialog's own window would send keys to the view only while the pointer is
// over it.

#include <QObject>
#include <QtGlobal>

class QWidget;

namespace ml
{
class CViewFocus final : public QObject
{
public:
    // Watches pDialog (and becomes its child); hView is the embedded view's window.
    CViewFocus(QWidget* pDialog, quintptr hView);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void FocusView();
    // Once shown, when nobody hands out the focus: retried until the view's window is mapped.
    void FocusViewOnShow();

    int m_nShowAttempts = 0;

    QWidget* m_pDialog;
    quintptr m_hView;
};
} // namespace ml
