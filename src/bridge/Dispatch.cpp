// Inbound view requests: one table routes a request type to the member that carries it out, with
// its parameter in the form that member takes, read once. A request that comes while an
// operation does its long part off the GUI thread waits, in order, until it is done. The Linux
// receiver calls HandleViewRequest; on Windows nativeEvent does, for a WM_COPYDATA.

#include "CMaterialLibApplication.h"
#include "bridge/units/RequestQueue.h"
#include "bridge/units/ViewRequest.h"
#include "platform/CopyData.h"
#include "platform/Logging.h"

#include <exception>
#include <variant>

#include <QJsonObject>
#include <quillon/Common.h>

namespace
{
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

template <std::size_t N> const CRoute* FindRoute(const CRoute (&aRoutes)[N], const QString& strType)
{
    for (const CRoute& route : aRoutes)
    {
        if (strType == route.type)
        {
            return &route;
        }
    }
    return nullptr;
}

// The parameter as the route's member takes it; false when an object is due and there is none.
bool ReadParameter(const CRoute& route, const ml::CViewRequest& request, QJsonObject& parameter)
{
    return !std::holds_alternative<FnObject>(route.handler) ||
           Common::QStringToQJsonObject(request.strParameter, parameter);
}

void Run(CMaterialLibApplication& dialog, const CRoute& route, const ml::CViewRequest& request,
         const QJsonObject& parameter)
{
    // A fault in one handler is the host's to hear of, not to die of. The handler may have
    // deleted the dialog on its way, so nothing of it is touched here.
    try
    {
        if (const auto* pfnNone = std::get_if<FnNone>(&route.handler))
        {
            (dialog.**pfnNone)();
        }
        else if (const auto* pfnText = std::get_if<FnText>(&route.handler))
        {
            (dialog.**pfnText)(request.strParameter);
        }
        else
        {
            (dialog.*std::get<FnObject>(route.handler))(parameter);
        }
    }
    catch (const std::exception& error)
    {
        qCCritical(ml::lcDispatch, "request %s failed: %s", qUtf8Printable(request.strType), error.what());
    }
    catch (...)
    {
        qCCritical(ml::lcDispatch, "request %s failed", qUtf8Printable(request.strType));
    }
}
} // namespace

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

    const CRoute* pRoute = FindRoute(aRoutes, request.strType);
    if (pRoute == nullptr)
    {
        return true;
    }
    QJsonObject parameter;
    if (!ReadParameter(*pRoute, request, parameter))
    {
        return !pRoute->bObjectRequired;
    }
    if (!m_pRequestQueue)
    {
        // A waiting request is read again when its turn comes; the answer above stands as given.
        m_pRequestQueue = std::make_unique<ml::CRequestQueue>([this](const ml::CViewRequest& waiting) {
            const CRoute* pWaitingRoute = FindRoute(aRoutes, waiting.strType);
            QJsonObject waitingParameter;
            if (pWaitingRoute != nullptr && ReadParameter(*pWaitingRoute, waiting, waitingParameter))
            {
                Run(*this, *pWaitingRoute, waiting, waitingParameter);
            }
        });
    }
    if (m_pRequestQueue->MustWait())
    {
        return m_pRequestQueue->Append(std::move(request));
    }
    Run(*this, *pRoute, request, parameter);
    return true;
}
