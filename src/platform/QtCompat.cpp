/*
 * Settles the Qt version at compile time, so callers see one signature; the functions share no
 * state.
 */
#include "QtCompat.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMouseEvent>

namespace ml
{
QPoint GlobalPos(const QMouseEvent& event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 reports fractions; toPoint() rounds them, 10.6 to 11.
    return event.globalPosition().toPoint();
#else
    return event.globalPos();
#endif
}

void DoneKeepingNativeWindow(QDialog& dialog, int nResult)
{
    // Set before the signals, so their slots read the new result(); a code other than Accepted or
    // Rejected emits finished alone.
    dialog.setResult(nResult);
    dialog.hide();
    if (nResult == QDialog::Accepted)
        emit dialog.accepted();
    else if (nResult == QDialog::Rejected)
        emit dialog.rejected();
    emit dialog.finished(nResult);
}

void EnableHighDpi()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
}

QString QtPluginsFolder()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::path(QLibraryInfo::PluginsPath);
#else
    return QLibraryInfo::location(QLibraryInfo::PluginsPath);
#endif
}

void* QtX11Connection()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 2, 0)
#if QT_CONFIG(xcb)
    // qGuiApp is null before the application exists; nativeInterface gives null on other
    // platforms, such as Wayland.
    if (auto* pX11 =
            qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
    {
        return pX11->connection();
    }
#endif
#endif
    return nullptr;
}
} // namespace ml
