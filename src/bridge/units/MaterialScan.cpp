#include "bridge/units/MaterialScan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtAlgorithms>

namespace ml
{
namespace
{
bool LocalEncodingIsUtf8()
{
    static const bool bUtf8 = [] {
        const char szSample[] = "\xe6\x9c\xa8\xf0\x9f\x98\x80\xc3\xa9";
        return QString::fromLocal8Bit(szSample) == QString::fromUtf8(szSample);
    }();
    return bUtf8;
}

// Reads one material text and says "certain" only for JSON that the parser surely reads the same
// way: anything unusual (escapes by code, numbers that may overflow, deep nesting, control
// characters, odd UTF-8, repeated "id" or "name") leaves the decision to the parser.
class CMaterialScanner
{
public:
    CMaterialScanner(const char* pData, std::size_t nSize)
        : m_p(reinterpret_cast<const unsigned char*>(pData))
        , m_pEnd(m_p + nSize)
    {
    }

    bool Scan(CNamePairs& vecPairs)
    {
        SkipBlanks();
        if (m_p == m_pEnd)
        {
            return false;
        }
        if (*m_p == '{')
        {
            QString strId, strName;
            if (!TopObject(strId, strName))
            {
                return false;
            }
            vecPairs.emplace_back(std::move(strId), std::move(strName));
        }
        else if (!Value(1))
        {
            return false;
        }
        SkipBlanks();
        return m_p == m_pEnd;
    }

    // One object and nothing else: its "id" and "name", and whether each is a string.
    bool ScanObject(CMaterialMembers& members)
    {
        SkipBlanks();
        if (m_p == m_pEnd || *m_p != '{' || !TopObject(members.strId, members.strName))
        {
            return false;
        }
        members.bIdIsString = m_bIdString;
        members.bNameIsString = m_bNameString;
        SkipBlanks();
        return m_p == m_pEnd;
    }

private:
    static constexpr int kMaxDepth = 32;

