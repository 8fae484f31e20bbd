/*
 * Packs the launch settings into one byte block and unpacks them again: four magic bytes, a 4-byte
 * little-endian length, then compact JSON. Encode builds the block. ReadFromSharedMemory fetches a
 * segment's bytes by key and hands them to Decode, which checks magic, length and JSON before it
 * fills the caller's block. The member names are spelled out in both directions, so a renamed one
 * has to change in Encode and Decode together.
 */
#include "quillon/LaunchBlock.h"

#include "quillon/LaunchSegment.h"

#include <cstring>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

namespace
{
constexpr char kMagic[4] = {'M', 'L', 'L', 'B'};
constexpr int kHeaderSize = 8;
// Beyond any screen there is; a larger value is junk.
constexpr double kMaxDevicePixelRatio = 16.0;

QString StringMember(const QJsonObject& object, const char* szKey)
{
    // A missing member, or one that is no string, gives an empty string, so members that Encode
    // left out need no special case.
    return object.value(QLatin1String(szKey)).toString();
}
} // namespace

QByteArray CLaunchBlock::Encode() const
{
    QJsonObject object;
    object.insert(QStringLiteral("ClientId"), strClientId);
    object.insert(QStringLiteral("ViewArgument"), strViewArgument);
    object.insert(QStringLiteral("Options"), strOptions);
    object.insert(QStringLiteral("EngineType"), strEngineType);
    object.insert(QStringLiteral("UserToken"), strUserToken);
    object.insert(QStringLiteral("CacheDir"), strCacheDir);
    // Sent as text because a JSON number may be held as a double, which is exact only up to 2^53;
    // a larger value could come back changed.
    object.insert(QStringLiteral("ParentWindow"), QString::number(nParentWindow));
    if (dDevicePixelRatio > 0)
    {
        object.insert(QStringLiteral("DevicePixelRatio"), dDevicePixelRatio);
    }
    if (!strScreenName.isEmpty())
    {
        object.insert(QStringLiteral("ScreenName"), strScreenName);
    }
    if (!strSocketDir.isEmpty())
    {
        object.insert(QStringLiteral("SocketDir"), strSocketDir);
    }
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);

    QByteArray bytes(kHeaderSize, Qt::Uninitialized);
    memcpy(bytes.data(), kMagic, sizeof(kMagic));
    // 300 bytes of JSON give 2C 01 00 00 here and a block of 308 bytes.
    qToLittleEndian<quint32>(static_cast<quint32>(json.size()), bytes.data() + sizeof(kMagic));
    bytes.append(json);
    return bytes;
}

bool CLaunchBlock::Decode(const QByteArray& bytes, CLaunchBlock& block)
{
    if (bytes.size() < kHeaderSize || memcmp(bytes.constData(), kMagic, sizeof(kMagic)) != 0)
    {
        return false;
    }
    const quint32 nLength = qFromLittleEndian<quint32>(bytes.constData() + sizeof(kMagic));
    // The segment may be larger than the block; bytes past the length are ignored.
    if (nLength > static_cast<quint32>(bytes.size() - kHeaderSize))
    {
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(bytes.mid(kHeaderSize, static_cast<int>(nLength)), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
    {
        return false;
    }
    const QJsonObject object = document.object();
    // Starts from the defaults, so nothing the caller's object held before survives a successful
    // decode.
    CLaunchBlock decoded;
    decoded.strClientId = StringMember(object, "ClientId");
    decoded.strViewArgument = StringMember(object, "ViewArgument");
    decoded.strOptions = StringMember(object, "Options");
    decoded.strEngineType = StringMember(object, "EngineType");
    decoded.strUserToken = StringMember(object, "UserToken");
    decoded.strCacheDir = StringMember(object, "CacheDir");
    decoded.strSocketDir = StringMember(object, "SocketDir");
    bool bOk = false;
    // Text that is no number, or no text at all, leaves bOk false and the parent 0.
    const quint64 nParent = StringMember(object, "ParentWindow").toULongLong(&bOk);
    decoded.nParentWindow = bOk ? nParent : 0;
    // A ratio that is no positive number reads as unknown.
    const double dRatio = object.value(QLatin1String("DevicePixelRatio")).toDouble();
    // 16 is kept and 16.5 becomes 0, the same value as for a member left out.
    decoded.dDevicePixelRatio = dRatio > 0 && dRatio <= kMaxDevicePixelRatio ? dRatio : 0;
    decoded.strScreenName = StringMember(object, "ScreenName");
    block = decoded;
    return true;
}

bool CLaunchBlock::ReadFromSharedMemory(const QString& strKey, CLaunchBlock& block)
{
    QByteArray bytes;
    return CLaunchSegment::Read(strKey, bytes) && Decode(bytes, block);
}
