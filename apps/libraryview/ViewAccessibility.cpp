/*
 * Gives assistive technology a root object whose children are the program's visible windows.
 * InstallViewAccessibility registers a factory, which Qt asks when an object's accessible
 * interface is first needed; it answers for the application object and returns null for others, so
 * that Qt goes on to its other factories. The root keeps no list: count, child and index each
 * gather the windows anew and so follow windows that open and close.
 */
#include "ViewAccessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QWidget>

namespace ml::view
{
namespace
{
class CApplicationAccessible final : public QAccessibleObject
{
public:
    explicit CApplicationAccessible(QObject* pApplication)
        : QAccessibleObject(pApplication)
    {
    }

    QWindow* window() const override { return nullptr; }
    QAccessibleInterface* parent() const override { return nullptr; }
    int childCount() const override { return Windows().size(); }
    QAccessibleInterface* child(int nIndex) const override
    {
        const QWidgetList listWindows = Windows();
        return nIndex >= 0 && nIndex < listWindows.size()
                   ? QAccessible::queryAccessibleInterface(listWindows.at(nIndex))
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* pChild) const override
    {
        // An object that is no widget casts to null, which the list does not hold, so it gives -1
        // like a null child.
        return pChild ? Windows().indexOf(qobject_cast<QWidget*>(pChild->object())) : -1;
    }
    QAccessibleInterface* focusChild() const override
    {
        // The answer is the window around the focused widget, since only windows are children of
        // this root.
        QWidget* pFocus = QApplication::focusWidget();
        return pFocus ? QAccessible::queryAccessibleInterface(pFocus->window()) : nullptr;
    }
    QString text(QAccessible::Text eText) const override
    {
        return eText == QAccessible::Name ? QGuiApplication::applicationDisplayName() : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Application; }
    QAccessible::State state() const override { return {}; }

private:
    // The shown windows of the program, whether or not another process's window holds them.
    static QWidgetList Windows()
    {
        QWidgetList listWindows;
        for (QWidget* pWidget : QApplication::topLevelWidgets())
        {
            const Qt::WindowType eType = pWidget->windowType();
            if (pWidget->isVisible() && eType != Qt::Popup && eType != Qt::ToolTip && eType != Qt::Desktop)
            {
                listWindows << pWidget;
            }
        }
        return listWindows;
    }
};

QAccessibleInterface* ApplicationFactory(const QString& strClass, QObject* pObject)
{
    Q_UNUSED(strClass);
    // Qt's accessibility cache takes ownership of the new object.
    return pObject && pObject == qApp ? new CApplicationAccessible(pObject) : nullptr;
}
} // namespace

void InstallViewAccessibility()
{
    QAccessible::installFactory(ApplicationFactory);
}
} // namespace ml::view
