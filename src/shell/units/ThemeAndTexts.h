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
} // namespace ml
