#pragma once

// The forms of the JSON messages of docs/protocol.md section 3, as checks that name what is wrong.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace ml::kit
{
struct CRequestCheck
{
    QString strType;
    QString strParameter;
    QString strEnvelopeError;  // empty: the envelope is sound
    QString strParameterError; // empty: the parameter has its type's form
};

const QStringList& RequestTypes();
CRequestCheck CheckRequest(const QByteArray& baDatum);

struct CDialogMessageCheck
{
    QString strType;  // "MessageType"
    QString strEvent; // "Parameter1"
    QJsonObject jsonPayload;
    QString strError; // empty: sound
};
CDialogMessageCheck CheckDialogMessage(const QByteArray& baDatum);

// Empty when the text is a material: an object with a non-empty string "id" and a string "name".
QString MaterialError(const QString& strText);
QJsonObject ParseObject(const QString& strText, bool* pOk = nullptr);
QString Compact(const QJsonObject& json);
QByteArray DialogMessage(const QString& strType, const QString& strEvent = QString(),
                         const QString& strPayload = QString());
QByteArray ViewRequest(const QString& strType, const QString& strParameter);
// The launch block: "MLLB", the JSON text's length (u32 little-endian), the text; and a fresh
// key to name it by.
QByteArray LaunchBlock(const QJsonObject& jsonBlock);
QString NewLaunchKey();
} // namespace ml::kit
