#include "MessageForms.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace ml::kit
{
namespace
{
// Reports the first key, in list order, whose value is not a string. A missing key counts as a
// fault, an empty string does not.
QString StringMembers(const QJsonObject& json, const QStringList& listKeys)
{
    for (const QString& strKey : listKeys)
    {
        if (!json.value(strKey).isString())
        {
            return QStringLiteral("\"%1\" is not a JSON string").arg(strKey);
        }
    }
    return {};
}

// strMember only names the member in the fault text. An empty "instances" array passes, but an
// empty text does not, so a caller that allows an empty library must test for it first.
QString LibraryTextError(const QString& strText, const QString& strMember)
{
    bool bOk = false;
    const QJsonObject json = ParseObject(strText, &bOk);
    if (!bOk || !json.value(QStringLiteral("instances")).isArray())
    {
        return QStringLiteral("\"%1\" is not a library text with \"instances\"").arg(strMember);
    }
    for (const QJsonValue& value : json.value(QStringLiteral("instances")).toArray())
    {
        // An element that is not an object becomes an empty one here and fails on the missing
        // "id".
        const QJsonObject material = value.toObject();
        if (material.value(QStringLiteral("id")).toString().isEmpty() ||
            !material.value(QStringLiteral("name")).isString())
        {
            return QStringLiteral("an instance of \"%1\" lacks a string \"id\" or \"name\"").arg(strMember);
        }
    }
    return {};
}

// The add and favourite requests share one parameter.
QString AddParameterError(const QJsonObject& json)
{
    // Checked first because toString below would turn a value of another type into an empty text
    // and blur the fault. "MaterialId" and "LibId" may be empty.
    QString strError = StringMembers(json, {QStringLiteral("MaterialId"), QStringLiteral("MaterialJson"),
                                            QStringLiteral("LibType"), QStringLiteral("LibId")});
    if (!strError.isEmpty())
    {
        return strError;
    }
    if (!json.value(QStringLiteral("IsCloudMaterial")).isBool())
    {
        return QStringLiteral("\"IsCloudMaterial\" is not a JSON boolean");
    }
    // The comparison is exact, so "Project" is refused.
    const QString strLibType = json.value(QStringLiteral("LibType")).toString();
    if (strLibType != QLatin1String("system") && strLibType != QLatin1String("favorite") &&
        strLibType != QLatin1String("project"))
    {
        return QStringLiteral("\"LibType\" is \"%1\", not system, favorite or project").arg(strLibType);
    }
    strError = MaterialError(json.value(QStringLiteral("MaterialJson")).toString());
    return strError.isEmpty() ? QString() : QStringLiteral("\"MaterialJson\": ") + strError;
}

// Parses once at the top, since some types need an object and others must not have one. The order
// matters: types that take no object are settled before the general object test.
QString ParameterError(const QString& strType, const QString& strParameter)
{
    bool bObject = false;
    const QJsonObject json = ParseObject(strParameter, &bObject);
    // The parameter of this type is not looked at, which fits CheckRequest letting it be absent.
    if (strType == QLatin1String("RequestConfigurationInfo"))
    {
        return {};
    }
    // These take bare text, so "abc" passes while "{}" is refused because it parses as an object.
    if (strType == QLatin1String("ExitMaterialLibraryDlg") ||
        strType == QLatin1String("DeleteProjectMaterial") ||
        strType == QLatin1String("DeleteFavoriteMaterial"))
    {
        if (strParameter.isEmpty())
        {
            return QStringLiteral("empty parameter text");
        }
        return bObject ? QStringLiteral("the parameter is a JSON object; plain text is expected") : QString();
    }
    // Here the parameter is the material text itself, not an object with a "MaterialJson" member.
    if (strType == QLatin1String("CopyProjectMaterial"))
    {
        return MaterialError(strParameter);
    }
    if (!bObject)
    {
        return QStringLiteral("\"ParameterStr\" is not the text of a JSON object");
    }
    if (strType == QLatin1String("ApplyMaterial"))
    {
        const QString strError =
            StringMembers(json, {QStringLiteral("MaterialId"), QStringLiteral("OperateType")});
        // A wrong type is reported ahead of an empty id; "OperateType" may be an empty string.
        return strError.isEmpty() && json.value(QStringLiteral("MaterialId")).toString().isEmpty()
                   ? QStringLiteral("\"MaterialId\" is empty")
                   : strError;
    }
    if (strType == QLatin1String("AddMaterialToProject") || strType == QLatin1String("AddMaterialToFavorite"))
    {
        return AddParameterError(json);
    }
    if (strType == QLatin1String("UpdateProjectMaterial"))
    {
        // "PropertyType" may hold any string; only the material text is examined further.
        const QString strError =
            StringMembers(json, {QStringLiteral("MaterialJson"), QStringLiteral("PropertyType")});
        if (!strError.isEmpty())
        {
            return strError;
        }
        const QString strMaterial = MaterialError(json.value(QStringLiteral("MaterialJson")).toString());
        return strMaterial.isEmpty() ? QString() : QStringLiteral("\"MaterialJson\": ") + strMaterial;
    }
    if (strType == QLatin1String("CheckMaterialName"))
    {
        return StringMembers(json, {QStringLiteral("MaterialName"), QStringLiteral("MaterialId")});
    }
    // Each type in RequestTypes has a branch above. One added there without a branch here would
    // pass with any JSON object.
    return {};
}

QString PayloadError(const QString& strEvent, const QJsonObject& json)
{
    if (strEvent == QLatin1String("ConfigMaterialLibViewEvent"))
    {
        QString strError = StringMembers(json, {QStringLiteral("UserToken"), QStringLiteral("EngineType"),
                                                QStringLiteral("LibIdList"), QStringLiteral("SysJsonString"),
                                                QStringLiteral("TexturePath"),
                                                QStringLiteral("ProJsonString"), QStringLiteral("CacheDir")});
        if (strError.isEmpty() && !json.value(QStringLiteral("ApplyBtnStatus")).isBool())
        {
            strError = QStringLiteral("\"ApplyBtnStatus\" is not a JSON boolean");
        }
        const QString strSystem = json.value(QStringLiteral("SysJsonString")).toString();
        if (strError.isEmpty() && !strSystem.isEmpty())
        {
            strError = LibraryTextError(strSystem, QStringLiteral("SysJsonString"));
        }
        if (strError.isEmpty())
        {
            strError = LibraryTextError(json.value(QStringLiteral("ProJsonString")).toString(),
                                        QStringLiteral("ProJsonString"));
        }
        if (strError.isEmpty() &&
            !json.value(QStringLiteral("CacheDir")).toString().endsWith(QLatin1Char('/')))
        {
            strError = QStringLiteral("\"CacheDir\" does not end in \"/\"");
        }
        return strError;
    }
    if (strEvent == QLatin1String("ConfigFavoriteLibraryEvent"))
    {
        QString strError =
            StringMembers(json, {QStringLiteral("FavJsonString"), QStringLiteral("FavoriteLibPath")});
        if (strError.isEmpty())
        {
            strError = LibraryTextError(json.value(QStringLiteral("FavJsonString")).toString(),
                                        QStringLiteral("FavJsonString"));
        }
        const QString strPath = json.value(QStringLiteral("FavoriteLibPath")).toString();
        if (strError.isEmpty() && !strPath.endsWith(QLatin1Char('/')) && !strPath.endsWith(QLatin1Char('\\')))
        {
            strError = QStringLiteral("\"FavoriteLibPath\" does not end in a separator");
        }
        return strError;
    }
    if (strEvent == QLatin1String("ModifyMaterialNameEvent"))
    {
        return StringMembers(json, {QStringLiteral("MaterialName")});
    }
    if (strEvent == QLatin1String("AddMaterialToProjectEvent") ||
        strEvent == QLatin1String("AddMaterialToFavoriteEvent"))
    {
        const QString strError = StringMembers(json, {QStringLiteral("MaterialJson")});
        if (!strError.isEmpty())
        {
            return strError;
        }
        const QString strMaterial = MaterialError(json.value(QStringLiteral("MaterialJson")).toString());
        return strMaterial.isEmpty() ? QString() : QStringLiteral("\"MaterialJson\": ") + strMaterial;
    }
    if (strEvent == QLatin1String("AddMaterialFailedEvent"))
    {
        return StringMembers(json, {QStringLiteral("MaterialId"), QStringLiteral("Reason")});
    }
    if (strEvent == QLatin1String("DeleteConfirmEvent"))
    {
        const QString strError =
            StringMembers(json, {QStringLiteral("MaterialId"), QStringLiteral("DeleteFlag")});
        if (!strError.isEmpty())
        {
            return strError;
        }
        const QString strFlag = json.value(QStringLiteral("DeleteFlag")).toString();
        return strFlag == QLatin1String("true") || strFlag == QLatin1String("false")
                   ? QString()
                   : QStringLiteral("\"DeleteFlag\" is \"%1\", not \"true\" or \"false\"").arg(strFlag);
    }
    return {};
}
} // namespace

// Bad text and "{}" both give an empty object, so a caller that must tell them apart needs pOk,
// which may be null. A JSON array is valid JSON but counts as a failure.
QJsonObject ParseObject(const QString& strText, bool* pOk)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(strText.toUtf8(), &error);
    if (pOk)
    {
        *pOk = error.error == QJsonParseError::NoError && document.isObject();
    }
    return document.isObject() ? document.object() : QJsonObject();
}

