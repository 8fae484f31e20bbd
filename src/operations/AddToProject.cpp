// Materials that join the project: added from a library, or duplicated from the project.

#include "CMaterialLibApplication.h"
#include "operations/units/ProjectMaterial.h"

#include <orvane/AppearanceModel.h>
#include <stavel/StdStringTrans.h>

#include <QJsonObject>
#include <QPointer>
#include <quillon/CMaterialRequestHandler.h>
#include <quillon/Common.h>

void CMaterialLibApplication::onAddMaterialToProject(const QString& strParameter)
{
    QJsonObject request;
    if (Common::QStringToQJsonObject(strParameter, request))
    {
        onAddMaterialToProject(request);
    }
}

// Returns before the outcome is known when the copy runs on the worker; the view learns it from
// one of the two events sent in the callback.
void CMaterialLibApplication::onAddMaterialToProject(const QJsonObject& request)
{
    if (m_pRequestHandler == nullptr)
    {
        return;
    }
    const ml::CLibraryMaterialRequest material = ml::CLibraryMaterialRequest::From(request);
    QJsonObject parsed;
    // The text is parsed here only when the request carries it. For a material whose properties
    // are fetched, parsed stays empty and CopyMaterialThen fills in its own source.
    if (!material.FetchesProperties() && !Common::QStringToQJsonObject(material.strMaterialJson, parsed))
    {
        return;
    }
    // The callback may run after this method has returned, so it keeps its own copy of the id.
    const QString strMaterialId = material.strMaterialId;
    CopyMaterialThen(
        material, parsed, QStringLiteral("project"),
        [this, strMaterialId](const QString& strCopy, const QString& strFailure) {
            if (strCopy.isEmpty())
            {
                // An empty copy without a reason, such as a cancelled one, ends silently; only a
                // reason is worth an event.
                if (!strFailure.isEmpty())
                {
                    SendCustomizedEvent(QStringLiteral("AddMaterialFailedEvent"),
                                        Common::QJsonObjectToQString(
                                            QJsonObject{{QStringLiteral("MaterialId"), strMaterialId},
                                                        {QStringLiteral("Reason"), strFailure}}));
                }
                return;
            }
            // The view is answered before the library is touched: AddCopyToProject tells the host,
            // which may delete the dialog, and nothing after it uses this.
            SendCustomizedEvent(QStringLiteral("AddMaterialToProjectEvent"), ml::MaterialAnswer(strCopy));
            AddCopyToProject(strCopy);
        });
}

void CMaterialLibApplication::onCopyProjectMaterial(const QString& strParameter)
{
    QJsonObject material;
    if (Common::QStringToQJsonObject(strParameter, material))
    {
        onCopyProjectMaterial(material);
    }
}

void CMaterialLibApplication::onCopyProjectMaterial(const QJsonObject& material)
{
    ml::CLibraryMaterialRequest request;
    request.strLibType = QStringLiteral("project");
    // The parameter is the material itself: copied from the parsed object, not rendered and parsed again.
    CopyMaterialThen(
        request, material, QStringLiteral("project"), [this](const QString& strCopy, const QString&) {
            // The host may delete the dialog when told; nobody is left to answer then.
            const QPointer<CMaterialLibApplication> pAlive(this);
            // The order of the tests matters: an empty text is never added, and pAlive is read
            // only after AddCopyToProject has told the host. Here the view hears of the copy only
            // once it is in the library.
            if (strCopy.isEmpty() || !AddCopyToProject(strCopy) || !pAlive)
            {
                return;
            }
            SendCustomizedEvent(QStringLiteral("AddMaterialToProjectEvent"), ml::MaterialAnswer(strCopy));
        });
}

// Parses the copy back into a model instance and adds that to the manager's library. Returns false
// with nothing added when the text gives no instance or there is no library.
bool CMaterialLibApplication::AddCopyToProject(const QString& strCopy)
{
    const kvt::CAppearanceInstancePtr pInstance =
        kvt::CAppearanceParser::AppearanceFromString(ml::ToModelString(strCopy));
    const kvt::CAppearanceLibraryPtr pLibrary =
        m_pLibraryManager != nullptr ? m_pLibraryManager->FindUserAppearanceLibrary(ml::kProjectLibraryName)
                                     : nullptr;
    if (!pInstance || !pLibrary)
    {
        return false;
    }
    pLibrary->AddInstance(pInstance);
    if (m_pMaterialLibrary != nullptr)
    {
        // Kept as the last step that uses a member, because the dialog may be gone when this call
        // returns. Without a listener the material is added all the same and the result is still
        // true.
        m_pMaterialLibrary->OnMaterialChanged(kvt::StdStringTrans::StringToWString(pInstance->GetId()));
    }
    return true;
}
