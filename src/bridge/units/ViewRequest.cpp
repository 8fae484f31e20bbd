#include "bridge/units/ViewRequest.h"

#include "library/units/JsonWriter.h"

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

bool IsFavoriteFileId(const QString& strId)
{
    return !strId.contains(QLatin1Char('/')) && !strId.contains(QLatin1Char('\\')) &&
           !strId.contains(QLatin1Char(':'));
}
} // namespace ml
