#include "bridge/units/ViewRequest.h"

#include "bridge/units/JsonWriter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <quillon/Common.h>

namespace ml
{
bool DecodeViewRequest(const QByteArray& bytes, CViewRequest& request)
{
    // Parsed from the message's own bytes. Only where they are no well-formed UTF-8 does the
    // text go the long way: decoded with replacement characters, then parsed.
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::IllegalUTF8String)
    {
        // All cbData bytes: the QByteArray overload would stop at a zero byte.
        document =
            QJsonDocument::fromJson(QString::fromUtf8(bytes.constData(), bytes.size()).toUtf8(), &error);
    }
    if (error.error != QJsonParseError::NoError || !document.isObject())
    {
        return false;
    }
    const QJsonObject object = document.object();
    request.strType = object.value(QStringLiteral("MessageType")).toString();
    request.strParameter = object.value(QStringLiteral("ParameterStr")).toString();
    return true;
}

QString EncodeDialogMessage(const QString& strMessageType, const QString& strParameter1,
                            const QString& strParameter2)
{
    // Written directly rather than through QJsonObject: a parameter may be a very long text.
    CFlatJsonWriter writer;
    writer.AddString(QStringLiteral("MessageType"), strMessageType);
    if (!strParameter1.isEmpty())
    {
        writer.AddString(QStringLiteral("Parameter1"), strParameter1);
    }
    if (!strParameter2.isEmpty())
    {
        writer.AddString(QStringLiteral("Parameter2"), strParameter2);
    }
    const std::vector<char> vecBytes = writer.Write();
    return QString::fromUtf8(vecBytes.data(), static_cast<int>(vecBytes.size()));
}
} // namespace ml
