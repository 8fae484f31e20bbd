#include "bridge/units/ViewRequest.h"

#include "bridge/units/JsonWriter.h"

#include <QJsonObject>
#include <quillon/Common.h>

namespace ml
{
bool DecodeViewRequest(const QByteArray& bytes, CViewRequest& request)
{
    QJsonObject object;
    // All cbData bytes: the QByteArray overload would stop at a zero byte.
    if (!Common::QStringToQJsonObject(QString::fromUtf8(bytes.constData(), bytes.size()), object))
    {
        return false;
    }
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
