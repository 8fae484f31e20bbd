// Independent copies of materials, with their texture images, for the project or the favourites.
// The long part of a copy (cloud fetches, large images) runs on the dialog's operation worker;
// names, the favourite's file and what the host is told follow on the GUI thread.

#include "CMaterialLibApplication.h"
#include "bridge/units/RequestQueue.h"
#include "operations/units/FavoriteStore.h"
#include "operations/units/ProjectMaterial.h"
#include "operations/units/TextureCopy.h"
#include "platform/Logging.h"

#include <algorithm>
#include <memory>

#include <QDir>
#include <QJsonObject>
#include <quillon/CMaterialRequestHandler.h>
#include <quillon/Common.h>

namespace
{
// Compared with the destination type; any other destination is treated as the project.
const QString kFavoriteType = QStringLiteral("favorite");
// Local images up to this much are copied on the GUI thread: that takes a few milliseconds.
constexpr qint64 kOffThreadBytes = 4 * 1024 * 1024;

// The favourites path must already end in a separator, as the subfolder's name is appended
// directly to it.
QString TextureFolderOf(bool bToFavorite, const QString& strFavoriteLibPath)
{
    // Project copies go to the user's private cache folder, never into a shared folder, where
    // anyone could plant a file or a link under a copy's name.
    return bToFavorite ? strFavoriteLibPath + QStringLiteral("UserLib Textures/")
                       : Common::GetProjectTextureDir();
}

// Gathers what the texture functions need to find an image. Without a handler fnCloudFile stays
// empty, so nothing can be fetched through the origin. The function holds the bare handler pointer
// and the bound with its pointer to the cancel flag, so an origin must not be used after either is
// gone.
ml::CTextureOrigin OriginOf(CMaterialRequestHandler* pRequestHandler, const QString& strLibType,
                            bool bCloudMaterial, const QString& strLibId, const QString& strSystemFolder,
                            const QString& strFavoriteFolder, const CCloudClient::CBound& bound)
{
    ml::CTextureOrigin origin;
    origin.strLibType = strLibType;
    origin.bCloudMaterial = bCloudMaterial;
    origin.strSystemFolder = strSystemFolder;
    origin.strFavoriteFolder = strFavoriteFolder;
    if (pRequestHandler != nullptr)
    {
        origin.fnCloudFile = [pRequestHandler, strLibId, bound](const QString& strTextureFile,
                                                                bool& bNotStored) {
            return pRequestHandler->GetMaterialResourcePath(strLibId, strTextureFile, bNotStored, bound);
        };
    }
    return origin;
}

// The server's copy of a cloud material knows nothing of where the view found it; the view's
// text records that origin, and the favourite is matched by it after a restart.
QString WithViewOrigin(const QString& strFetched, const QString& strViewText)
{
    QJsonObject fetched;
    QJsonObject viewed;
    // If either text does not parse, the fetched one goes on unchanged: losing the origin is
    // better than losing the copy.
    if (!Common::QStringToQJsonObject(strFetched, fetched) ||
        !Common::QStringToQJsonObject(strViewText, viewed))
    {
        return strFetched;
    }
    for (const char* pszMember : {"source_lib_type", "source_lib_id", "source_material_id"})
    {
        const QString strMember = QString::fromLatin1(pszMember);
        // A member that the view's text lacks keeps the fetched value. With source_lib_id "A"
        // fetched and "B" in the view's text, the result has "B".
        if (viewed.contains(strMember))
        {
            fetched.insert(strMember, viewed.value(strMember));
        }
    }
    return Common::QJsonObjectToQString(fetched);
}

// The handler's cache; without a handler (tests), one loaded for the copy.
std::shared_ptr<quillon::CHashCache> HashCacheOf(CMaterialRequestHandler* pRequestHandler)
{
    // Shared ownership keeps the cache alive for as long as a copy on the worker uses it.
    return pRequestHandler != nullptr ? pRequestHandler->HashCache() : Common::LoadHashCache();
}

QString TimedOutReason()
{
    // Dividing by 1000.0 keeps fractions: 2500 ms reads as 2.5 s.
    return QStringLiteral("The cloud server did not send the material and its textures within %1 s.")
        .arg(CCloudClient::DefaultTimeoutMs() / 1000.0);
}
} // namespace

// Text that does not parse gives an empty result and leaves pstrFailure untouched.
QString CMaterialLibApplication::CopyMaterialTo(const QString& strMaterialJson, const QString& strLibId,
                                                const QString& strSrcLibType, const QString& strDstLibType,
                                                bool bCloudMaterial, QString* pstrFailure)
{
    QJsonObject material;
    if (!Common::QStringToQJsonObject(strMaterialJson, material))
    {
        return QString();
    }
    return CopyMaterialTo(std::move(material), strLibId, strSrcLibType, strDstLibType, bCloudMaterial,
                          pstrFailure);
}

