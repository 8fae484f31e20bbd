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
#include "platform/Logging.h"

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
        const ml::ESystemLibraryRead read = ml::ReadSystemLibraryFile(
            m_strSystemPath, ml::platform::kMaxCopyDataBytes, m_parts.vecSystem, nFileBytes);
        if (read == ml::ESystemLibraryRead::TooLarge)
        {
            qCWarning(ml::lcConfig,
                      "the system library file (%lld bytes) passes the frame limit; the configuration goes "
                      "without it",
                      static_cast<long long>(nFileBytes));
        }
        else if (read == ml::ESystemLibraryRead::NoMemory)
        {
            qCWarning(ml::lcConfig,
                      "no memory to read the system library file (%lld bytes); the configuration goes "
                      "without it",
                      static_cast<long long>(nFileBytes));
        }
        m_pStream =
            std::make_unique<ml::CConfigurationStream>(std::move(m_parts), ml::platform::kMaxCopyDataBytes);
        if (m_pStream->SystemLeftOut())
        {
            qCWarning(ml::lcConfig, "the system library with the rest of the configuration passes the frame "
                                    "limit; the configuration goes without it");
        }
        else if (m_pStream->SystemNoMemory())
        {
            qCWarning(ml::lcConfig,
                      "no memory to decode the system library (%lld bytes); the configuration "
                      "goes without it",
                      static_cast<long long>(nFileBytes));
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
    // The host's library is only walked here; its texts are made on the view's sender.
    auto pProject =
        std::make_shared<const ml::CProjectSnapshot>(ml::SnapshotProjectLibrary(m_pLibraryManager));
    if (hView != 0)
    {
        ml::CConfigurationParts parts;
        parts.strUserToken = m_strUserToken;
        parts.strEngineType = m_strEngineType;
        parts.strLibIdList = m_strLibIdList;
        parts.strTexturePath = m_strTexturePath;
        parts.bApplyBtnStatus = m_bApplyBtnStatus;
        parts.strCacheDir = CMaterialRequestHandler::CacheFolderOf(m_strCacheDir);
        parts.pProject = pProject;
        // The file is read in the message's turn; its size now is what the sender's bound reserves.
        const QString strSystemPath = ml::SystemLibraryPath(strExecutableFolder);
        const std::size_t nReserve = std::min<std::size_t>(
            pProject->nApproximateBytes +
                2 * static_cast<std::size_t>(std::max<qint64>(0, QFileInfo(strSystemPath).size())),
            ml::platform::kMaxCopyDataBytes);
        ml::PostDialogMessageStream(hView, QStringLiteral("SendCustomizedEvent ConfigMaterialLibViewEvent"),
                                    nReserve,
                                    std::make_shared<CConfigurationSend>(std::move(parts), strSystemPath));
    }
    // The project's names are the instances' own, filed from the same snapshot.
    FileProjectNamesFrom(
        std::shared_ptr<const std::vector<kvt::CAppearanceInstancePtr>>(pProject, &pProject->vecInstances));

    // The favourites kept in the folder: the view lists them, and new ones are named apart from them.
    const ml::CStoredFavorites favorites = ml::ReadStoredFavorites(m_strFavoriteLibPath);
    for (auto it = favorites.mapNames.cbegin(); it != favorites.mapNames.cend(); ++it)
    {
        AddName(it.key(), it.value(), m_mapFavoriteNames);
    }
    // onParseDone's message, made from the files' bytes on the sender, after the configuration.
    if (hView != 0)
    {
        // Escaped twice a library grows by a few per cent, by 7 at most for control bytes.
        const std::size_t nReserve = std::min<std::size_t>(
            2 * static_cast<std::size_t>(favorites.nBytes) + 4096, ml::platform::kMaxCopyDataBytes);
        // The files are read again on the sender, one at a time: the library is never held whole.
        ml::PostDialogMessageStream(
            hView, QStringLiteral("SendCustomizedEvent ConfigFavoriteLibraryEvent"), nReserve,
            std::make_shared<ml::CFavoriteConfigurationStream>(m_strFavoriteLibPath, favorites.listFiles));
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
