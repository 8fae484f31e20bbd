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

void CMaterialLibApplication::onAddMaterialToProject(const QJsonObject& request)
{
    if (m_pRequestHandler == nullptr)
    {
        return;
    }
    const ml::CLibraryMaterialRequest material = ml::CLibraryMaterialRequest::From(request);
    const QString strMaterialJson = material.MaterialText(*m_pRequestHandler);
    QString strFailure;
    const QString strCopy = CopyMaterialTo(strMaterialJson, material.strLibId, material.strLibType,
                                           QStringLiteral("project"), material.bCloudMaterial, &strFailure);
    if (strCopy.isEmpty())
    {
        if (!strFailure.isEmpty())
        {
            SendCustomizedEvent(QStringLiteral("AddMaterialFailedEvent"),
                                Common::QJsonObjectToQString(
                                    QJsonObject{{QStringLiteral("MaterialId"), material.strMaterialId},
                                                {QStringLiteral("Reason"), strFailure}}));
        }
        return;
    }
    SendCustomizedEvent(QStringLiteral("AddMaterialToProjectEvent"), ml::MaterialAnswer(strCopy));

    if (m_pLibraryManager == nullptr)
    {
        return;
    }
    const kvt::CAppearanceInstancePtr pInstance =
        kvt::CAppearanceParser::AppearanceFromString(ml::ToModelString(strCopy));
    if (!pInstance || !m_pLibraryManager->FindUserAppearanceLibrary(ml::kProjectLibraryName))
    {
        return;
    }
    m_pLibraryManager->FindUserAppearanceLibrary(ml::kProjectLibraryName)->AddInstance(pInstance);
    if (m_pMaterialLibrary != nullptr)
    {
        m_pMaterialLibrary->OnMaterialChanged(kvt::StdStringTrans::StringToWString(pInstance->GetId()));
    }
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
    // The parameter is the material itself: copied from the parsed object, not rendered and parsed again.
    const QString strCopy =
        CopyMaterialTo(material, QString(), QStringLiteral("project"), QStringLiteral("project"), false);
    if (strCopy.isEmpty())
    {
        return;
    }
    const kvt::CAppearanceInstancePtr pInstance =
        kvt::CAppearanceParser::AppearanceFromString(ml::ToModelString(strCopy));
    const kvt::CAppearanceLibraryPtr pLibrary =
        m_pLibraryManager != nullptr ? m_pLibraryManager->FindUserAppearanceLibrary(ml::kProjectLibraryName)
                                     : nullptr;
    if (!pInstance || !pLibrary)
    {
        return;
    }
    pLibrary->AddInstance(pInstance);
    if (m_pMaterialLibrary != nullptr)
    {
        // The host may delete the dialog when told; nobody is left to answer then.
        const QPointer<CMaterialLibApplication> pAlive(this);
        m_pMaterialLibrary->OnMaterialChanged(kvt::StdStringTrans::StringToWString(pInstance->GetId()));
        if (!pAlive)
        {
            return;
        }
    }
    SendCustomizedEvent(QStringLiteral("AddMaterialToProjectEvent"), ml::MaterialAnswer(strCopy));
}