QString Compact(const QJsonObject& json)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// {"id":"7","name":""} passes, since only the id must be non-empty. {"id":7,"name":"a"} fails
// because its id is a number. Other members are ignored.
QString MaterialError(const QString& strText)
{
    bool bOk = false;
    const QJsonObject json = ParseObject(strText, &bOk);
    if (!bOk)
    {
        return QStringLiteral("not the text of a JSON object");
    }
    if (!json.value(QStringLiteral("id")).isString() || json.value(QStringLiteral("id")).toString().isEmpty())
    {
        return QStringLiteral("no non-empty string \"id\"");
    }
    return json.value(QStringLiteral("name")).isString() ? QString() : QStringLiteral("no string \"name\"");
}

// The list is built at the first call and lives until the program ends, so callers may keep the
// reference. CheckRequest refuses any type that is not in it.
const QStringList& RequestTypes()
{
    static const QStringList listTypes{QStringLiteral("RequestConfigurationInfo"),
                                       QStringLiteral("ExitMaterialLibraryDlg"),
                                       QStringLiteral("ApplyMaterial"),
                                       QStringLiteral("DeleteProjectMaterial"),
                                       QStringLiteral("CopyProjectMaterial"),
                                       QStringLiteral("AddMaterialToProject"),
                                       QStringLiteral("UpdateProjectMaterial"),
                                       QStringLiteral("AddMaterialToFavorite"),
                                       QStringLiteral("DeleteFavoriteMaterial"),
                                       QStringLiteral("CheckMaterialName")};
    return listTypes;
}