    void SkipBlanks()
    {
        while (m_p != m_pEnd && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
        {
            ++m_p;
        }
    }

    // The colon after a member's key, with the blanks around it.
    bool SkipColon()
    {
        SkipBlanks();
        if (m_p == m_pEnd || *m_p != ':')
        {
            return false;
        }
        ++m_p;
        SkipBlanks();
        return true;
    }

    // The top-level object: its "id" and "name" as text, empty when missing or no string.
    bool TopObject(QString& strId, QString& strName)
    {
        ++m_p;
        bool bSeenId = false;
        bool bSeenName = false;
        SkipBlanks();
        if (m_p != m_pEnd && *m_p == '}')
        {
            ++m_p;
            return true;
        }
        for (;;)
        {
            SkipBlanks();
            const unsigned char* pKey = m_p;
            bool bEscaped = false;
            if (!String(nullptr, &bEscaped))
            {
                return false;
            }
            const std::size_t nKey = static_cast<std::size_t>(m_p - pKey);
            const bool bId = nKey == 4 && std::memcmp(pKey, "\"id\"", 4) == 0;
            const bool bName = nKey == 6 && std::memcmp(pKey, "\"name\"", 6) == 0;
            // An escaped key might spell one of the two.
            if (bEscaped || (bId && bSeenId) || (bName && bSeenName))
            {
                return false;
            }
            if (!SkipColon())
            {
                return false;
            }
            if (bId || bName)
            {
                QString& strValue = bId ? strId : strName;
                (bId ? bSeenId : bSeenName) = true;
                if (m_p != m_pEnd && *m_p == '"')
                {
                    (bId ? m_bIdString : m_bNameString) = true;
                    if (!String(&strValue, nullptr))
                    {
                        return false;
                    }
                }
                else if (!Value(2))
                {
                    return false;
                }
            }
            else if (!Value(2))
            {
                return false;
            }
            SkipBlanks();
            if (m_p == m_pEnd)
            {
                return false;
            }
            if (*m_p == '}')
            {
                ++m_p;
                return true;
            }
            if (*m_p != ',')
            {
                return false;
            }
            ++m_p;
        }
    }

    bool Value(int nDepth)
    {
        if (m_p == m_pEnd || nDepth > kMaxDepth)
        {
            return false;
        }
        switch (*m_p)
        {
        case '"':
            return String(nullptr, nullptr);
        case '{':
            return Container(nDepth, '}', true);
        case '[':
            return Container(nDepth, ']', false);
        case 't':
            return Literal("true", 4);
        case 'f':
            return Literal("false", 5);
        case 'n':
            return Literal("null", 4);
        default:
            return Number();
        }
    }

    bool Container(int nDepth, unsigned char cClose, bool bObject)
    {
        ++m_p;
        SkipBlanks();
        if (m_p != m_pEnd && *m_p == cClose)
        {
            ++m_p;
            return true;
        }
        for (;;)
        {
            SkipBlanks();
            if (bObject)
            {
                if (!String(nullptr, nullptr) || !SkipColon())
                {
                    return false;
                }
            }
            if (!Value(nDepth + 1))
            {
                return false;
            }
            SkipBlanks();
            if (m_p == m_pEnd)
            {
                return false;
            }
            if (*m_p == cClose)
            {
                ++m_p;
                return true;
            }
            if (*m_p != ',')
            {
                return false;
            }
            ++m_p;
        }
    }

    bool Literal(const char* pszWord, std::size_t nLength)
    {
        if (static_cast<std::size_t>(m_pEnd - m_p) < nLength || std::memcmp(m_p, pszWord, nLength) != 0)
        {
            return false;
        }
        m_p += nLength;
        return true;
    }

    static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

    // Plain JSON numbers short enough that they can neither overflow nor lose their meaning.
    bool Number()
    {
        const unsigned char* const pStart = m_p;
        if (m_p != m_pEnd && *m_p == '-')
        {
            ++m_p;
        }
        if (m_p == m_pEnd || !IsDigit(*m_p))
        {
            return false;
        }
        if (*m_p == '0')
        {
            ++m_p;
        }
        else
        {
            while (m_p != m_pEnd && IsDigit(*m_p))
            {
                ++m_p;
            }
        }
        if (m_p != m_pEnd && *m_p == '.')
        {
            ++m_p;
            if (m_p == m_pEnd || !IsDigit(*m_p))
            {
                return false;
            }
            while (m_p != m_pEnd && IsDigit(*m_p))
            {
                ++m_p;
            }
        }
        if (m_p != m_pEnd && (*m_p == 'e' || *m_p == 'E'))
        {
            ++m_p;
            if (m_p != m_pEnd && (*m_p == '+' || *m_p == '-'))
            {
                ++m_p;
            }
            const unsigned char* const pDigits = m_p;
            while (m_p != m_pEnd && IsDigit(*m_p))
            {
                ++m_p;
            }
            if (m_p == pDigits || m_p - pDigits > 2)
            {
                return false;
            }
        }
        return m_p - pStart <= 20;
    }

    // A string with the plain escapes only, its UTF-8 well formed and free of noncharacters.
    // Decoded into pValue when given; pEscaped tells whether it held any escape.
    bool String(QString* pValue, bool* pEscaped)
    {
        if (m_p == m_pEnd || *m_p != '"')
        {
            return false;
        }
        ++m_p;
        const unsigned char* const pStart = m_p;
        bool bEscaped = false;
        for (;;)
        {
            SkipPlainBytes();
            if (m_p == m_pEnd)
            {
                return false;
            }
            const unsigned char c = *m_p;
            if (c == '"')
            {
                break;
            }
            if (c < 0x20)
            {
                return false;
            }
            if (c == '\\')
            {
                if (m_pEnd - m_p < 2 || std::strchr("\"\\/bfnrt", m_p[1]) == nullptr || m_p[1] == 0)
                {
                    return false;
                }
                bEscaped = true;
                m_p += 2;
                continue;
            }
            if (c < 0x80)
            {
                ++m_p;
                continue;
            }
            if (!Utf8Sequence())
            {
                return false;
            }
        }
        const unsigned char* const pStop = m_p;
        ++m_p;
        if (pEscaped != nullptr)
        {
            *pEscaped = bEscaped;
        }
        if (pValue != nullptr)
        {
            *pValue = Decode(pStart, pStop, bEscaped);
        }
        return true;
    }

    // Moves over string bytes that need no look of their own (printable ASCII other than the
    // quote and the backslash) many at a time, up to the first that does.
    void SkipPlainBytes()
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        // Signed, bytes of 0x80 and more are below zero: one comparison finds them and controls.
        const __m128i space = _mm_set1_epi8(0x20);
        while (m_pEnd - m_p >= 16)
        {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_p));
            const __m128i special =
                _mm_or_si128(_mm_cmplt_epi8(bytes, space),
                             _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
            const unsigned nMask = static_cast<unsigned>(_mm_movemask_epi8(special));
            if (nMask != 0)
            {
                m_p += qCountTrailingZeroBits(nMask);
                return;
            }
            m_p += 16;
        }
#endif
        constexpr std::uint64_t kOnes = 0x0101010101010101;
        constexpr std::uint64_t kHigh = 0x8080808080808080;
        while (m_pEnd - m_p >= 8)
        {
            std::uint64_t nWord;
            std::memcpy(&nWord, m_p, sizeof(nWord));
            const std::uint64_t nQuote = nWord ^ (kOnes * '"');
            const std::uint64_t nBackslash = nWord ^ (kOnes * '\\');
            // A byte below 0x20, a quote, a backslash, or one with the high bit set; exact for the
            // lowest such byte (the bytes are in memory order, lowest first, where the machine is
            // little-endian; elsewhere only whether there is one is used).
            const std::uint64_t nSpecial = (((nWord - kOnes * 0x20) & ~nWord) | ((nQuote - kOnes) & ~nQuote) |
                                            ((nBackslash - kOnes) & ~nBackslash) | nWord) &
                                           kHigh;
            if (nSpecial != 0)
            {
                if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
                {
                    m_p += qCountTrailingZeroBits(nSpecial) / 8;
                }
                return;
            }
            m_p += 8;
        }
    }