// The blocking form of the copy: it chooses, copies and finishes on the calling thread and returns
// the new text, or an empty one. CopyMaterialThen takes the same steps but can put the first two
// on the worker.
QString CMaterialLibApplication::CopyMaterialTo(QJsonObject material, const QString& strLibId,
                                                const QString& strSrcLibType, const QString& strDstLibType,
                                                bool bCloudMaterial, QString* pstrFailure)
{
    const bool bToFavorite = strDstLibType == kFavoriteType;
    const ml::CTextureOrigin origin =
        OriginOf(m_pRequestHandler, strSrcLibType, bCloudMaterial, strLibId, m_strTexturePath,
                 m_strFavoriteLibPath, CCloudClient::CBound());
    // Has to come before CopyTextures, which takes the material over by move.
    const std::vector<ml::CTextureSource> vecSources = ml::ChooseTextureSources(material, origin);
    ml::CTexturesCopied copied = ml::CopyTextures(std::move(material), vecSources, origin,
                                                  TextureFolderOf(bToFavorite, m_strFavoriteLibPath),
                                                  bToFavorite, *HashCacheOf(m_pRequestHandler));
    return FinishCopy(copied, bToFavorite, pstrFailure);
}

// Splits the copy in two: fnWork fetches and copies the images, and returns a function that
// finishes the copy and calls fnDone. fnDone gets the new text, or an empty text with a reason
// where there is one to tell.
void CMaterialLibApplication::CopyMaterialThen(const ml::CLibraryMaterialRequest& request,
                                               QJsonObject material, const QString& strDstLibType,
                                               FnCopyDone fnDone)
{
    const bool bToFavorite = strDstLibType == kFavoriteType;
    const bool bFetched = request.FetchesProperties();
    CMaterialRequestHandler* pRequestHandler = m_pRequestHandler;
    // The folders are read from the members now, so the work has its own values and a later change
    // does not reach a copy under way.
    const QString strSystemFolder = m_strTexturePath;
    const QString strFavoriteFolder = m_strFavoriteLibPath;
    const QString strTextureFolder = TextureFolderOf(bToFavorite, m_strFavoriteLibPath);
    std::shared_ptr<quillon::CHashCache> pHashCache = HashCacheOf(pRequestHandler);
    // Touches nothing of the dialog: it may run on the worker. The handler outlives it, as the
    // dialog waits for the worker before the handler goes.
    auto fnWork = [this, request, material, bToFavorite, bFetched, pRequestHandler, strSystemFolder,
                   strFavoriteFolder, strTextureFolder, pHashCache,
                   fnDone](const std::atomic<bool>& bCancelled) -> ml::CRequestQueue::FnFinish {
        // One deadline for all the fetches of the copy, however many textures it has.
        const CCloudClient::CBound bound{QDeadlineTimer(CCloudClient::DefaultTimeoutMs()), &bCancelled};
        // Makes the finishing function for a failure rather than calling fnDone at once, so that
        // fnDone is not run from inside the work.
        const auto fnFailed = [fnDone](const QString& strFailure) {
            return [fnDone, strFailure]() { fnDone(QString(), strFailure); };
        };
        // The captured material is const inside the lambda; the work changes and moves this copy
        // instead.
        QJsonObject source = material;
        if (bFetched)
        {
            QString strText =
                pRequestHandler != nullptr ? request.MaterialText(*pRequestHandler, bound) : QString();
            if (bToFavorite && !strText.isEmpty())
            {
                // Only a favourite needs the view's origin members, and they must be in before the
                // text is parsed into source.
                strText = WithViewOrigin(strText, request.strMaterialJson);
            }
            if (!Common::QStringToQJsonObject(strText, source))
            {
                // Tells a refusal from a timeout. A failure with time left carries no reason, so
                // onAddMaterialToProject stays silent; one after the deadline is reported to the
                // user.
                if (!bound.deadline.hasExpired())
                {
                    return fnFailed(QString());
                }
                qCWarning(ml::lcCopy,
                          "cloud material %s of %s not copied: not fetched within the add's bound",
                          qUtf8Printable(request.strMaterialId), qUtf8Printable(request.strLibId));
                return fnFailed(TimedOutReason());
            }
        }
        const ml::CTextureOrigin origin =
            OriginOf(pRequestHandler, request.strLibType, request.bCloudMaterial, request.strLibId,
                     strSystemFolder, strFavoriteFolder, bound);
        const std::vector<ml::CTextureSource> vecSources = ml::ChooseTextureSources(source, origin);
        const bool bCloudMissing =
            std::any_of(vecSources.begin(), vecSources.end(), [](const ml::CTextureSource& texture) {
                // A cloud texture without a path that is not marked bNotStored did not arrive.
                // Those marked are left to FinishCopy, which has a reason of its own for them.
                return texture.IsCloud() && texture.strSourcePath.isEmpty() && !texture.bNotStored;
            });
        // All three conditions are needed: a missing image while time is left does not stop the
        // copy here, nor does one of a material whose text came with the request.
        if (bFetched && bCloudMissing && bound.deadline.hasExpired())
        {
            qCWarning(ml::lcCopy, "%s not copied: the cloud server did not send it within the add's bound",
                      qUtf8Printable(source.value(QStringLiteral("name")).toString()));
            return fnFailed(TimedOutReason());
        }
        // The result goes from the work to the finishing function behind a shared pointer, so that
        // function can be copied while FinishCopy still gets an object it may change.
        auto pCopied = std::make_shared<ml::CTexturesCopied>(ml::CopyTextures(
            std::move(source), vecSources, origin, strTextureFolder, bToFavorite, *pHashCache, &bCancelled));
        return [this, pCopied, bToFavorite, fnDone]() {
            QString strFailure;
            // FinishCopy reads and changes the dialog's name maps, which is why it is called here
            // and not in the work.
            const QString strCopy = FinishCopy(*pCopied, bToFavorite, &strFailure);
            fnDone(strCopy, strFailure);
        };
    };
    // Built without a handler, so that measuring the images cannot start a cloud fetch on the
    // calling thread.
    const ml::CTextureOrigin localOrigin =
        OriginOf(nullptr, request.strLibType, request.bCloudMaterial, request.strLibId, strSystemFolder,
                 strFavoriteFolder, CCloudClient::CBound());
    // A fetched material goes to the worker without being measured. For others the limit is
    // inclusive: 4194304 bytes stay on this thread, 4194305 do not.
    const bool bOffThread = bFetched || ml::LocalTextureBytes(material, localOrigin) > kOffThreadBytes;
    ml::RunOperation(bOffThread ? m_pRequestQueue.get() : nullptr, std::move(fnWork));
}

