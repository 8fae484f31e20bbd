// The configuration handshake: everything the view needs to show the libraries.

#include "CMaterialLibApplication.h"
#include "bridge/Transport.h"
#include "library/units/ConfigurationPayload.h"
#include "library/units/ProjectExport.h"
#include "library/units/SystemLibraryFile.h"
#include "operations/units/FavoriteStore.h"
#include "operations/units/NameIndex.h"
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
// The configuration as the view's sender makes it in its turn: the system library is read into
// memory of its own and both libraries are escaped into pieces that go out as they are made. A
// file that alone passes the frame limit is not read at all; one that passes it with the rest, or
// once escaped, is left out after the size pass.
class CConfigurationSend final : public ml::platform::ICopyDataStream
{
public:
    CConfigurationSend(ml::CConfigurationParts parts, QString strSystemPath)
        : m_parts(std::move(parts))
        , m_strSystemPath(std::move(strSystemPath))
    {
    }

    std::size_t Prepare() override
    {
        qint64 nFileBytes = 0;
        if (ml::ReadSystemLibraryFile(m_strSystemPath, ml::platform::kMaxCopyDataBytes, m_parts.vecSystem,
                                      nFileBytes) == ml::ESystemLibraryRead::TooLarge)
        {
            qWarning("materiallib: the system library file (%lld bytes) passes the frame limit; the "
                     "configuration goes without it",
                     static_cast<long long>(nFileBytes));
        }
        m_pStream =
            std::make_unique<ml::CConfigurationStream>(std::move(m_parts), ml::platform::kMaxCopyDataBytes);
        if (m_pStream->SystemLeftOut())
        {
            qWarning("materiallib: the system library with the rest of the configuration passes the frame "
                     "limit; the configuration goes without it");
        }
        return m_pStream->Size();
    }

    bool Write(const ml::platform::FnCopyDataPiece& fnPiece) override
    {
        const bool bWritten = m_pStream && m_pStream->Write(fnPiece);
        m_pStream.reset();
        return bWritten;
    }

private:
    ml::CConfigurationParts m_parts;
    QString m_strSystemPath;
    std::unique_ptr<ml::CConfigurationStream> m_pStream;
};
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
        ml::CConfigurationParts parts;
        parts.strUserToken = m_strUserToken;
        parts.strEngineType = m_strEngineType;
        parts.strLibIdList = m_strLibIdList;
        parts.strTexturePath = m_strTexturePath;
        parts.bApplyBtnStatus = m_bApplyBtnStatus;
        parts.strCacheDir = CMaterialRequestHandler::CacheFolderOf(m_strCacheDir);
        parts.strProject = std::move(project.strText);
        // The file is read in the message's turn; its size now is what the sender's bound reserves.
        const QString strSystemPath = ml::SystemLibraryPath(strExecutableFolder);
        const std::size_t nReserve = std::min<std::size_t>(
            parts.strProject.size() +
                2 * static_cast<std::size_t>(std::max<qint64>(0, QFileInfo(strSystemPath).size())),
            ml::platform::kMaxCopyDataBytes);
        ml::PostDialogMessageStream(hView, QStringLiteral("SendCustomizedEvent ConfigMaterialLibViewEvent"),
                                    nReserve,
                                    std::make_shared<CConfigurationSend>(std::move(parts), strSystemPath));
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
    ml::AddNames(vecNames, m_mapProjectNames, *m_pProjectNameIndex);
}

void CMaterialLibApplication::onParseDone(const QString& strFavJsonString)
{
    QJsonObject favorites;
    favorites.insert(QStringLiteral("FavJsonString"), strFavJsonString);
    favorites.insert(QStringLiteral("FavoriteLibPath"), m_strFavoriteLibPath);
    SendCustomizedEvent(QStringLiteral("ConfigFavoriteLibraryEvent"),
                        Common::QJsonObjectToQString(favorites));
}
