#pragma once

// Material ids: a GUID as 32 lower-case hexadecimal digits.

#include <QString>

namespace ml
{
// Fills 16 GUID bytes in standard textual order; false when the source failed.
using GuidBytesSource = bool (*)(unsigned char aBytes[16]);

// The bytes in standard textual order (Data1, Data2, Data3, Data4) as 32 lower-case hex digits.
QString FormatGuid32(const unsigned char aBytes[16]);

// New ids from a GUID source, or from random version-4 UUIDs where the source is null, fails or gives
// the nil GUID. Never empty and never the previous id; a source that repeats itself is not asked again.
class CGuidGenerator
{
public:
    explicit CGuidGenerator(GuidBytesSource pSource);

    QString NewGuid32();

private:
    GuidBytesSource m_pSource;
    bool m_bSourceTrusted = true;
    QString m_strLastId;
};
} // namespace ml
