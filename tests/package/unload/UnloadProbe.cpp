// Opened and closed at run time by tst_package_unload: the dialog library comes with it, a dialog
// with its view comes and goes, and the library is closed again.

#include "CMaterialLibApplication.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QWidget>

// Shows a dialog with a view, queues a burst for the view and deletes the dialog. 0 when the
// view was embedded; *pDeleteMs: how long the dialog's deletion held the calling thread.
extern "C" Q_DECL_EXPORT int RunDialogWithView(int nBurst, qint64* pDeleteMs)
{
    CMaterialLibApplication* pDialog = CMaterialLibApplication::GetSingletonInstance(
        QString(), nullptr, QString(), QString(), QString(), QString(), nullptr);
    if (pDialog == nullptr)
        return 1;
    pDialog->show();
    const bool bEmbedded = pDialog->findChild<QWidget*>(QStringLiteral("viewContainer")) != nullptr;
    const QString strLarge(64 * 1024, QLatin1Char('x'));
    for (int i = 0; i < nBurst; ++i)
        pDialog->SendCustomizedEvent(QStringLiteral("UnloadBurst"), strLarge);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    timer.restart();
    delete pDialog;
    *pDeleteMs = timer.elapsed();
    return bEmbedded ? 0 : 2;
}