// An envelope fault ends the check and leaves strParameterError empty, so a caller must look at
// both error texts before it takes a request as well formed.
CRequestCheck CheckRequest(const QByteArray& baDatum)
{
    CRequestCheck check;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(baDatum, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
    {
        check.strEnvelopeError =
            QStringLiteral("the datum is not a JSON object (%1 bytes)").arg(baDatum.size());
        return check;
    }
    const QJsonObject json = document.object();
    if (!json.value(QStringLiteral("MessageType")).isString())
    {
        check.strEnvelopeError = QStringLiteral("\"MessageType\" is missing or not a string");
        return check;
    }
    check.strType = json.value(QStringLiteral("MessageType")).toString();
    if (!RequestTypes().contains(check.strType))
    {
        // The type comes from the peer and may be long; the cut at 80 characters keeps the report
        // line short. strType itself stays whole.
        check.strEnvelopeError = QStringLiteral("unknown request type \"%1\"").arg(check.strType.left(80));
        return check;
    }
    // Only an absent member is excused, and only for this one type; an explicit JSON null is not
    // undefined and is refused.
    const QJsonValue parameter = json.value(QStringLiteral("ParameterStr"));
    if (!parameter.isString() &&
        !(parameter.isUndefined() && check.strType == QLatin1String("RequestConfigurationInfo")))
    {
        check.strEnvelopeError =
            QStringLiteral("\"ParameterStr\" of \"%1\" is missing or not a JSON string").arg(check.strType);
        return check;
    }
    // An absent parameter becomes an empty string here.
    check.strParameter = parameter.toString();
    check.strParameterError = ParameterError(check.strType, check.strParameter);
    return check;
}

// Fills the result as it goes, so strType, strEvent and jsonPayload may be set even when strError
// reports a fault.
CDialogMessageCheck CheckDialogMessage(const QByteArray& baDatum)
{
    CDialogMessageCheck check;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(baDatum, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
    {
        check.strError = QStringLiteral("the datum is not a JSON object");
        return check;
    }
    const QJsonObject json = document.object();
    if (!json.value(QStringLiteral("MessageType")).isString())
    {
        check.strError = QStringLiteral("\"MessageType\" is missing or not a string");
        return check;
    }
    check.strType = json.value(QStringLiteral("MessageType")).toString();
    for (const char* pKey : {"Parameter1", "Parameter2"})
    {
        // Leaving a parameter out is allowed at this point, but sending it as an empty string is a
        // fault.
        const QJsonValue value = json.value(QLatin1String(pKey));
        if (!value.isUndefined() && (!value.isString() || value.toString().isEmpty()))
        {
            check.strError =
                QStringLiteral("\"%1\" is present but not a non-empty string").arg(QLatin1String(pKey));
            return check;
        }
    }
    if (check.strType == QLatin1String("DeleteWindow"))
    {
        // "MessageType" is known to be present, so a size of 1 means that there is nothing else.
        // Even a valid "Parameter1" is refused here.
        if (json.size() != 1)
        {
            check.strError = QStringLiteral("\"DeleteWindow\" carries members besides \"MessageType\"");
        }
        return check;
    }
    // Any other type is returned without an error and without an event; the caller has to judge it
    // by strType.
    if (check.strType != QLatin1String("SendCustomizedEvent"))
    {
        return check;
    }
    check.strEvent = json.value(QStringLiteral("Parameter1")).toString();
    if (check.strEvent.isEmpty())
    {
        check.strError = QStringLiteral("a customised event without \"Parameter1\"");
        return check;
    }
    bool bOk = false;
    // A missing "Parameter2" becomes an empty text, which does not parse, so a customised event
    // without a payload is a fault.
    check.jsonPayload = ParseObject(json.value(QStringLiteral("Parameter2")).toString(), &bOk);
    if (!bOk)
    {
        check.strError = QStringLiteral("\"%1\": \"Parameter2\" is not JSON object text").arg(check.strEvent);
        return check;
    }
    const QString strError = PayloadError(check.strEvent, check.jsonPayload);
    if (!strError.isEmpty())
    {
        check.strError = QStringLiteral("\"%1\": %2").arg(check.strEvent, strError);
    }
    return check;
}

// Empty arguments leave their key out, because CheckDialogMessage refuses a parameter that is
// present but empty. "DeleteWindow" with two empty strings gives {"MessageType":"DeleteWindow"},
// the one form accepted for it.
QByteArray DialogMessage(const QString& strType, const QString& strEvent, const QString& strPayload)
{
    QJsonObject json{{QStringLiteral("MessageType"), strType}};
    if (!strEvent.isEmpty())
    {
        json.insert(QStringLiteral("Parameter1"), strEvent);
    }
    if (!strPayload.isEmpty())
    {
        json.insert(QStringLiteral("Parameter2"), strPayload);
    }
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QByteArray ViewRequest(const QString& strType, const QString& strParameter)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("MessageType"), strType},
                                     {QStringLiteral("ParameterStr"), strParameter}})
        .toJson(QJsonDocument::Compact);
}

QByteArray LaunchBlock(const QJsonObject& jsonBlock)
{
    const QByteArray baJson = QJsonDocument(jsonBlock).toJson(QJsonDocument::Compact);
    QByteArray baBlock("MLLB");
    const quint32 nSize = quint32(baJson.size());
    for (int n = 0; n < 4; ++n)
    {
        baBlock.append(char((nSize >> (8 * n)) & 0xff));
    }
    return baBlock + baJson;
}

QString NewLaunchKey()
{
    return QStringLiteral("materiallib-launch-") + QUuid::createUuid().toString(QUuid::Id128);
}
} // namespace ml::kit
