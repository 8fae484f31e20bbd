// The configuration handshake: everything the view needs to show the libraries.

#include "CMaterialLibApplication.h"
#include "bridge/Transport.h"
#include "library/units/ConfigurationPayload.h"
#include "library/units/ProjectExport.h"
#include "library/units/SystemLibraryFile.h"
#include "operations/units/FavoriteStore.h"
#include "platform/CopyData.h"
#include "platform/CopyDataCore.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QFileInfo>
#include <QJsonObject>
#include <quillon/CMaterialRequestHandler.h>
#include <quillon/Common.h>

namespace
{
// Runs on the view's sender in the configuration's turn: reads the system library into the
// buffer that the message is built in and escapes both libraries there. A file that alone
// passes the frame limit is not read at all; one that passes it with the rest, or once escaped,
// is left out after the size pass.
std::vector<char> ReadAndEncode(const QString& strSystemPath, ml::CConfigurationParts& parts)
{
    std::vector<char> vecSystem;
    qint64 nFileBytes = 0;
    const bool bTooLarge =
        ml::ReadSystemLibraryFile(strSystemPath, ml::platform::kMaxCopyDataBytes, parts.strProject.size(),
                                  vecSystem, nFileBytes) == ml::ESystemLibraryRead::TooLarge;
    parts.vecSystem = std::move(vecSystem);
    if (bTooLarge)
    {
        qWarning("materiallib: the system library file (%lld bytes) passes the frame limit; the "
                 "configuration goes without it",
                 static_cast<long long>(nFileBytes));
    }
    ml::CConfigurationMessage message =
        ml::EncodeConfigurationMessage(std::move(parts), ml::platform::kMaxCopyDataBytes);
    if (message.bSystemLeftOut)
    {
        qWarning("materiallib: the system library with the rest of the configuration passes the frame "
                 "limit; the configuration goes without it");
    }
    return std::move(message.vecBytes);
}
} // namespace

void CMaterialLibApplication::PrepareConfigurationInfo()
{
    const QString strExecutableFolder = ml::platform::ExecutableFolderText();
    m_strTexturePath = ml::SystemTexturePath(strExecutableFolder);
    const auto hView = static_cast<ml::platform::NativeWindowHandle>(m_hViewWnd);
    ml::CProjectExport project = ml::ExportProjectLibrary(m_pLibraryManager);
    // The text is kept only where the names must be parsed out of it.
    const std::string strProjectText = project.bPairsKnown ? std::string() : project.strText;
    if (hView != 0)
    {
        auto pParts = std::make_shared<ml::CConfigurationParts>();
        pParts->strUserToken = m_strUserToken;
        pParts->strEngineType = m_strEngineType;
        pParts->strLibIdList = m_strLibIdList;
        pParts->strTexturePath = m_strTexturePath;
        pParts->bApplyBtnStatus = m_bApplyBtnStatus;
        pParts->strCacheDir = CMaterialRequestHandler::CacheFolderOf(m_strCacheDir);
        pParts->strProject = std::move(project.strText);
        // The file is read in the message's turn; its size now is what the sender's bound reserves.
        const QString strSystemPath = ml::SystemLibraryPath(strExecutableFolder);
        const std::size_t nReserve = std::min<std::size_t>(
            pParts->strProject.size() +
                2 * static_cast<std::size_t>(std::max<qint64>(0, QFileInfo(strSystemPath).size())),
            ml::platform::kMaxCopyDataBytes);
        ml::PostDialogMessageLater(hView, QStringLiteral("SendCustomizedEvent ConfigMaterialLibViewEvent"),
                                   nReserve,
                                   [pParts, strSystemPath] { return ReadAndEncode(strSystemPath, *pParts); });
    }

    // The favourites kept in the folder: the view lists them, and new ones are named apart from them.
    const ml::CStoredFavorites favorites = ml::ReadStoredFavorites(m_strFavoriteLibPath);
    for (auto it = favorites.mapNames.cbegin(); it != favorites.mapNames.cend(); ++it)
    {
        AddName(it.key(), it.value(), m_mapFavoriteNames);
    }
    // onParseDone's message, built from the files' bytes without the detour through QJsonObject.
    if (hView != 0)
    {
        ml::PostEncodedDialogMessage(
            hView, QStringLiteral("SendCustomizedEvent ConfigFavoriteLibraryEvent"),
            ml::EncodeFavoriteConfigurationMessage(favorites.baLibrary, m_strFavoriteLibPath));
    }

    // The names registered are those of the text just sent, so view and registry agree.
    const ml::CNamePairs vecNames = project.bPairsKnown
                                        ? std::move(project.vecPairs)
                                        : ml::NamesOfProjectText(ml::ProjectTextOf(strProjectText));
    for (const auto& name : vecNames)
    {
        AddName(name.first, name.second, m_mapProjectNames);
    }
}

void CMaterialLibApplication::onParseDone(const QString& strFavJsonString)
{
    QJsonObject favorites;
    favorites.insert(QStringLiteral("FavJsonString"), strFavJsonString);
    favorites.insert(QStringLiteral("FavoriteLibPath"), m_strFavoriteLibPath);
    SendCustomizedEvent(QStringLiteral("ConfigFavoriteLibraryEvent"),
                        Common::QJsonObjectToQString(favorites));
}
