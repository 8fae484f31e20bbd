#include "NameRules.h"

#include <limits>
#include <vector>

namespace ml
{
namespace
{
bool IsAsciiDigit(QChar ch)
{
    return ch.unicode() >= u'0' && ch.unicode() <= u'9';
}

// Printable ASCII other than the space: no white space and nothing that folds or converts specially.
bool IsPlain(QChar ch)
{
    return ch.unicode() > 0x20 && ch.unicode() < 0x7f;
}

char16_t AsciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

bool EqualsCaseInsensitive(QStringView a, QStringView b)
{
    // Qt's case folding keeps the length, so a length mismatch settles it without folding.
    if (a.size() != b.size())
    {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i)
    {
        const char16_t ca = a.at(i).unicode();
        const char16_t cb = b.at(i).unicode();
        if (ca >= 0x80 || cb >= 0x80)
        {
            // Some non-ASCII letters fold to ASCII ones (the Kelvin sign to k): Qt decides.
            return a.mid(i).compare(b.mid(i), Qt::CaseInsensitive) == 0;
        }
        if (AsciiLower(ca) != AsciiLower(cb))
        {
            return false;
        }
    }
    return true;
}

// Whether a name's base can be nLength long: the whole name, or the text before a "_" followed by at
// least one character. Rules out most names without splitting them.
bool MayHaveBaseLength(const QString& strName, qsizetype nLength)
{
    return strName.size() == nLength ||
           (strName.size() > nLength + 1 && strName.at(static_cast<int>(nLength)) == QLatin1Char('_'));
}

} // namespace

// Base "_<R>" with R in 1..nMax written without padding: the key of the name "_<R>".
int UnderscoreNumber(QStringView base, int nMax)
{
    if (base.size() < 2 || base.size() > 11 || base.front() != QLatin1Char('_') ||
        base.at(1) == QLatin1Char('0'))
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

bool ParseSuffixNumber(QStringView text, int& nNumber)
{
    // Plain ASCII without blanks is read here; anything else (surrounding white space, the
    // Unicode minus sign) goes to Qt, so the result is always that of QString::toInt.
    bool bPlain = !text.isEmpty();
    for (const QChar ch : text)
    {
        if (!IsPlain(ch))
        {
            bPlain = false;
            break;
        }
    }
    if (!bPlain)
    {
        // Qt 5 reads the Unicode minus sign as '-', Qt 6 refuses it; stored names must split
        // the same under both, so it is read as Qt 5 reads it.
        QString strText = text.toString();
        strText.replace(QChar(0x2212), QLatin1Char('-'));
        bool bOk = false;
        const int nValue = strText.toInt(&bOk, 10);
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
    const qint64 nLimit =
        bNegative ? qint64(std::numeric_limits<int>::max()) + 1 : std::numeric_limits<int>::max();
    qint64 nValue = 0;
    for (; i < text.size(); ++i)
    {
        if (!IsAsciiDigit(text.at(i)))
        {
            return false;
        }
        nValue = nValue * 10 + (text.at(i).unicode() - u'0');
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
    const qsizetype nSize = strName.size();
    // Every name is split on every check, so read the common forms from the end without a search:
    // trailing digits, an optional sign, then "_" or a plain character that rules out a number.
    qsizetype nDigits = nSize;
    while (nDigits > 0 && IsAsciiDigit(strName.at(nDigits - 1)))
    {
        --nDigits;
    }
    qsizetype nSign = nDigits;
    if (nSign > 0 && (strName.at(nSign - 1) == QLatin1Char('+') || strName.at(nSign - 1) == QLatin1Char('-')))
    {
        --nSign;
    }
    if (nSign == 0)
    {
        return static_cast<int>(nSize);
    }
    const QChar chBefore = strName.at(nSign - 1);
    if (chBefore != QLatin1Char('_') && IsPlain(chBefore))
    {
        return static_cast<int>(nSize);
    }
    qsizetype nPos = nSign - 1;
    if (chBefore != QLatin1Char('_'))
    {
        // White space or other characters that Qt's conversion may still read.
        nPos = strName.lastIndexOf(QLatin1Char('_'));
    }
    int nValue = 0;
    if (nPos <= 0 || !ParseSuffixNumber(strName.mid(nPos + 1), nValue))
    {
        return static_cast<int>(nSize);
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
        if (base.isEmpty())
        {
            int nNumber = 0;
            const QStringView registeredBase =
                QStringView(strRegistered).left(BaseNameLength(strRegistered, nNumber));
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
        // Cheap tests of length and leading text first; only a name that passes them is split.
        const bool bMayBeBase = MayHaveBaseLength(strRegistered, base.size()) &&
                                EqualsCaseInsensitive(QStringView(strRegistered).left(base.size()), base);
        const bool bMayBeBare =
            bBareIsOther && MayHaveBaseLength(strRegistered, bareBase.size()) &&
            EqualsCaseInsensitive(QStringView(strRegistered).left(bareBase.size()), bareBase);
        if (!bMayBeBase && !bMayBeBare)
        {
            continue;
        }
        int nNumber = 0;
        const int nBaseLength = BaseNameLength(strRegistered, nNumber);
        if (bMayBeBase && nBaseLength == base.size())
        {
            bWantedUsed = bWantedUsed || nNumber == nWanted;
            if (nNumber >= 0 && nNumber <= nCount)
            {
                vecUsed[static_cast<size_t>(nNumber)] = true;
            }
        }
        else if (bMayBeBare && nBaseLength == bareBase.size() && nNumber == nBareNumber)
        {
            vecUsed[0] = true;
        }
    }

    int nResult = nWanted;
    const bool bWantedFree =
        nWanted >= 0 && nWanted <= nCount ? !vecUsed[static_cast<size_t>(nWanted)] : !bWantedUsed;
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
