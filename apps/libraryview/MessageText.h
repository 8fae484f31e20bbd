#pragma once

// A JSON object whose large string members are taken out as UTF-8 bytes: the dialog's messages
// carry whole libraries as JSON texts inside JSON texts, and a parser of the whole message would
// hold each of them as a UTF-16 string, unescaped once per level.

#include <initializer_list>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QLatin1String>
#include <QString>

namespace ml::view
{
// The object of bytes without the string members named in listTaken, whose values go into
// hashTaken as their UTF-8 bytes (a member that is no string stays in the object). False, with
// nothing taken, when bytes hold no JSON object.
bool ReadObjectTakingTexts(const QByteArray& bytes, std::initializer_list<QLatin1String> listTaken,
                           QJsonObject& jsonObject, QHash<QString, QByteArray>& hashTaken);

// The JSON string bytesString (its quotes included) unescaped into UTF-8; false for an escape that
// JSON does not have or a lone surrogate.
bool UnescapeJsonString(const QByteArray& bytesString, QByteArray& bytesOut);
} // namespace ml::view
