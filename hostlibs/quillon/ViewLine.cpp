/*
 * Narrows a line of text to a window id through successive checks, returning an empty string at
 * the first that fails.
 */
#include "ViewLine.h"

namespace quillon
{
QString ParseWindowId(const QByteArray& line)
{
    const QByteArray text = line.trimmed();
    if (text.isEmpty() || text.size() > 20)
    {
        return QString();
    }
    for (const char ch : text)
    {
        if (ch < '0' || ch > '9')
        {
            return QString();
        }
    }
    bool bOk = false;
    const qulonglong nId = text.toULongLong(&bOk);
    if (!bOk || nId == 0 || nId > 0xFFFFFFFFull)
    {
        return QString();
    }
    // Printing the number again drops leading zeros, so "007" returns "7".
    return QString::number(nId);
}
} // namespace quillon
