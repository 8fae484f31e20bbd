#pragma once

#include <QString>

namespace ml
{
enum class ETheme
{
    Light,
    Dark
};

struct CThemeStyle
{
    QString strDialog;
    QString strTitleLabel;
    QString strCloseButton;
};

// "Theme" of the options object, exactly "dark", gives the dark theme; anything else light.
ETheme ThemeFromOptions(const QString& strOptions);
const CThemeStyle& StyleOf(ETheme eTheme);

QString TitleText();
QString CloseText();
QString FailureText();

// Why the embedded view is gone, for the failure label. bAgain: a view restarted moments ago.
struct CViewStop
{
    bool bUnreachable = false; // its connection went away while its process may still run
    bool bCrashed = false;
    int nSignal = 0; // the signal that ended it, or 0
    int nExitCode = 0;
    bool bAgain = false;
};
QString ViewStoppedText(const CViewStop& stop);
QString RestartText();
} // namespace ml
