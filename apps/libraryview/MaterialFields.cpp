/*
 * Gathers a material's id, name, category, texture file and look, from a parsed object or directly
 * from its JSON bytes. The text route is a one-pass recursive descent: ReadMaterial walks the
 * top-level members, Key says which one comes next, and String, Number, ColorValue, TextureObject
 * or Value consumes what belongs to it. They share one cursor that only moves forward, so a false
 * from one of them ends the whole attempt. Both routes end in the same colour functions and have
 * to give equal fields for the same material.
 */
#include "MaterialFields.h"

#include "MessageText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <QByteArray>

namespace ml::view
{
// A missing member or one of another type gives an empty string, as toString() falls back to that.
// A change to the members read here has to be made in CReader::ReadMaterial as well.
CMaterialFields MaterialFieldsOf(const QJsonObject& jsonMaterial)
{
    CMaterialFields fields;
    fields.strId = jsonMaterial.value(QLatin1String("id")).toString();
    fields.strName = jsonMaterial.value(QLatin1String("name")).toString();
    fields.strCategory = jsonMaterial.value(QLatin1String("category")).toString();
    fields.strTextureFile = DiffuseTextureFile(jsonMaterial);
    fields.look = ReadMaterialLook(jsonMaterial);
    return fields;
}

namespace
{
// Anything this reader is not sure of makes it give up (the parser then reads the text), so it
// only has to know the plain forms well, never where the parser draws its lines.
constexpr int kMaxDepth = 32;
// Counted in characters, with sign, point and exponent: "-12.5e3" has 7.
constexpr int kMaxNumberLength = 40;
// Integers of more digits may round differently than the parser's own integer form.
constexpr int kMaxIntegerDigits = 15;

// The members read; each may come once.
enum EMember : unsigned
{
    // One bit for each member, so that ReadMaterial can note those it has met in a single
    // unsigned. Other is 0 and sets no bit, so members that are not read may repeat.
    Id = 1u << 0,
    Name = 1u << 1,
    Category = 1u << 2,
    BaseColor = 1u << 3,
    Color = 1u << 4,
    DiffuseColor = 1u << 5,
    Roughness = 1u << 6,
    DiffuseTexture = 1u << 7,
    Other = 0,
};

// A colour member's value as ReadMaterialLook weighs it.
struct CColorValue
{
    // Set for a value of whatever type, even null. With bNumbers and bText both false it counts as
    // no colour, and the next member is tried.
    bool bPresent = false;
    bool bNumbers = false; // an array of numbers only
    int nCount = 0;        // its size (numbers kept up to 4)
    double adValues[4] = {};
    bool bText = false;
    QString strText;
};

// A cursor over text it does not own: the bytes need no closing zero but must outlive the reader.
// After a false the cursor may stand in the middle of a token, so a reader serves one attempt.
class CReader
{
public:
    CReader(const char* p, int nLength)
        : m_pStart(p)
        , m_p(p)
        , m_pEnd(p + nLength)
    {
    }

