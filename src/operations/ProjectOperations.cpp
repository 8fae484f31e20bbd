// Apply, update and delete project materials.

#include "CMaterialLibApplication.h"
#include "operations/units/EditedIds.h"
#include "operations/units/HostTextures.h"
#include "operations/units/ProjectMaterial.h"

#include <algorithm>
#include <orvane/AppearanceModel.h>
#include <stavel/StdStringTrans.h>

#include <QJsonObject>
#include <QPointer>
#include <quillon/Common.h>

// Text that does not parse as a JSON object ends here: no signal goes out and the edited ids stay
// pending.
void CMaterialLibApplication::onApplyMaterial(const QString& strParameter)
{
    QJsonObject request;
    if (Common::QStringToQJsonObject(strParameter, request))
    {
        onApplyMaterial(request);
    }
}

// Hands the host two things in order: the chosen material, then the ids that
// onUpdateProjectMaterial has gathered since the last hand-over. The second signal goes out even
// when the first is skipped because the library or the id is not found.
void CMaterialLibApplication::onApplyMaterial(const QJsonObject& request)
{
    const QString strMaterialId = request.value(QStringLiteral("MaterialId")).toString();
    const QString strOperateType = request.value(QStringLiteral("OperateType")).toString();

    // A host slot may delete the dialog, or wait in a nested event loop in which further
    // requests are handled.
    const QPointer<CMaterialLibApplication> pAlive(this);
    if (m_pLibraryManager != nullptr && m_pLibraryManager->FindUserAppearanceLibrary(ml::kProjectLibraryName))
    {
        const kvt::CAppearanceLibraryPtr pLibrary =
            m_pLibraryManager->FindUserAppearanceLibrary(ml::kProjectLibraryName);
        if (kvt::CAppearanceInstancePtr pAppearance =
                pLibrary->FindInstance(ml::ToModelString(strMaterialId)))
        {
            emit ApplyMaterialSignal(pAppearance, strOperateType);
            // Past this point the code reads members again, which is only valid while the dialog
            // exists.
            if (!pAlive)
            {
                return;
            }
        }
    }
    // A copy, because slots may let further edits append to the member during the emit. With [a,
    // b] handed over and c recorded meanwhile, [c] is left for the next apply.
    const QVector<kvt::String> vecHandedOver = m_vecEditedMatIdList;
    emit UpdateMaterialsSignal(vecHandedOver, strOperateType);
    if (!pAlive)
    {
        return;
    }
    ml::RemoveHandedOver(m_vecEditedMatIdList, vecHandedOver);
    // Closing comes last, so no member is touched after it. Other operate types leave the dialog
    // open.
    if (strOperateType == QLatin1String("confirm"))
    {
        close();
    }
}

void CMaterialLibApplication::onUpdateProjectMaterial(const QString& strParameter)
{
    QJsonObject request;
    if (Common::QStringToQJsonObject(strParameter, request))
    {
        onUpdateProjectMaterial(request);
    }
}

// Replaces the project library's instance with one built from the view's JSON, then records its id
// for the next onApplyMaterial.
void CMaterialLibApplication::onUpdateProjectMaterial(const QJsonObject& request)
{
    const QString strMaterialJson = request.value(QStringLiteral("MaterialJson")).toString();
    const QString strPropertyType = request.value(QStringLiteral("PropertyType")).toString();

    // A rename reaches the registry before the library is looked up, so it is kept even when there
    // is no library.
    if (strPropertyType == QLatin1String("name"))
    {
        QJsonObject material;
        if (!Common::QStringToQJsonObject(strMaterialJson, material))
        {
            return;
        }
        // AddName first files the names still waiting from a handshake, so a later slice cannot
        // put the old name back over this one.
        AddName(material.value(QStringLiteral("id")).toString(),
                material.value(QStringLiteral("name")).toString(), m_mapProjectNames);
    }

    if (m_pLibraryManager == nullptr ||
        !m_pLibraryManager->FindUserAppearanceLibrary(ml::kProjectLibraryName))
    {
        return;
    }
    const kvt::CAppearanceLibraryPtr pLibrary =
        m_pLibraryManager->FindUserAppearanceLibrary(ml::kProjectLibraryName);
    // The view's text names the textures: the host takes only paths of readable regular files.
    QJsonObject material;
    if (!Common::QStringToQJsonObject(strMaterialJson, material))
    {
        return;
    }
    // Edits the object in place, so it must run before the instance is built from it.
    ml::KeepHostTextures(material);
    const kvt::CAppearanceInstancePtr pInstance = kvt::CAppearanceParser::AppearanceFromString(
        ml::ToModelString(Common::QJsonObjectToQString(material)));
    // Returning before the delete below keeps the old instance when the new text yields none.
    if (!pInstance)
    {
        return;
    }
    // A copy: the id must outlive the old instance that leaves the library.
    const std::string strEditedId = pInstance->GetId();
    if (pLibrary->FindInstance(strEditedId))
    {
        pLibrary->DeleteInstance(strEditedId);
    }
    pLibrary->AddInstance(pInstance);
    if (m_pMaterialLibrary != nullptr)
    {
        const QPointer<CMaterialLibApplication> pAlive(this);
        m_pMaterialLibrary->OnMaterialChanged(kvt::StdStringTrans::StringToWString(strEditedId));
        if (!pAlive)
        {
            return;
        }
    }
    // Each id is listed once: three edits of "m1" leave one entry to hand over.
    if (!m_vecEditedMatIdList.contains(strEditedId))
    {
        m_vecEditedMatIdList.append(strEditedId);
    }
}

// The parameter is the bare material id, not JSON text. The view gets its answer as the string
// "true" or "false" in "DeleteFlag".
void CMaterialLibApplication::onDeleteConfirm(const QString& strParameter)
{
    QJsonObject answer;
    answer.insert(QStringLiteral("MaterialId"), strParameter);
    const QPointer<CMaterialLibApplication> pAlive(this);
    // Without a callback nothing is refused, so the deletion goes ahead.
    const bool bRefused = m_pDeleteCallback != nullptr && m_pDeleteCallback->IsDeleteRefused(strParameter);
    if (!pAlive)
    {
        // The host deleted the dialog while it decided; nobody is left to answer.
        return;
    }
    // A refusal leaves the edited ids and the name registry as they were.
    if (bRefused)
    {
        answer.insert(QStringLiteral("DeleteFlag"), QStringLiteral("false"));
        SendCustomizedEvent(QStringLiteral("DeleteConfirmEvent"), Common::QJsonObjectToQString(answer));
        return;
    }
    const std::string strId = ml::ToModelString(strParameter);
    // A deleted material must not be handed to the host as edited by the next apply.
    m_vecEditedMatIdList.erase(std::remove(m_vecEditedMatIdList.begin(), m_vecEditedMatIdList.end(), strId),
                               m_vecEditedMatIdList.end());
    DeleteName(strParameter, m_mapProjectNames);
    answer.insert(QStringLiteral("DeleteFlag"), QStringLiteral("true"));
    SendCustomizedEvent(QStringLiteral("DeleteConfirmEvent"), Common::QJsonObjectToQString(answer));
    // Runs last and reads no member afterwards, so no check that the dialog still exists is
    // needed.
    if (m_pMaterialLibrary != nullptr)
    {
        m_pMaterialLibrary->OnMaterialDeleted(strParameter.toStdWString());
    }
}
