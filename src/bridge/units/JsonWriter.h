#pragma once

// Compact JSON for flat objects of strings and booleans, written straight into UTF-8 bytes:
// byte for byte what QJsonDocument's compact writer gives for the same QJsonObject, without
// the copies that route makes of long texts.

#include <cstddef>
#include <vector>

#include <QString>

namespace ml
{
// Bytes that the text takes inside a JSON string, the quotes not counted.
std::size_t JsonEscapedSize(const QString& strText);
// Writes those bytes at pOut; returns the end of what was written.
char* WriteJsonEscaped(const QString& strText, char* pOut);

// The same for text already in well-formed UTF-8 (as QString::toUtf8 or this writer give it).
std::size_t JsonEscapedSize(const char* pData, std::size_t nSize);
char* WriteJsonEscaped(const char* pData, std::size_t nSize, char* pOut);

class CFlatJsonWriter final
{
public:
    // A repeated key replaces the earlier value, as QJsonObject::insert does.
    void AddString(const QString& strKey, const QString& strValue);
    // A value given as well-formed UTF-8; the bytes must stay valid until Write.
    void AddUtf8String(const QString& strKey, const char* pData, std::size_t nSize);
    void AddBool(const QString& strKey, bool bValue);

    // Exactly the number of bytes that Write gives.
    std::size_t Size() const;
    // The object with its members in QJsonObject's key order.
    std::vector<char> Write() const;

private:
    enum class EKind
    {
        String,
        Utf8String,
        Bool,
    };
    struct CMember
    {
        QString strKey;
        EKind eKind = EKind::Bool;
        QString strValue;
        const char* pUtf8 = nullptr;
        std::size_t nUtf8Size = 0;
        bool bValue = false;
    };

    void Insert(CMember member);
    static std::size_t ValueSize(const CMember& member);

    std::vector<CMember> m_vecMembers; // sorted by key
};
} // namespace ml
