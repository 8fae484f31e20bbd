/*
 * Turns the host's options text into one of two themes, gives the style sheets that belong to a
 * theme, and words the dialog's labels. An options text goes through ThemeFromOptions, whose
 * result StyleOf takes. The texts depend on their arguments alone, so ViewStoppedText needs the
 * caller to fill in a CViewStop first. Nothing is shared between calls but the two constant
 * styles.
 */
#include "shell/units/ThemeAndTexts.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ml
{
ETheme ThemeFromOptions(const QString& strOptions)
{
    const QJsonDocument document = QJsonDocument::fromJson(strOptions.toLocal8Bit());
    // Text that doesn't parse, the empty text included, gives a null document. A JSON array does
    // parse, but its object() is empty, so it ends at the light theme below.
    if (document.isNull())
    {
        return ETheme::Light;
    }
    const QJsonObject options = document.object();
    if (options.contains(QStringLiteral("Theme")) &&
        options.value(QStringLiteral("Theme")).toString() == QStringLiteral("dark"))
    {
        return ETheme::Dark;
    }
    return ETheme::Light;
}

const CThemeStyle& StyleOf(ETheme eTheme)
{
    static const CThemeStyle light{QStringLiteral("background-color: rgb(239, 239, 239);"),
                                   QStringLiteral("background-color: rgb(218, 221, 229);"),
                                   QStringLiteral("border:none;background-color: rgb(218, 221, 229);")};
    static const CThemeStyle dark{
        QStringLiteral("background-color: rgb(104,114,127);"),
        QStringLiteral("background-color: rgb(52, 60, 68);color: rgb(255, 255, 255);"),
        QStringLiteral("border:none;background-color: rgba(52, 60, 68, 0); color: rgb(255, 255, 255);")};
    return eTheme == ETheme::Dark ? dark : light;
}

// Stored as Unicode so that they show correctly whatever the system's code page.
QString TitleText()
{
    return QStringLiteral("  材质库  ");
}

QString CloseText()
{
    return QStringLiteral("×");
}

QString FailureText()
{
    return QStringLiteral("哎呀！出现了比较严重的问题，尝试重启程序以解决此问题～");
}

// The first matching cause wins: a lost connection hides a crash, and a signal hides the exit
// code. A crash without a signal shows its code as eight hex digits, so 5 reads 0x00000005 and -1,
// cast to unsigned, 0xffffffff.
QString ViewStoppedText(const CViewStop& stop)
{
    QString strHow;
    if (stop.bUnreachable)
        strHow = QStringLiteral("its connection went away");
    else if (stop.bCrashed && stop.nSignal != 0)
        strHow = QStringLiteral("killed by signal %1").arg(stop.nSignal);
    else if (stop.bCrashed)
        strHow = QStringLiteral("crashed with code 0x%1")
                     .arg(static_cast<quint32>(stop.nExitCode), 8, 16, QLatin1Char('0'));
    else
        strHow = QStringLiteral("it left with exit code %1").arg(stop.nExitCode);
    return stop.bAgain
               ? QStringLiteral("The library view stopped again right after its restart (%1).").arg(strHow)
               : QStringLiteral("The library view stopped (%1).").arg(strHow);
}

QString RestartText()
{
    return QStringLiteral("Restart");
}
} // namespace ml
