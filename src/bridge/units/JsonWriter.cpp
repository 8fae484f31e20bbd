/*
 * Turns flat key/value members into compact JSON bytes in two passes: one adds up the exact
 * escaped size, the other fills a buffer of that size. The writing functions take a bare output
 * pointer and check no bounds, so each sizing branch must agree with its writing branch. Both
 * passes draw on the same compile-time escape table, for UTF-16 text as well as for ready UTF-8.
 * Members are kept sorted as they are added, so writing is a single walk over them.
 */
#include "bridge/units/JsonWriter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ml
{
namespace
{
// For each ASCII character: 0 when it stands for itself, otherwise the letter after the
// backslash ('u' for the \u00XX form).
constexpr std::array<char, 128> MakeEscapeTable()
{
    // Zero-filled, so a character not set below stands for itself, 0x7f included.
    std::array<char, 128> aTable{};
    // Must come before the short forms, which overwrite five of these entries.
    for (int nChar = 0; nChar < 0x20; ++nChar)
    {
        aTable[nChar] = 'u';
    }
    aTable['\b'] = 'b';
    aTable['\f'] = 'f';
    aTable['\n'] = 'n';
    aTable['\r'] = 'r';
    aTable['\t'] = 't';
    aTable['"'] = '"';
    aTable['\\'] = '\\';
    return aTable;
}

constexpr std::array<char, 128> kEscape = MakeEscapeTable();

// Bytes that each byte of UTF-8 text takes once escaped.
constexpr std::array<unsigned char, 256> MakeSizeTable()
{
    std::array<unsigned char, 256> aTable{};
    for (int nByte = 0; nByte < 256; ++nByte)
    {
        // Bytes from 0x80 up are parts of UTF-8 sequences and are copied as they are, so they
        // count 1. An 'a' takes 1 byte, a newline 2 and 0x01 takes 6.
        const char cEscape = nByte < 0x80 ? kEscape[nByte] : 0;
        aTable[nByte] = static_cast<unsigned char>(cEscape == 0 ? 1 : (cEscape == 'u' ? 6 : 2));
    }
    return aTable;
}

constexpr std::array<unsigned char, 256> kEscapedSize = MakeSizeTable();

inline std::size_t AsciiSize(unsigned nChar)
{
    return kEscapedSize[nChar];
}

// nValue must be 0 to 15; 11 gives 'a' + 1, which is 'b'.
inline char HexDigit(unsigned nValue)
{
    return static_cast<char>(nValue < 10 ? '0' + nValue : 'a' + nValue - 10);
}

inline char* WriteAscii(unsigned nChar, char* pOut)
{
    const char cEscape = kEscape[nChar];
    if (cEscape == 0)
    {
        *pOut++ = static_cast<char>(nChar);
        return pOut;
    }
    *pOut++ = '\\';
    *pOut++ = cEscape;
    if (cEscape == 'u')
    {
        *pOut++ = '0';
        *pOut++ = '0';
        *pOut++ = HexDigit(nChar >> 4);
        *pOut++ = HexDigit(nChar & 0xf);
    }
    return pOut;
}

// A surrogate without its partner cannot be UTF-8: Qt writes it as \uXXXX, lower-case hex.
inline char* WriteUnicodeEscape(unsigned nUnit, char* pOut)
{
    *pOut++ = '\\';
    *pOut++ = 'u';
    *pOut++ = HexDigit((nUnit >> 12) & 0xf);
    *pOut++ = HexDigit((nUnit >> 8) & 0xf);
    *pOut++ = HexDigit((nUnit >> 4) & 0xf);
    *pOut++ = HexDigit(nUnit & 0xf);
    return pOut;
}

// The mask keeps the top six bits, so this matches 0xd800 to 0xdbff.
inline bool IsHighSurrogate(unsigned nUnit)
{
    return (nUnit & 0xfc00) == 0xd800;
}

// Matches 0xdc00 to 0xdfff.
inline bool IsLowSurrogate(unsigned nUnit)
{
    return (nUnit & 0xfc00) == 0xdc00;
}

// One bit fewer in the mask takes in both halves, 0xd800 to 0xdfff.
inline bool IsSurrogate(unsigned nUnit)
{
    return (nUnit & 0xf800) == 0xd800;
}

std::size_t QuotedSize(const QString& strText)
{
    return JsonEscapedSize(strText) + 2;
}

char* WriteQuoted(const QString& strText, char* pOut)
{
    *pOut++ = '"';
    pOut = WriteJsonEscaped(strText, pOut);
    *pOut++ = '"';
    return pOut;
}
} // namespace

// Mirrors the branches of WriteJsonEscaped for QString; a change to one needs the same change in
// the other, or the buffer no longer fits.
std::size_t JsonEscapedSize(const QString& strText)
{
    const ushort* pUnit = strText.utf16();
    // The end comes from the length, so a zero character inside the text is counted and does not
    // stop the loop.
    const ushort* const pEnd = pUnit + strText.size();
    std::size_t nSize = 0;
    while (pUnit != pEnd)
    {
        const unsigned nUnit = *pUnit++;
        if (nUnit < 0x80)
        {
            nSize += AsciiSize(nUnit);
        }
        else if (nUnit < 0x800)
        {
            nSize += 2;
        }
        else if (!IsSurrogate(nUnit))
        {
            nSize += 3;
        }
        else if (IsHighSurrogate(nUnit) && pUnit != pEnd && IsLowSurrogate(*pUnit))
        {
            // The pair is one code point, so its second half is consumed here and not counted
            // again.
            ++pUnit;
            nSize += 4;
        }
        else
        {
            // Only the lone surrogate is consumed; the unit after it is judged on its own.
            nSize += 6;
        }
    }
    return nSize;
}

char* WriteJsonEscaped(const QString& strText, char* pOut)
{
    const ushort* pUnit = strText.utf16();
    const ushort* const pEnd = pUnit + strText.size();
    while (pUnit != pEnd)
    {
        const unsigned nUnit = *pUnit++;
        if (nUnit < 0x80 && kEscapedSize[nUnit] == 1)
        {
            *pOut++ = static_cast<char>(nUnit);
        }
        else if (nUnit < 0x80)
        {
            pOut = WriteAscii(nUnit, pOut);
        }
        else if (nUnit < 0x800)
        {
            *pOut++ = static_cast<char>(0xc0 | (nUnit >> 6));
            *pOut++ = static_cast<char>(0x80 | (nUnit & 0x3f));
        }
        else if (!IsSurrogate(nUnit))
        {
            *pOut++ = static_cast<char>(0xe0 | (nUnit >> 12));
            *pOut++ = static_cast<char>(0x80 | ((nUnit >> 6) & 0x3f));
            *pOut++ = static_cast<char>(0x80 | (nUnit & 0x3f));
        }
        else if (IsHighSurrogate(nUnit) && pUnit != pEnd && IsLowSurrogate(*pUnit))
        {
            // The pair d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, written as f0 9f
            // 98 80. The increment steps over the low half.
            const unsigned nCode = 0x10000 + ((nUnit - 0xd800) << 10) + (*pUnit++ - 0xdc00);
            *pOut++ = static_cast<char>(0xf0 | (nCode >> 18));
            *pOut++ = static_cast<char>(0x80 | ((nCode >> 12) & 0x3f));
            *pOut++ = static_cast<char>(0x80 | ((nCode >> 6) & 0x3f));
            *pOut++ = static_cast<char>(0x80 | (nCode & 0x3f));
        }
        else
        {
            pOut = WriteUnicodeEscape(nUnit, pOut);
        }
    }
    return pOut;
}

std::size_t JsonEscapedSize(const char* pData, std::size_t nSize)
{
    // Read as unsigned, since a plain char may be signed and would give a negative table index for
    // bytes from 0x80 up.
    const auto* pByte = reinterpret_cast<const unsigned char*>(pData);
    std::size_t nEscaped = 0;
    for (std::size_t nIndex = 0; nIndex < nSize; ++nIndex)
    {
        nEscaped += kEscapedSize[pByte[nIndex]];
    }
    return nEscaped;
}

char* WriteJsonEscaped(const char* pData, std::size_t nSize, char* pOut)
{
    const auto* pByte = reinterpret_cast<const unsigned char*>(pData);
    const auto* const pEnd = pByte + nSize;
    for (; pByte != pEnd; ++pByte)
    {
        if (kEscapedSize[*pByte] == 1)
        {
            *pOut++ = static_cast<char>(*pByte);
        }
        else
        {
            // Only ASCII gets here: bytes from 0x80 up have size 1 and took the branch above.
            pOut = WriteAscii(*pByte, pOut);
        }
    }
    return pOut;
}

void CFlatJsonWriter::AddString(const QString& strKey, const QString& strValue)
{
    CMember member;
    member.strKey = strKey;
    member.eKind = EKind::String;
    member.strValue = strValue;
    Insert(std::move(member));
}

void CFlatJsonWriter::AddUtf8String(const QString& strKey, const char* pData, std::size_t nSize)
{
    CMember member;
    member.strKey = strKey;
    member.eKind = EKind::Utf8String;
    // Only the pointer is kept, so the bytes are read again by both Size and Write and must not
    // change between them.
    member.pUtf8 = pData;
    member.nUtf8Size = nSize;
    Insert(std::move(member));
}

void CFlatJsonWriter::AddBool(const QString& strKey, bool bValue)
{
    CMember member;
    member.strKey = strKey;
    member.eKind = EKind::Bool;
    member.bValue = bValue;
    Insert(std::move(member));
}

// Finds the first member whose key is not less than the new one, which is either the same key or
// the place that keeps the order: "a" added after "b" goes in front of it.
void CFlatJsonWriter::Insert(CMember member)
{
    // QJsonObject keeps its keys sorted by UTF-16 code units, which QString's operator< compares.
    const auto it = std::lower_bound(
        m_vecMembers.begin(), m_vecMembers.end(), member.strKey,
        [](const CMember& existing, const QString& strKey) { return existing.strKey < strKey; });
    // The whole member is replaced, its kind too, so a string can give way to a boolean under the
    // same key.
    if (it != m_vecMembers.end() && it->strKey == member.strKey)
    {
        *it = std::move(member);
    }
    else
    {
        m_vecMembers.insert(it, std::move(member));
    }
}

std::size_t CFlatJsonWriter::ValueSize(const CMember& member)
{
    switch (member.eKind)
    {
    case EKind::String:
        return QuotedSize(member.strValue);
    case EKind::Utf8String:
        return JsonEscapedSize(member.pUtf8, member.nUtf8Size) + 2;
    case EKind::Bool:
        break;
    }
    // Only booleans reach this: "true" has 4 bytes, "false" 5.
    return member.bValue ? 4 : 5;
}

// For {"a":true} this adds 2 for the braces, 3 for the quoted key, 1 for the colon and 4 for the
// value: 10.
std::size_t CFlatJsonWriter::Size() const
{
    std::size_t nSize = 2; // braces
    for (const CMember& member : m_vecMembers)
    {
        nSize += QuotedSize(member.strKey) + 1 + ValueSize(member); // key, colon, value
    }
    // With no members, size() - 1 would wrap round and spoil the total of 2.
    if (m_vecMembers.size() > 1)
    {
        nSize += m_vecMembers.size() - 1; // commas
    }
    return nSize;
}

std::vector<char> CFlatJsonWriter::Write() const
{
    // The buffer never grows afterwards; even an empty object has room for its two braces.
    std::vector<char> vecBytes(Size());
    char* pOut = vecBytes.data();
    *pOut++ = '{';
    for (std::size_t nIndex = 0; nIndex < m_vecMembers.size(); ++nIndex)
    {
        const CMember& member = m_vecMembers[nIndex];
        if (nIndex > 0)
        {
            *pOut++ = ',';
        }
        pOut = WriteQuoted(member.strKey, pOut);
        *pOut++ = ':';
        switch (member.eKind)
        {
        case EKind::String:
            pOut = WriteQuoted(member.strValue, pOut);
            break;
        case EKind::Utf8String:
            *pOut++ = '"';
            pOut = WriteJsonEscaped(member.pUtf8, member.nUtf8Size, pOut);
            *pOut++ = '"';
            break;
        case EKind::Bool: {
            const std::size_t nLength = member.bValue ? 4 : 5;
            // Copies the letters without the terminating zero, for which Size leaves no room.
            std::memcpy(pOut, member.bValue ? "true" : "false", nLength);
            pOut += nLength;
            break;
        }
        }
    }
    *pOut++ = '}';
    return vecBytes;
}
} // namespace ml
