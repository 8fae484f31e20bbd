/*
 * Turns 16 bytes from the given source, or from Qt's random UUIDs, into id text. The last id
 * handed out is kept in the generator and decides both whether the source is asked again and
 * whether a random draw is repeated.
 */
#include "Guid.h"

#include <cstdio>
#include <cstring>

#include <QUuid>

namespace ml
{
namespace
{
void RandomGuidBytes(unsigned char aBytes[16])
{
    const QByteArray rfc = QUuid::createUuid().toRfc4122();
    std::memcpy(aBytes, rfc.constData(), 16);
}
} // namespace

QString FormatGuid32(const unsigned char aBytes[16])
{
    // The first byte is widened before the shift: 0x80 moved up 24 bits does not fit a signed int.
    const unsigned long nData1 =
        (static_cast<unsigned long>(aBytes[0]) << 24) | (aBytes[1] << 16) | (aBytes[2] << 8) | aBytes[3];
    const unsigned nData2 = (aBytes[4] << 8) | aBytes[5];
    const unsigned nData3 = (aBytes[6] << 8) | aBytes[7];
    char aText[64] = {};
    std::snprintf(aText, sizeof aText, "{%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}", nData1, nData2,
                  nData3, aBytes[8], aBytes[9], aBytes[10], aBytes[11], aBytes[12], aBytes[13], aBytes[14],
                  aBytes[15]);
    QString strId = QString::fromLatin1(aText);
    strId.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('-'));
    // The format mixes upper and lower case digits, so case is evened out here.
    return strId.toLower();
}

CGuidGenerator::CGuidGenerator(GuidBytesSource pSource)
    : m_pSource(pSource)
{
}

QString CGuidGenerator::NewGuid32()
{
    static const unsigned char s_aNil[16] = {};
    unsigned char aBytes[16] = {};
    QString strId;
    if (m_bSourceTrusted && m_pSource != nullptr && m_pSource(aBytes) &&
        std::memcmp(aBytes, s_aNil, sizeof aBytes) != 0)
    {
        strId = FormatGuid32(aBytes);
        // An id names a favourite's file: a source that gives one twice could overwrite it later.
        m_bSourceTrusted = strId != m_strLastId;
    }
    // Also entered when the source was skipped, failed or gave only zero bytes, since strId is
    // then still empty.
    while (strId.isEmpty() || strId == m_strLastId)
    {
        RandomGuidBytes(aBytes);
        strId = FormatGuid32(aBytes);
    }
    m_strLastId = strId;
    return strId;
}
} // namespace ml
