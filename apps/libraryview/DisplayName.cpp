/*
 * Walks a name by code points rather than UTF-16 units, copying each one unless its Unicode
 * category or a short list of slash look-alikes calls for the escaped form.
 */
#include "DisplayName.h"

#include <QVector>

namespace ml::view
{
namespace
{
// The plain '/' and '\' are not listed and pass through unchanged.
bool LooksLikeSeparator(char32_t ch)
{
    switch (ch)
    {
    case 0x2044: // fraction slash
    case 0x2215: // division slash
    case 0x2216: // set minus
    case 0x2571:
    case 0x2572:
    case 0x29F5:
    case 0x29F8:
    case 0x29F9:
    case 0xFE68:
    case 0xFF0F: // full-width solidus
    case 0xFF3C: // full-width reverse solidus
        return true;
    default:
        return false;
    }
}

bool IsHidden(char32_t ch)
{
    switch (QChar::category(ch))
    {
    case QChar::Other_Format: // bidirectional controls, zero-width characters, BOM
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
        return true;
    default:
        return false;
    }
}
} // namespace

QString DisplayName(const QString& strName)
{
    QString strShown;
    strShown.reserve(strName.size());
    for (const char32_t ch : strName.toUcs4())
    {
        if (IsHidden(ch) || LooksLikeSeparator(ch))
        {
            // Four digits are the minimum, not a limit: a tab gives "[U+0009]", U+202E gives
            // "[U+202E]" and U+E0001 gives "[U+E0001]".
            strShown +=
                QStringLiteral("[U+%1]").arg(static_cast<uint>(ch), 4, 16, QLatin1Char('0')).toUpper();
        }
        else
        {
            strShown += QString::fromUcs4(&ch, 1);
        }
    }
    return strShown;
}
} // namespace ml::view
