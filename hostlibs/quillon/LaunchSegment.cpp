/*
 * Makes a launch segment's name from a fixed prefix and 128 random bits of the system generator,
 * in hex.
 */
#include "quillon/LaunchSegment.h"

#include <QRandomGenerator>

namespace quillon
{
QString NewLaunchKey()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QStringLiteral("materiallib-launch-") +
           QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}
} // namespace quillon
