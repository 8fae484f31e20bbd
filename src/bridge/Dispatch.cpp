// Inbound view requests: HandleViewRequest decodes one request and runs the handler of its type
// to its end on the GUI thread. The Linux receiver calls it; on Windows nativeEvent does, for a
// WM_COPYDATA.

#include "CMaterialLibApplication.h"
#include "bridge/units/ViewRequest.h"
#include "platform/CopyData.h"

#include <QJsonObject>
#include <quillon/Common.h>

bool CMaterialLibApplication::nativeEvent(const QByteArray& eventType, void* message,
                                          ml::NativeEventResult* result)
{
    ml::platform::CCopyDataMessage copyData;
    if (!ml::platform::ReadCopyDataEvent(eventType, message, copyData))
    {
        return QDialog::nativeEvent(eventType, message, result);
    }
    // A view of the message's own bytes: a large request is not copied once more.
    return HandleViewRequest(
        QByteArray::fromRawData(copyData.vecBytes.data(), static_cast<int>(copyData.vecBytes.size())));
}

bool CMaterialLibApplication::HandleViewRequest(const QByteArray& bytes)
{
    ml::CViewRequest request;
    if (!ml::DecodeViewRequest(bytes, request))
    {
        return false;
    }
    const QString& strType = request.strType;
    const QString& strParameter = request.strParameter;
    // Requests whose parameter is a JSON object get it parsed here, once; one that is no object
    // is ignored as its handler would ignore it.
    QJsonObject parameter;
    const auto parsed = [&]() { return Common::QStringToQJsonObject(strParameter, parameter); };

    if (strType == QLatin1String("RequestConfigurationInfo"))
    {
        PrepareConfigurationInfo();
    }
    else if (strType == QLatin1String("ExitMaterialLibraryDlg"))
    {
        onCloseBtnClicked(strParameter);
    }
    else if (strType == QLatin1String("ApplyMaterial"))
    {
        if (parsed())
        {
            onApplyMaterial(parameter);
        }
    }
    else if (strType == QLatin1String("DeleteProjectMaterial"))
    {
        onDeleteConfirm(strParameter);
    }
    else if (strType == QLatin1String("CopyProjectMaterial"))
    {
        if (parsed())
        {
            onCopyProjectMaterial(parameter);
        }
    }
    else if (strType == QLatin1String("AddMaterialToProject"))
    {
        if (parsed())
        {
            onAddMaterialToProject(parameter);
        }
    }
    else if (strType == QLatin1String("UpdateProjectMaterial"))
    {
        if (parsed())
        {
            onUpdateProjectMaterial(parameter);
        }
    }
    else if (strType == QLatin1String("AddMaterialToFavorite"))
    {
        if (parsed())
        {
            onAddMaterialToFavorite(parameter);
        }
    }
    else if (strType == QLatin1String("DeleteFavoriteMaterial"))
    {
        onDeleteFavoriteMaterial(strParameter);
    }
    else if (strType == QLatin1String("CheckMaterialName"))
    {
        if (!parsed())
        {
            return false;
        }
        const QString strGranted = GenerateNoRepeatName(
            parameter.value(QStringLiteral("MaterialName")).toString(), m_mapProjectNames);
        // Reading a missing member adds it as null, so the answer always carries "MaterialId".
        const QString strId = parameter[QStringLiteral("MaterialId")].toString();
        AddName(strId, strGranted, m_mapProjectNames);
        parameter.insert(QStringLiteral("MaterialName"), strGranted);
        SendCustomizedEvent(QStringLiteral("ModifyMaterialNameEvent"),
                            Common::QJsonObjectToQString(parameter));
    }
    return true;
}
