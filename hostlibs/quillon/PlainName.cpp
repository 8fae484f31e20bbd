#include "PlainName.h"

namespace quillon
{
bool IsPlainName(const QString& strName)
{
    if (strName.isEmpty() || strName == QLatin1String(".") || strName == QLatin1String(".."))
    {
        return false;
    }
    for (const QChar ch : strName)
    {
        // ":" covers drive letters and alternate data streams on Windows.
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch == QLatin1Char(':') || ch.unicode() == 0)
        {
            return false;
        }
    }
    return true;
}
} // namespace quillon
