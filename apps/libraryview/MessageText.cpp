#include "MessageText.h"

#include <cstring>

#include <QJsonDocument>
#include <QJsonValue>
#include <QVector>

namespace ml::view
{
namespace
{
// The fast way follows only the plain shape of a message; anything else (an escaped key, a key
// taken twice, an escape it does not know) goes the whole-text way, so the JSON parser alone
// decides what is valid.
struct CTakenSpan
{
    int nBegin = 0; // the value's opening quote
    int nEnd = 0;   // past its closing quote
    QString strKey;
};

bool IsSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

int SkipSpace(const QByteArray& bytes, int n)
{
    while (n < bytes.size() && IsSpace(bytes.at(n)))
    {
        ++n;
    }
    return n;
}

int HexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
    {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f')
    {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F')
    {
        return ch - 'A' + 10;
    }
    return -1;
}

// The four hex digits at n, or -1.
int ReadHex4(const char* p, int n, int nSize)
{
    if (n + 4 > nSize)
    {
        return -1;
    }
    int nValue = 0;
    for (int i = 0; i < 4; ++i)
    {
        const int nDigit = HexValue(p[n + i]);
        if (nDigit < 0)
        {
            return -1;
        }
        nValue = nValue * 16 + nDigit;
    }
    return nValue;
}

// Writes the character at pOut and moves past it.
void WriteUtf8(char*& pOut, uint nCode)
{
    if (nCode < 0x80)
    {
        *pOut++ = char(nCode);
    }
    else if (nCode < 0x800)
    {
        *pOut++ = char(0xc0 | (nCode >> 6));
        *pOut++ = char(0x80 | (nCode & 0x3f));
    }
    else if (nCode < 0x10000)
    {
        *pOut++ = char(0xe0 | (nCode >> 12));
        *pOut++ = char(0x80 | ((nCode >> 6) & 0x3f));
        *pOut++ = char(0x80 | (nCode & 0x3f));
    }
    else
    {
        *pOut++ = char(0xf0 | (nCode >> 18));
        *pOut++ = char(0x80 | ((nCode >> 12) & 0x3f));
        *pOut++ = char(0x80 | ((nCode >> 6) & 0x3f));
        *pOut++ = char(0x80 | (nCode & 0x3f));
    }
}

// Past the string whose opening quote is at n, or -1 (no end, or a control character in it).
int StringEnd(const QByteArray& bytes, int n)
{
    const char* p = bytes.constData();
    for (++n; n < bytes.size(); ++n)
    {
        const auto ch = static_cast<unsigned char>(p[n]);
        if (ch < 0x20)
        {
            return -1;
        }
        if (ch == '\\')
        {
            ++n;
        }
        else if (ch == '"')
        {
            return n + 1;
        }
    }
    return -1;
}

// The string of [nBegin, nEnd) (its quotes included) unescaped into UTF-8; false for an escape
// that JSON does not have or a lone surrogate.
bool Unescape(const QByteArray& bytes, int nBegin, int nEnd, QByteArray& bytesOut)
{
    const char* p = bytes.constData();
    // No escape is shorter than what it stands for: the text fits in the escaped one's room.
    bytesOut.resize(nEnd - nBegin - 2);
    char* const pOutBegin = bytesOut.data();
    char* pOut = pOutBegin;
    int n = nBegin + 1;
    const int nLast = nEnd - 1; // the closing quote
    while (n < nLast)
    {
        const auto* pSlash = static_cast<const char*>(std::memchr(p + n, '\\', size_t(nLast - n)));
        const int nRun = pSlash ? int(pSlash - p) : nLast;
        std::memcpy(pOut, p + n, size_t(nRun - n));
        pOut += nRun - n;
        n = nRun;
        if (n >= nLast)
        {
            break;
        }
        const char chEscape = p[n + 1];
        n += 2;
        switch (chEscape)
        {
        case '"':
        case '\\':
        case '/':
            *pOut++ = chEscape;
            break;
        case 'b':
            *pOut++ = '\b';
            break;
        case 'f':
            *pOut++ = '\f';
            break;
        case 'n':
            *pOut++ = '\n';
            break;
        case 'r':
            *pOut++ = '\r';
            break;
        case 't':
            *pOut++ = '\t';
            break;
        case 'u': {
            int nCode = ReadHex4(p, n, nLast);
            if (nCode < 0 || (nCode >= 0xdc00 && nCode < 0xe000))
            {
                return false;
            }
            n += 4;
            if (nCode >= 0xd800 && nCode < 0xdc00)
            {
                const int nLow =
                    n + 6 <= nLast && p[n] == '\\' && p[n + 1] == 'u' ? ReadHex4(p, n + 2, nLast) : -1;
                if (nLow < 0xdc00 || nLow >= 0xe000)
                {
                    return false;
                }
                nCode = 0x10000 + ((nCode - 0xd800) << 10) + (nLow - 0xdc00);
                n += 6;
            }
            WriteUtf8(pOut, uint(nCode));
            break;
        }
        default:
            return false;
        }
    }
    bytesOut.resize(int(pOut - pOutBegin));
    bytesOut.squeeze();
    return true;
}

// Where the taken members' string values lie; false when the text is not the plain shape.
bool FindTaken(const QByteArray& bytes, std::initializer_list<QLatin1String> listTaken,
               QVector<CTakenSpan>& vecSpans)
{
    int n = SkipSpace(bytes, 0);
    if (n >= bytes.size() || bytes.at(n) != '{')
    {
        return false;
    }
    // Only the members' starts are followed here; the parser reads the rest.
    int nDepth = 0;
    bool bKey = true; // at depth 1, the next string is a key
    QString strKey;
    for (; n < bytes.size(); ++n)
    {
        const char ch = bytes.at(n);
        if (ch == '"')
        {
            const int nEnd = StringEnd(bytes, n);
            if (nEnd < 0)
            {
                return false;
            }
            if (nDepth == 1 && bKey)
            {
                const QByteArray key = bytes.mid(n + 1, nEnd - n - 2);
                if (key.contains('\\'))
                {
                    return false;
                }
                strKey = QString::fromUtf8(key);
                bKey = false;
            }
            else if (nDepth == 1 && !strKey.isEmpty())
            {
                for (const QLatin1String& taken : listTaken)
                {
                    if (strKey == taken)
                    {
                        for (const CTakenSpan& span : qAsConst(vecSpans))
                        {
                            if (span.strKey == strKey)
                            {
                                return false;
                            }
                        }
                        vecSpans.push_back(CTakenSpan{n, nEnd, strKey});
                    }
                }
                strKey.clear();
            }
            n = nEnd - 1;
            continue;
        }
        if (ch == '{' || ch == '[')
        {
            ++nDepth;
            strKey.clear();
        }
        else if (ch == '}' || ch == ']')
        {
            if (--nDepth < 0)
            {
                return false;
            }
        }
        else if (ch == ',' && nDepth == 1)
        {
            bKey = true;
            strKey.clear();
        }
        else if (!IsSpace(ch) && ch != ':' && nDepth == 1)
        {
            strKey.clear();
        }
    }
    return nDepth == 0;
}

bool ReadWhole(const QByteArray& bytes, std::initializer_list<QLatin1String> listTaken,
               QJsonObject& jsonObject, QHash<QString, QByteArray>& hashTaken)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
    {
        return false;
    }
    jsonObject = document.object();
    for (const QLatin1String& taken : listTaken)
    {
        const QJsonValue value = jsonObject.value(taken);
        if (value.isString())
        {
            hashTaken.insert(taken, value.toString().toUtf8());
            jsonObject.remove(taken);
        }
    }
    return true;
}
} // namespace

bool UnescapeJsonString(const QByteArray& bytesString, QByteArray& bytesOut)
{
    return bytesString.size() >= 2 && Unescape(bytesString, 0, bytesString.size(), bytesOut);
}

bool ReadObjectTakingTexts(const QByteArray& bytes, std::initializer_list<QLatin1String> listTaken,
                           QJsonObject& jsonObject, QHash<QString, QByteArray>& hashTaken)
{
    jsonObject = QJsonObject();
    hashTaken.clear();
    QVector<CTakenSpan> vecSpans;
    if (!FindTaken(bytes, listTaken, vecSpans))
    {
        return ReadWhole(bytes, listTaken, jsonObject, hashTaken);
    }
    // The rest of the text, each taken value an empty string, read by the parser.
    QByteArray bytesRest;
    int nFrom = 0;
    for (const CTakenSpan& span : qAsConst(vecSpans))
    {
        bytesRest.append(bytes.constData() + nFrom, span.nBegin - nFrom);
        bytesRest.append("\"\"");
        nFrom = span.nEnd;
    }
    bytesRest.append(bytes.constData() + nFrom, bytes.size() - nFrom);
    const QJsonDocument document = QJsonDocument::fromJson(bytesRest);
    if (!document.isObject())
    {
        return ReadWhole(bytes, listTaken, jsonObject, hashTaken);
    }
    for (const CTakenSpan& span : qAsConst(vecSpans))
    {
        QByteArray bytesText;
        if (!Unescape(bytes, span.nBegin, span.nEnd, bytesText))
        {
            hashTaken.clear();
            return ReadWhole(bytes, listTaken, jsonObject, hashTaken);
        }
        hashTaken.insert(span.strKey, bytesText);
    }
    jsonObject = document.object();
    for (const CTakenSpan& span : qAsConst(vecSpans))
    {
        jsonObject.remove(span.strKey);
    }
    return true;
}
} // namespace ml::view
