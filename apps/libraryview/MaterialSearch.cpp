/*
 * Turns text into the form that searches compare, so that matching is a plain substring test.
 * SearchKeyOf joins a material's fields and folds them; the needle has to pass through the same
 * FoldForSearch, or capitals and accents in it could miss.
 */
#include "MaterialSearch.h"

namespace ml::view
{
QString FoldForSearch(const QString& strText)
{
    // Plain ASCII needs no decomposition: the common case stays cheap for 50,000 names.
    bool bAscii = true;
    for (const QChar ch : strText)
    {
        if (ch.unicode() >= 0x80)
        {
            bAscii = false;
            break;
        }
    }
    if (bAscii)
    {
        return strText.toLower();
    }
    const QString strDecomposed = strText.normalized(QString::NormalizationForm_KD);
    QString strFolded;
    strFolded.reserve(strDecomposed.size());
    for (const QChar ch : strDecomposed)
    {
        const QChar::Category eCategory = ch.category();
        if (eCategory != QChar::Mark_NonSpacing && eCategory != QChar::Mark_Enclosing &&
            eCategory != QChar::Mark_SpacingCombining)
        {
            strFolded += ch;
        }
    }
    // Letters without a decomposition of their own (ß, ø, æ): their usual spelling.
    strFolded = strFolded.toCaseFolded();
    strFolded.replace(QChar(0x00f8), QLatin1Char('o'));
    strFolded.replace(QChar(0x00e6), QLatin1String("ae"));
    strFolded.replace(QChar(0x0153), QLatin1String("oe"));
    strFolded.replace(QChar(0x0131), QLatin1Char('i'));
    strFolded.replace(QChar(0x0142), QLatin1Char('l'));
    return strFolded;
}

QString SearchKeyOf(const QJsonObject& jsonMaterial)
{
    // The line breaks keep a needle from matching across two fields: "kw" misses the name "Oak"
    // with the category "Wood".
    return FoldForSearch(jsonMaterial.value(QLatin1String("name")).toString() + QLatin1Char('\n') +
                         jsonMaterial.value(QLatin1String("category")).toString() + QLatin1Char('\n') +
                         jsonMaterial.value(QLatin1String("id")).toString());
}
} // namespace ml::view
