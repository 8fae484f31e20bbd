#include "bridge/units/ViewRequest.h"

#include <quillon/Common.h>

#include <QJsonObject>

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
    QJsonObject object;
    object.insert(QStringLiteral("MessageType"), strMessageType);
    if (!strParameter1.isEmpty())
    {
        object.insert(QStringLiteral("Parameter1"), strParameter1);
    }
    if (!strParameter2.isEmpty())
    {
        object.insert(QStringLiteral("Parameter2"), strParameter2);
    }
    return Common::QJsonObjectToQString(object);
}

bool IsFavoriteFileId(const QString& strId)
{
    return !strId.contains(QLatin1Char('/')) && !strId.contains(QLatin1Char('\\')) &&
           !strId.contains(QLatin1Char(':'));
}
} // namespace ml