    bool ReadMaterial(CMaterialFields& fields);

private:
    void SkipSpace()
    {
        while (m_p < m_pEnd && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
        {
            ++m_p;
        }
    }
    // On false the space is consumed but the next token is untouched, so another Take, At or read
    // can follow.
    bool Take(char ch)
    {
        SkipSpace();
        if (m_p < m_pEnd && *m_p == ch)
        {
            ++m_p;
            return true;
        }
        return false;
    }
    // Looks without consuming. On true m_p stands right at ch, which is why ColorValue and
    // TextureObject can step over a bracket with a plain ++m_p.
    bool At(char ch)
    {
        SkipSpace();
        return m_p < m_pEnd && *m_p == ch;
    }
    bool String(QString* pText);
    bool Key(EMember& eMember, bool bTexture);
    bool Number(double* pValue);
    bool Value(int nDepth);
    bool ColorValue(CColorValue& color);
    bool TextureObject(CMaterialFields& fields);

    // Needed to turn a pointer into the offset nTextureAt.
    const char* m_pStart;
    const char* m_p;
    const char* m_pEnd;
};

// Gives the number of bytes that follow the lead byte, or -1. The caller has made sure that p[0]
// lies in the text; cont tests pEnd before it looks at a further byte. C3 A9 gives 1; E2 82 AC
// makes nCode 0x20AC and gives 2.
int Utf8Continuations(const unsigned char* p, const unsigned char* pEnd)
{
    // Two and three bytes, strictly formed (no overlong form, no surrogate, no noncharacter);
    // anything else is the parser's to judge.
    const auto cont = [&](int n) { return p + n < pEnd && (p[n] & 0xc0) == 0x80; };
    // 0xC0 and 0xC1 could only begin overlong forms, so the range starts at 0xC2.
    if (p[0] >= 0xc2 && p[0] <= 0xdf)
    {
        return cont(1) ? 1 : -1;
    }
    if (p[0] >= 0xe0 && p[0] <= 0xef && cont(1) && cont(2))
    {
        const unsigned nCode = ((p[0] & 0x0fu) << 12) | ((p[1] & 0x3fu) << 6) | (p[2] & 0x3fu);
        // A byte order mark too: decoders may drop it.
        if (nCode < 0x800 || (nCode >= 0xd800 && nCode < 0xe000) || (nCode >= 0xfdd0 && nCode <= 0xfdef) ||
            nCode == 0xfeff || nCode >= 0xfffe)
        {
            return -1;
        }
        return 2;
    }
    return -1;
}

// A string at m_p; its text into pText when given.
bool CReader::String(QString* pText)
{
    SkipSpace();
    if (m_p >= m_pEnd || *m_p != '"')
    {
        return false;
    }
    const char* pBegin = ++m_p;
    bool bEscaped = false;
    while (m_p < m_pEnd)
    {
        const auto ch = static_cast<unsigned char>(*m_p);
        if (ch == '"')
        {
            break;
        }
        if (ch == '\\')
        {
            // strchr also finds the zero that ends its own list, so a zero byte after the
            // backslash needs a test of its own.
            if (m_p + 1 >= m_pEnd || std::strchr("\"\\/bfnrt", m_p[1]) == nullptr || m_p[1] == '\0')
            {
                return false;
            }
            bEscaped = true;
            // Both bytes go at once, so an escaped quote does not end the string and the second of
            // two backslashes does not start another escape.
            m_p += 2;
        }
        else if (ch < 0x20 || ch == 0x7f)
        {
            return false;
        }
        else if (ch < 0x80)
        {
            ++m_p;
        }
        else
        {
            const int nMore = Utf8Continuations(reinterpret_cast<const unsigned char*>(m_p),
                                                reinterpret_cast<const unsigned char*>(m_pEnd));
            if (nMore < 0)
            {
                return false;
            }
            m_p += 1 + nMore;
        }
    }
    if (m_p >= m_pEnd)
    {
        return false;
    }
    const char* pStringEnd = m_p++;
    if (pText)
    {
        if (!bEscaped)
        {
            *pText = QString::fromUtf8(pBegin, int(pStringEnd - pBegin));
            return true;
        }
        // The view takes in both quotes, hence the start one byte earlier and the length two
        // longer: a\/b has 4 bytes, its view 6. fromRawData copies nothing, so the view depends on
        // the material's text staying in place.
        QByteArray bytes;
        if (!UnescapeJsonString(QByteArray::fromRawData(pBegin - 1, int(pStringEnd - pBegin) + 2), bytes))
        {
            return false;
        }
        *pText = QString::fromUtf8(bytes);
    }
    return true;
}

// A member's key and its colon; which member it is (bTexture: inside "diffuse_texture", where
// only "texture_file" is read, told as Id).
bool CReader::Key(EMember& eMember, bool bTexture)
{
    SkipSpace();
    if (m_p >= m_pEnd || *m_p != '"')
    {
        return false;
    }
    const char* pBegin = m_p + 1;
    const char* pQuote = static_cast<const char*>(std::memchr(pBegin, '"', size_t(m_pEnd - pBegin)));
    if (!pQuote)
    {
        return false;
    }
    const QByteArray key = QByteArray::fromRawData(pBegin, int(pQuote - pBegin));
    static const struct
    {
        const char* szKey;
        EMember eMember;
    } s_aMembers[] = {{"id", Id},
                      {"name", Name},
                      {"category", Category},
                      {"base_color", BaseColor},
                      {"color", Color},
                      {"diffuse_color", DiffuseColor},
                      {"roughness", Roughness},
                      {"diffuse_texture", DiffuseTexture}};
    eMember = Other;
    if (bTexture)
    {
        eMember = key == "texture_file" ? Id : Other;
    }
    else
    {
        for (const auto& member : s_aMembers)
        {
            if (key == member.szKey)
            {
                eMember = member.eMember;
                break;
            }
        }
    }
    // The whole key through the string reader: an escape in it ends the fast way there.
    if (key.contains('\\') || !String(nullptr))
    {
        return false;
    }
    return Take(':');
}

// Checks the number's form with q and moves m_p once form and length are accepted. from_chars
// alone would not do, as it takes "007" and "1.", which JSON forbids.
bool CReader::Number(double* pValue)
{
    SkipSpace();
    const char* pBegin = m_p;
    const char* q = m_p;
    const auto digits = [&]() {
        const char* pFirst = q;
        while (q < m_pEnd && *q >= '0' && *q <= '9')
        {
            ++q;
        }
        return int(q - pFirst);
    };
    if (q < m_pEnd && *q == '-')
    {
        ++q;
    }
    const char* pInteger = q;
    const int nInteger = digits();
    // At least one digit and no leading zero: "0" and "0.5" pass, "05" and "-" do not.
    if (nInteger == 0 || (nInteger > 1 && *pInteger == '0'))
    {
        return false;
    }
    bool bInteger = true;
    if (q < m_pEnd && *q == '.')
    {
        ++q;
        if (digits() == 0)
        {
            return false;
        }
        bInteger = false;
    }
    if (q < m_pEnd && (*q == 'e' || *q == 'E'))
    {
        ++q;
        if (q < m_pEnd && (*q == '+' || *q == '-'))
        {
            ++q;
        }
        if (digits() == 0)
        {
            return false;
        }
        bInteger = false;
    }
    // An integer of up to 15 digits fits 64 bits and is exact in a double, so the integer
    // conversion below needs no error check.
    if (q - pBegin > kMaxNumberLength || (bInteger && nInteger > kMaxIntegerDigits))
    {
        return false;
    }
    m_p = q;
    double dValue = 0.0;
    if (bInteger)
    {
        // As the parser keeps integers: "-0" is 0.
        std::int64_t nValue = 0;
        std::from_chars(pBegin, q, nValue);
        dValue = double(nValue);
    }
    else
    {
        // Even where the value is not kept: a number out of range is the parser's to judge.
        const auto result = std::from_chars(pBegin, q, dValue);
        // "1e999" comes back as out of range and is refused. ptr must reach q, so that the
        // conversion used the whole form checked above.
        if (result.ec != std::errc() || result.ptr != q || !std::isfinite(dValue))
        {
            return false;
        }
    }
    if (pValue)
    {
        *pValue = dValue;
    }
    return true;
}

// Checks one value and steps over it without keeping it. The depth bounds the recursion: a
// member's value starts at 1, nesting adds 1, and a value at depth 33 is refused.
bool CReader::Value(int nDepth)
{
    SkipSpace();
    if (m_p >= m_pEnd || nDepth > kMaxDepth)
    {
        return false;
    }
    const char ch = *m_p;
    if (ch == '"')
    {
        return String(nullptr);
    }
    if (ch == '{' || ch == '[')
    {
        const char chClose = ch == '{' ? '}' : ']';
        ++m_p;
        if (Take(chClose))
        {
            return true;
        }
        // One loop serves both kinds: for an array the test on ch is false and no key is read.
        // After a comma another value must come, so "[1,]" fails at the bracket.
        do
        {
            EMember eMember = Other;
            if ((ch == '{' && !Key(eMember, false)) || !Value(nDepth + 1))
            {
                return false;
            }
        } while (Take(','));
        return Take(chClose);
    }
    // What follows the word is not looked at here: of "nullx" the x is left over, and the caller
    // then finds neither comma nor closing bracket.
    for (const char* szLiteral : {"true", "false", "null"})
    {
        const size_t nSize = std::strlen(szLiteral);
        if (size_t(m_pEnd - m_p) >= nSize && std::memcmp(m_p, szLiteral, nSize) == 0)
        {
            m_p += nSize;
            return true;
        }
    }
    return Number(nullptr);
}

// Returns whether the value is well formed, not whether it is a colour: a number, an object or
// null passes and leaves both kind flags false.
bool CReader::ColorValue(CColorValue& color)
{
    color.bPresent = true;
    if (At('"'))
    {
        color.bText = true;
        return String(&color.strText);
    }
    if (!At('['))
    {
        return Value(1);
    }
    ++m_p;
    color.bNumbers = true;
    if (Take(']'))
    {
        return true;
    }
    do
    {
        SkipSpace();
        if (m_p < m_pEnd && (*m_p == '-' || (*m_p >= '0' && *m_p <= '9')))
        {
            double dValue = 0.0;
            if (!Number(&dValue))
            {
                return false;
            }
            // nCount goes on past the values kept, so five numbers reach ColorFromNumbers as 5 and
            // are refused there, while adValues is not overrun.
            if (color.nCount < 4)
            {
                color.adValues[color.nCount] = dValue;
            }
        }
        else
        {
            // One element of another type spoils the colour, but the rest of the array must still
            // be checked as JSON.
            color.bNumbers = false;
            if (!Value(2))
            {
                return false;
            }
        }
        ++color.nCount;
    } while (Take(','));
    return Take(']');
}

// A value that is no object is stepped over and leaves strTextureFile empty, matching
// DiffuseTextureFile.
bool CReader::TextureObject(CMaterialFields& fields)
{
    if (!At('{'))
    {
        return Value(1);
    }
    ++m_p;
    if (Take('}'))
    {
        return true;
    }
    bool bSeen = false;
    do
    {
        EMember eMember = Other;
        if (!Key(eMember, true))
        {
            return false;
        }
        if (eMember == Id)
        {
            if (bSeen)
            {
                return false;
            }
            bSeen = true;
            if (At('"'))
            {
                const char* pBegin = m_p + 1;
                if (!String(&fields.strTextureFile))
                {
                    return false;
                }
                // m_p is one past the closing quote here. In
                // {"diffuse_texture":{"texture_file":"a.png"}} nTextureAt becomes 36 and
                // nTextureLength 5.
                const int nLength = int(m_p - 1 - pBegin);
                // With an escape in it the raw bytes differ from strTextureFile, so no position is
                // given.
                if (std::memchr(pBegin, '\\', std::size_t(nLength)) == nullptr)
                {
                    fields.nTextureAt = int(pBegin - m_pStart);
                    fields.nTextureLength = nLength;
                }
                // Jumps to the Take(',') in the loop condition and so passes over the Value call,
                // as the string is already consumed.
                continue;
            }
        }
        if (!Value(2))
        {
            return false;
        }
    } while (Take(','));
    return Take('}');
}

bool CReader::ReadMaterial(CMaterialFields& fields)
{
    if (!Take('{'))
    {
        return false;
    }
    unsigned nSeen = 0;
    CColorValue aColors[3]; // base_color, color, diffuse_color: the order they are weighed in
    double dRoughness = 0.0;
    bool bRoughness = false;
    if (!Take('}'))
    {
        do
        {
            EMember eMember = Other;
            if (!Key(eMember, false) || (nSeen & eMember) != 0)
            {
                return false;
            }
            nSeen |= eMember;
            // Tells whether the case consumed the value. A numeric id or a roughness given as text
            // leaves it false, and Value(1) below steps over the value, so the field keeps its
            // default.
            bool bRead = false;
            switch (eMember)
            {
            case Id:
            case Name:
            case Category:
                if (At('"'))
                {
                    bRead = String(eMember == Id     ? &fields.strId
                                   : eMember == Name ? &fields.strName
                                                     : &fields.strCategory);
                    if (!bRead)
                    {
                        return false;
                    }
                }
                break;
            case BaseColor:
            case Color:
            case DiffuseColor:
                if (!ColorValue(aColors[eMember == BaseColor ? 0 : eMember == Color ? 1 : 2]))
                {
                    return false;
                }
                bRead = true;
                break;
            case Roughness:
                SkipSpace();
                if (m_p < m_pEnd && (*m_p == '-' || (*m_p >= '0' && *m_p <= '9')))
                {
                    if (!Number(&dRoughness))
                    {
                        return false;
                    }
                    bRoughness = bRead = true;
                }
                break;
            case DiffuseTexture:
                if (!TextureObject(fields))
                {
                    return false;
                }
                bRead = true;
                break;
            case Other:
                break;
            }
            if (!bRead && !Value(1))
            {
                return false;
            }
        } while (Take(','));
        if (!Take('}'))
        {
            return false;
        }
    }
    SkipSpace();
    // Anything but space after the closing brace means the span was not one single object.
    if (m_p != m_pEnd)
    {
        return false;
    }
    // Weighed after the whole object is read, so the order in the text does not matter: a valid
    // base_color wins even when it comes last. An unusable one falls through: base_color "red"
    // with color [0, 0, 1] gives blue.
    for (const CColorValue& color : aColors)
    {
        if (color.bPresent)
        {
            fields.look.color = color.bText      ? ColorFromText(color.strText)
                                : color.bNumbers ? ColorFromNumbers(color.adValues, color.nCount)
                                                 : QColor();
            if (fields.look.color.isValid())
            {
                break;
            }
        }
    }
    if (bRoughness)
    {
        fields.look.dRoughness = std::clamp(dRoughness, 0.0, 1.0);
        fields.look.bHasRoughness = true;
    }
    return true;
}
} // namespace

// Some fields may be filled before the reader gives up, so they are reset on failure too. A caller
// can therefore reuse one struct for many materials without values carrying over.
bool ReadMaterialFields(const char* p, int nLength, CMaterialFields& fields)
{
    fields = CMaterialFields();
    CReader reader(p, nLength);
    if (!reader.ReadMaterial(fields))
    {
        fields = CMaterialFields();
        return false;
    }
    return true;
}
} // namespace ml::view
