#pragma once

// The view's colours follow the dialog's theme, so that the embedded window looks part of it.

#include <QString>

namespace ml::view
{
// True when the options text is a JSON object whose "Theme" is the text "dark" (exact).
bool IsDarkTheme(const QString& strOptions);
QString ViewStyleSheet(bool bDark);
// The program's style: the platform's, with the tool bar's "»" button as wide as its glyph
// needs at the widget's font (the tool bar sizes that button by the style alone).
void InstallViewStyle();
} // namespace ml::view
