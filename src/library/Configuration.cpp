// The configuration handshake: everything the view needs to show the libraries.

#include "CMaterialLibApplication.h"
#include "library/units/ConfigurationPayload.h"
#include "library/units/ProjectExport.h"
#include "library/units/SystemLibraryFile.h"
#include "operations/units/FavoriteStore.h"
#include "platform/CopyData.h"
#include "platform/CopyDataCore.h"

#include <atomic>
#include <thread>
#include <utility>

#include <QJsonObject>
#include <quillon/Common.h>

namespace
{
// Configurations being encoded on workers; past this many the next one is encoded in place, so
// a view that keeps asking cannot make the dialog hold any number of library copies.
constexpr int kMaxEncodingWorkers = 2;
std::atomic<int> g_nEncodingWorkers{0};

// Reads the system library into the buffer that the message is built in, escapes both libraries
// and hands the message to the transport. A file whose text could never go within the frame
// limit is not read at all; one that passes it once escaped is left out after the size pass.
void ReadEncodeAndPost(ml::platform::NativeWindowHandle hView, ml::CConfigurationParts parts,
                       const QString& strSystemPath)
{
    const std::size_t nLeastOther = ml::LeastConfigurationMessageBytes(0, parts) + parts.strProject.size();
    const std::size_t nMaxFile =
        nLeastOther < ml::platform::kMaxCopyDataBytes ? ml::platform::kMaxCopyDataBytes - nLeastOther : 0;
    qint64 nFileBytes = 0;
    if (ml::ReadSystemLibraryFile(strSystemPath, nMaxFile, parts.strProject.size(), parts.vecSystem,
                                  nFileBytes) == ml::ESystemLibraryRead::TooLarge)
    {
        qWarning("materiallib: the system library file (%lld bytes) passes the frame limit; the "
                 "configuration goes without it",
                 static_cast<long long>(nFileBytes));
    }
    ml::CConfigurationMessage message =
        ml::EncodeConfigurationMessage(std::move(parts), ml::platform::kMaxCopyDataBytes);
    if (message.bSystemLeftOut)
    {
        qWarning("materiallib: the system library escaped for the configuration passes the frame limit; "
                 "the configuration goes without it");
    }
    if (!message.vecBytes.empty())
    {
        ml::platform::PostCopyData(hView, std::move(message.vecBytes));
    }
}

// The file's reading and the escaping, most of the handshake's work, run off the GUI thread; the
// message then leaves as every other one does. Interim until the transport takes encoded
// messages in order.
void SendConfiguration(ml::platform::NativeWindowHandle hView, ml::CConfigurationParts parts,
                       const QString& strSystemPath)
{
    int nWorkers = g_nEncodingWorkers.load();
    do
    {
        if (nWorkers >= kMaxEncodingWorkers)
        {
            ReadEncodeAndPost(hView, std::move(parts), strSystemPath);
            return;
        }
    } while (!g_nEncodingWorkers.compare_exchange_weak(nWorkers, nWorkers + 1));
    try
    {
        std::thread(
            [hView](ml::CConfigurationParts owned, const QString& strPath) {
                ReadEncodeAndPost(hView, std::move(owned), strPath);
                --g_nEncodingWorkers;
            },
            std::move(parts), strSystemPath)
            .detach();
    }
    catch (...)
    {
        --g_nEncodingWorkers;
        ReadEncodeAndPost(hView, std::move(parts), strSystemPath);
    }
}
} // namespace

void CMaterialLibApplication::PrepareConfigurationInfo()
{
    const QString strExecutableFolder = ml::platform::ExecutableFolderText();
    m_strTexturePath = ml::SystemTexturePath(strExecutableFolder);
    ml::CProjectExport project = ml::ExportProjectLibrary(m_pLibraryManager);
    // The text is kept only where the names must be parsed out of it.
    const std::string strProjectText = project.bPairsKnown ? std::string() : project.strText;

    const auto hView = static_cast<ml::platform::NativeWindowHandle>(m_hViewWnd);
    if (hView != 0)
    {
        ml::CConfigurationParts parts;
        parts.strUserToken = m_strUserToken;
        parts.strEngineType = m_strEngineType;
        parts.strLibIdList = m_strLibIdList;
        parts.strTexturePath = m_strTexturePath;
        parts.bApplyBtnStatus = m_bApplyBtnStatus;
        parts.strCacheDir = Common::GetMaterialLocalDir() + m_strCacheDir + QStringLiteral("/");
        parts.strProject = std::move(project.strText);
        SendConfiguration(hView, std::move(parts), ml::SystemLibraryPath(strExecutableFolder));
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
        ml::platform::PostCopyData(
            hView, ml::EncodeFavoriteConfigurationMessage(favorites.baLibrary, m_strFavoriteLibPath));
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
