#include "NameRules.h"

#include <limits>
#include <vector>

namespace ml
{
namespace
{
bool EqualsCaseInsensitive(QStringView a, QStringView b)
{
    // Qt's case folding keeps the length, so a length mismatch settles it without folding.
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// Base "_<R>" with R in 1..nMax written without padding: the key of the name "_<R>".
int UnderscoreNumber(QStringView base, int nMax)
{
    if (base.size() < 2 || base.size() > 11 || base.front() != QLatin1Char('_') || base.at(1) == QLatin1Char('0'))
    {
        return 0;
    }
    qint64 nValue = 0;
    for (qsizetype i = 1; i < base.size(); ++i)
    {
        const char16_t c = base.at(i).unicode();
        if (c < u'0' || c > u'9')
        {
            return 0;
        }
        nValue = nValue * 10 + (c - u'0');
    }
    return nValue <= nMax ? static_cast<int>(nValue) : 0;
}
} // namespace

bool ParseSuffixNumber(QStringView text, int& nNumber)
{
    // Plain ASCII without blanks is read here; anything else (surrounding white space, the
    // Unicode minus sign) goes to Qt, so the result is always that of QString::toInt.
    bool bPlain = !text.isEmpty();
    for (const QChar ch : text)
    {
        if (ch.unicode() <= 0x20 || ch.unicode() >= 0x7f)
        {
            bPlain = false;
            break;
        }
    }
    if (!bPlain)
    {
        bool bOk = false;
        const int nValue = text.toInt(&bOk, 10);
        if (bOk)
        {
            nNumber = nValue;
        }
        return bOk;
    }

    qsizetype i = 0;
    bool bNegative = false;
    if (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))
    {
        bNegative = text.front() == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
    {
        return false;
    }
    const qint64 nLimit = bNegative ? qint64(std::numeric_limits<int>::max()) + 1 : std::numeric_limits<int>::max();
    qint64 nValue = 0;
    for (; i < text.size(); ++i)
    {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
        {
            return false;
        }
        nValue = nValue * 10 + (c - u'0');
        if (nValue > nLimit)
        {
            return false;
        }
    }
    nNumber = static_cast<int>(bNegative ? -nValue : nValue);
    return true;
}

int BaseNameLength(QStringView strName, int& nNumber)
{
    nNumber = 0;
    const qsizetype nPos = strName.lastIndexOf(QLatin1Char('_'));
    if (nPos <= 0)
    {
        return static_cast<int>(strName.size());
    }
    int nValue = 0;
    if (!ParseSuffixNumber(strName.mid(nPos + 1), nValue))
    {
        return static_cast<int>(strName.size());
    }
    nNumber = nValue;
    return static_cast<int>(nPos);
}

void SeparateName(const QString& strName, QString& strBaseName, int& nNumber)
{
    strBaseName = strName.left(BaseNameLength(strName, nNumber));
}

QString GenerateNoRepeatName(const QString& strName, const QMap<QString, QString>& mapNames)
{
    int nWanted = 0;
    const QStringView base = QStringView(strName).left(BaseNameLength(strName, nWanted));

    // The base alone may itself read as a suffixed name ("Oak_1" from "Oak_1_2"); then the bare
    // spelling stands for that other name, and number 0 is taken when that name is.
    int nBareNumber = 0;
    const QStringView bareBase = base.left(BaseNameLength(base, nBareNumber));
    const bool bBareIsOther = bareBase.size() != base.size();

    // The answer is at most the number of names: each name takes at most one number.
    const int nCount = mapNames.size();
    std::vector<bool> vecUsed(static_cast<size_t>(nCount) + 1, false);
    bool bWantedUsed = false;
    for (const QString& strRegistered : mapNames)
    {
        int nNumber = 0;
        const QStringView registeredBase = QStringView(strRegistered).left(BaseNameLength(strRegistered, nNumber));
        if (base.isEmpty())
        {
            // Numbered forms of the empty name are "_1", "_2", ...: names without a suffix of their own.
            if (strRegistered.isEmpty())
            {
                vecUsed[0] = true;
                bWantedUsed = true;
            }
            else if (nNumber == 0)
            {
                if (const int nTaken = UnderscoreNumber(registeredBase, nCount))
                {
                    vecUsed[static_cast<size_t>(nTaken)] = true;
                }
            }
            continue;
        }
        if (EqualsCaseInsensitive(registeredBase, base))
        {
            bWantedUsed = bWantedUsed || nNumber == nWanted;
            if (nNumber >= 0 && nNumber <= nCount)
            {
                vecUsed[static_cast<size_t>(nNumber)] = true;
            }
        }
        else if (bBareIsOther && nNumber == nBareNumber && EqualsCaseInsensitive(registeredBase, bareBase))
        {
            vecUsed[0] = true;
        }
    }

    int nResult = nWanted;
    const bool bWantedFree = nWanted >= 0 && nWanted <= nCount ? !vecUsed[static_cast<size_t>(nWanted)] : !bWantedUsed;
    if (!bWantedFree)
    {
        nResult = 0;
        while (vecUsed[static_cast<size_t>(nResult)])
        {
            ++nResult;
        }
    }
    if (nResult == 0)
    {
        return base.toString();
    }
    // Concatenated, not formatted: a "%1" inside the base must stand unchanged.
    QString strResult = base.toString();
    strResult += QLatin1Char('_');
    strResult += QString::number(nResult);
    return strResult;
}
} // namespace ml
