/*
 * Gives English texts with a count their singular or plural, and words an age with them. AgeText
 * relies on the translator that InstallPluralTexts registers; without one its texts would keep
 * their "(s)".
 */
#include "ViewTexts.h"

#include <algorithm>

#include <QCoreApplication>

namespace ml::view
{
QString CPluralTexts::translate(const char* szContext, const char* szSource, const char* szDisambiguation,
                                int n) const
{
    Q_UNUSED(szContext);
    Q_UNUSED(szDisambiguation);
    // An empty result tells Qt that this translator has no answer; texts without a count arrive
    // with n below zero.
    if (!szSource || n < 0)
    {
        return {};
    }
    QString strText = QString::fromUtf8(szSource);
    if (!strText.contains(QLatin1String("(s)")))
    {
        return {};
    }
    // QCoreApplication::translate puts the number in for "%n" afterwards.
    strText.replace(QLatin1String("(s)"), n == 1 ? QString() : QStringLiteral("s"));
    return strText;
}

QString AgeText(qint64 nSeconds)
{
    const auto tr = [](const char* szText, int n) {
        return QCoreApplication::translate("ml::view::CLibraryView", szText, nullptr, n);
    };
    if (nSeconds < 60)
    {
        return QCoreApplication::translate("ml::view::CLibraryView", "just now");
    }
    if (nSeconds < 3600)
    {
        return tr("%n minute(s) ago", int(nSeconds / 60));
    }
    if (nSeconds < 86400)
    {
        return tr("%n hour(s) ago", int(nSeconds / 3600));
    }
    // The divisions round down, so 119 seconds are "1 minute ago". The cap keeps the day count
    // within int.
    return tr("%n day(s) ago", int(std::min<qint64>(nSeconds / 86400, 100000)));
}

void InstallPluralTexts()
{
    static CPluralTexts* s_pTexts = nullptr;
    // Without an application nothing is stored, so a later call can still install it.
    if (!s_pTexts && QCoreApplication::instance())
    {
        s_pTexts = new CPluralTexts(QCoreApplication::instance());
        QCoreApplication::installTranslator(s_pTexts);
    }
}
} // namespace ml::view
