#pragma once

// The view's texts are English; this gives their "%n" forms the right plural ("1 material",
// "2 materials") without a translation file: a text's "(s)" becomes "s" unless the count is one.

#include <QTranslator>

namespace ml::view
{
class CPluralTexts final : public QTranslator
{
    Q_OBJECT

public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }
    QString translate(const char* szContext, const char* szSource, const char* szDisambiguation,
                      int n) const override;
};

// How old a copy is, in words: "just now", "5 minutes ago", "1 day ago".
QString AgeText(qint64 nSeconds);

// Installs one CPluralTexts on the application (once).
void InstallPluralTexts();
} // namespace ml::view
