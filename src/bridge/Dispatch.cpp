// Inbound view requests: one table routes a request type to the member that carries it out, with
// its parameter in the form that member takes, read once; the handler runs to its end on the GUI
// thread. The Linux receiver calls HandleViewRequest; on Windows nativeEvent does, for a WM_COPYDATA.

#include "CMaterialLibApplication.h"
#include "bridge/units/ViewRequest.h"
#include "platform/CopyData.h"
#include "platform/Logging.h"

#include <exception>
#include <variant>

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

    using FnNone = void (CMaterialLibApplication::*)();
    using FnText = void (CMaterialLibApplication::*)(const QString&);
    using FnObject = void (CMaterialLibApplication::*)(const QJsonObject&);
    struct CRoute
    {
        QLatin1String type;
        // What the member takes: nothing, the parameter text, or the parameter parsed as an object.
        std::variant<FnNone, FnText, FnObject> handler;
        // A parameter that is no object makes the request unhandled; otherwise it is only ignored.
        bool bObjectRequired = false;
    };
    static const CRoute aRoutes[] = {
        {QLatin1String("RequestConfigurationInfo"),
         FnNone(&CMaterialLibApplication::PrepareConfigurationInfo)},
        {QLatin1String("ExitMaterialLibraryDlg"), FnText(&CMaterialLibApplication::onCloseBtnClicked)},
        {QLatin1String("ApplyMaterial"), FnObject(&CMaterialLibApplication::onApplyMaterial)},
        {QLatin1String("DeleteProjectMaterial"), FnText(&CMaterialLibApplication::onDeleteConfirm)},
        {QLatin1String("CopyProjectMaterial"), FnObject(&CMaterialLibApplication::onCopyProjectMaterial)},
        {QLatin1String("AddMaterialToProject"), FnObject(&CMaterialLibApplication::onAddMaterialToProject)},
        {QLatin1String("UpdateProjectMaterial"), FnObject(&CMaterialLibApplication::onUpdateProjectMaterial)},
        {QLatin1String("AddMaterialToFavorite"), FnObject(&CMaterialLibApplication::onAddMaterialToFavorite)},
        {QLatin1String("DeleteFavoriteMaterial"), FnText(&CMaterialLibApplication::onDeleteFavoriteMaterial)},
        {QLatin1String("CheckMaterialName"), FnObject(&CMaterialLibApplication::onCheckMaterialName), true},
    };

    for (const CRoute& route : aRoutes)
    {
        if (request.strType != route.type)
        {
            continue;
        }
        QJsonObject parameter;
        if (std::holds_alternative<FnObject>(route.handler) &&
            !Common::QStringToQJsonObject(request.strParameter, parameter))
        {
            return !route.bObjectRequired;
        }
        // A fault in one handler is the host's to hear of, not to die of. The handler may have
        // deleted the dialog on its way, so nothing of it is touched here.
        try
        {
            if (const auto* pfnNone = std::get_if<FnNone>(&route.handler))
            {
                (this->**pfnNone)();
            }
            else if (const auto* pfnText = std::get_if<FnText>(&route.handler))
            {
                (this->**pfnText)(request.strParameter);
            }
            else
            {
                (this->*std::get<FnObject>(route.handler))(parameter);
            }
        }
        catch (const std::exception& error)
        {
            qCCritical(ml::lcDispatch, "request %s failed: %s", qUtf8Printable(request.strType),
                       error.what());
        }
        catch (...)
        {
            qCCritical(ml::lcDispatch, "request %s failed", qUtf8Printable(request.strType));
        }
        return true;
    }
    return true;
}