    bool Utf8Sequence()
    {
        const std::size_t nLength = KeptUtf8SequenceLength(m_p, m_pEnd);
        m_p += nLength;
        return nLength != 0;
    }

    static QString Decode(const unsigned char* pStart, const unsigned char* pStop, bool bEscaped)
    {
        const char* const pText = reinterpret_cast<const char*>(pStart);
        if (!bEscaped)
        {
            return QString::fromUtf8(pText, static_cast<int>(pStop - pStart));
        }
        QByteArray bytes;
        bytes.reserve(static_cast<int>(pStop - pStart));
        for (const unsigned char* p = pStart; p != pStop; ++p)
        {
            if (*p != '\\')
            {
                bytes += static_cast<char>(*p);
                continue;
            }
            ++p;
            switch (*p)
            {
            case 'b':
                bytes += '\b';
                break;
            case 'f':
                bytes += '\f';
                break;
            case 'n':
                bytes += '\n';
                break;
            case 'r':
                bytes += '\r';
                break;
            case 't':
                bytes += '\t';
                break;
            default:
                bytes += static_cast<char>(*p);
                break;
            }
        }
        return QString::fromUtf8(bytes);
    }

    const unsigned char* m_p;
    const unsigned char* const m_pEnd;
    bool m_bIdString = false;
    bool m_bNameString = false;
};

void AppendPairs(const QJsonArray& instances, CNamePairs& vecPairs)
{
    for (const QJsonValue& value : instances)
    {
        if (value.isObject())
        {
            const QJsonObject material = value.toObject();
            vecPairs.emplace_back(material.value(QStringLiteral("id")).toString(),
                                  material.value(QStringLiteral("name")).toString());
        }
    }
}
} // namespace

// Length of the well-formed UTF-8 sequence at p (lead byte 0x80 or more), 0 for anything that
// decoding would replace or that is a noncharacter.
std::size_t KeptUtf8SequenceLength(const unsigned char* p, const unsigned char* pEnd)
{
    const unsigned char c = *p;
    std::size_t nMore = 0;
    char32_t nCode = 0;
    if (c >= 0xc2 && c <= 0xdf)
    {
        nMore = 1;
        nCode = c & 0x1f;
    }
    else if (c >= 0xe0 && c <= 0xef)
    {
        nMore = 2;
        nCode = c & 0x0f;
    }
    else if (c >= 0xf0 && c <= 0xf4)
    {
        nMore = 3;
        nCode = c & 0x07;
    }
    else
    {
        return 0;
    }
    if (static_cast<std::size_t>(pEnd - p) <= nMore)
    {
        return 0;
    }
    for (std::size_t i = 1; i <= nMore; ++i)
    {
        if ((p[i] & 0xc0) != 0x80)
        {
            return 0;
        }
        nCode = (nCode << 6) | (p[i] & 0x3f);
    }
    static const char32_t aMin[] = {0, 0x80, 0x800, 0x10000};
    if (nCode < aMin[nMore] || nCode > 0x10ffff || (nCode >= 0xd800 && nCode <= 0xdfff) ||
        (nCode >= 0xfdd0 && nCode <= 0xfdef) || (nCode & 0xfffe) == 0xfffe)
    {
        return 0;
    }
    return nMore + 1;
}

bool NamesOfMaterialText(const char* pData, std::size_t nSize, CNamePairs& vecPairs)
{
    // A zero byte ends the whole library text there; other encodings than UTF-8 are decoded first.
    if (!LocalEncodingIsUtf8() || std::memchr(pData, 0, nSize) != nullptr)
    {
        return false;
    }
    CNamePairs vecScanned;
    if (CMaterialScanner(pData, nSize).Scan(vecScanned))
    {
        vecPairs.insert(vecPairs.end(), vecScanned.begin(), vecScanned.end());
        return true;
    }
    // Parsed alone inside one array, followed by a value of ours: valid only when the text is a
    // run of whole values, since a bracket of the text that closed the array early would leave
    // ours outside. A text that is no such run alone may still belong to a valid library text
    // (split across materials), and one nested near the parser's limit may not: only the whole
    // text can tell.
    if (std::count_if(pData, pData + nSize, [](char c) { return c == '[' || c == '{'; }) > 500)
    {
        return false;
    }
    QByteArray wrapped = "[";
    wrapped += QString::fromUtf8(pData, static_cast<int>(nSize)).toUtf8();
    wrapped += ",0]";
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
    {
        return false;
    }
    QJsonArray values = document.array();
    values.removeLast();
    AppendPairs(values, vecPairs);
    return true;
}

bool ScanMaterialMembers(const char* pData, std::size_t nSize, CMaterialMembers& members)
{
    // A zero byte fails the scan wherever it stands (in a string as a control character, between
    // values as no blank), so it needs no pass of its own.
    return CMaterialScanner(pData, nSize).ScanObject(members);
}

CNamePairs NamesOfProjectText(const QString& strText)
{
    CNamePairs vecPairs;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(strText.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
    {
        AppendPairs(document.object().value(QStringLiteral("instances")).toArray(), vecPairs);
    }
    return vecPairs;
}
} // namespace ml
