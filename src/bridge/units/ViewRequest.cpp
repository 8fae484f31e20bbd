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

namespace
{
// One envelope for every dialog message; fnAddSecond writes "Parameter2" when it is not empty.
template <typename FnAddSecond>
std::vector<char> WriteDialogMessage(const QString& strMessageType, const QString& strParameter1,
                                     FnAddSecond fnAddSecond)
{
    // Written directly rather than through QJsonObject: a parameter may be a very long text.
    CFlatJsonWriter writer;
    writer.AddString(QStringLiteral("MessageType"), strMessageType);
    if (!strParameter1.isEmpty())
    {
        writer.AddString(QStringLiteral("Parameter1"), strParameter1);
    }
    fnAddSecond(writer);
    return writer.Write();
}
} // namespace

QString EncodeDialogMessage(const QString& strMessageType, const QString& strParameter1,
                            const QString& strParameter2)
{
    const std::vector<char> vecBytes = EncodeDialogMessageBytes(strMessageType, strParameter1, strParameter2);
    return QString::fromUtf8(vecBytes.data(), static_cast<int>(vecBytes.size()));
}

std::vector<char> EncodeDialogMessageBytes(const QString& strMessageType, const QString& strParameter1,
                                           const QString& strParameter2)
{
    return WriteDialogMessage(strMessageType, strParameter1, [&strParameter2](CFlatJsonWriter& writer) {
        if (!strParameter2.isEmpty())
        {
            writer.AddString(QStringLiteral("Parameter2"), strParameter2);
        }
    });
}

std::vector<char> EncodeDialogMessageBytes(const QString& strMessageType, const QString& strParameter1,
                                           const QByteArray& baParameter2)
{
    return WriteDialogMessage(strMessageType, strParameter1, [&baParameter2](CFlatJsonWriter& writer) {
        if (!baParameter2.isEmpty())
        {
            writer.AddUtf8String(QStringLiteral("Parameter2"), baParameter2.constData(),
                                 static_cast<std::size_t>(baParameter2.size()));
        }
    });
}

} // namespace ml
