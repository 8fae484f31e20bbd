#pragma once

// What the dialog keeps of its embedded view's run, so that a view that stops can be restarted
// in place: the dialog, its edited ids and its name registries stay.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace ml
{
struct CViewSlot
{
    // What every start of the view is handed.
    QString strViewArgument;
    QString strOptions;
    // The embedded view's container and what watches it; null while no view runs.
    QPointer<QWidget> pContainer;
    QPointer<QObject> pFocus;
    QPointer<QObject> pEndpointWatch;
    // The failure label in the view's place; null while a view runs.
    QPointer<QWidget> pFailure;
    // A view ran and stopped while the dialog lives (or its restart did not start).
    bool bStopped = false;
    // Counts the views started, so that a late notice of an earlier one is known as such.
    quint64 nRun = 0;
    // The running view was restarted; since when.
    bool bRestarted = false;
    QElapsedTimer timerStarted;
    // A restarted view stopped at once: only the Restart button starts another.
    bool bQuickFailure = false;
};
} // namespace ml