// Gives the copied material its id and free name, stores it if it is a favourite, and returns its
// text. An empty result means no copy; pstrFailure is set only for a texture that could not be
// stored.
QString CMaterialLibApplication::FinishCopy(ml::CTexturesCopied& copied, bool bToFavorite,
                                            QString* pstrFailure)
{
    QJsonObject& material = copied.material;
    // Tested before the cancel flag, so this reason is still given when both are set.
    if (!copied.strNotStored.isEmpty())
    {
        qCWarning(ml::lcCopy, "%s not copied: its texture %s could not be stored in the cloud cache",
                  qUtf8Printable(material.value(QStringLiteral("name")).toString()),
                  qUtf8Printable(copied.strNotStored));
        if (pstrFailure != nullptr)
        {
            *pstrFailure = QStringLiteral("The texture %1 could not be stored in the cloud cache: "
                                          "its folder is full or cannot be written.")
                               .arg(copied.strNotStored);
        }
        return QString();
    }
    // Left before an id or a name is taken, so a cancelled copy leaves nothing in the name maps.
    if (copied.bCancelled)
    {
        return QString();
    }
    const QString strNewId = NewGUID32();
    material.insert(QStringLiteral("id"), strNewId);
    // Favourites and project materials have separate maps, so a copy in one may bear a name used
    // in the other.
    QMap<QString, QString>& mapNames = bToFavorite ? m_mapFavoriteNames : m_mapProjectNames;
    const QString strFreeName =
        GenerateNoRepeatName(material.value(QStringLiteral("name")).toString(), mapNames);
    material.insert(QStringLiteral("name"), strFreeName);
    // The name is taken under the new id before the favourite is stored; that id is what
    // DeleteName needs to free it again.
    AddName(strNewId, strFreeName, mapNames);

    // Rendered only after the new id and name are in, so the stored file and the returned text
    // agree.
    const QString strCopyText = Common::QJsonObjectToQString(material);
    // A project copy skips the store; putting it into the library is left to the caller, as
    // AddCopyToProject does.
    if (bToFavorite && ml::StoreFavorite(m_strFavoriteLibPath, strNewId, strCopyText, copied.bComplete) !=
                           ml::EFavoriteStored::Stored)
    {
        // A favourite that was not stored is not announced, and its name is free again.
        DeleteName(strNewId, mapNames);
        return QString();
    }
    return strCopyText;
}
