// The configuration handshake: everything the view needs to show the libraries.

#include "CMaterialLibApplication.h"
#include "library/units/ConfigurationPayload.h"
#include "library/units/ProjectExport.h"
#include "library/units/SystemLibraryFile.h"
#include "operations/units/FavoriteStore.h"
#include "platform/CopyData.h"
#include "platform/CopyDataCore.h"

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include <QJsonObject>
#include <quillon/CMaterialRequestHandler.h>
#include <quillon/Common.h>

namespace
{
// Configurations being encoded on workers; past this many the next one is encoded in place, so
// a view that keeps asking cannot make the dialog hold any number of library copies.
constexpr int kMaxEncodingWorkers = 2;
std::atomic<int> g_nEncodingWorkers{0};

// The file is read into a buffer with room for the message around it; a project export up to
// this size fits too, a larger one makes the buffer move once.
constexpr std::size_t kProjectRoomBytes = 16u << 20;

// Reads the system library into the buffer that the message is built in, escapes both libraries
// and hands the message to the transport. A file that alone passes the frame limit is not read
// at all; one that passes it with the rest, or once escaped, is left out after the size pass.
void ReadEncodeAndPost(ml::platform::NativeWindowHandle hView, const QString& strSystemPath,
                       std::future<ml::CConfigurationParts> futureParts)
{
    std::vector<char> vecSystem;
    qint64 nFileBytes = 0;
    const bool bTooLarge =
        ml::ReadSystemLibraryFile(strSystemPath, ml::platform::kMaxCopyDataBytes, kProjectRoomBytes,
                                  vecSystem, nFileBytes) == ml::ESystemLibraryRead::TooLarge;
    ml::CConfigurationParts parts;
    try
    {
        parts = futureParts.get();
    }
    catch (const std::future_error&)
    {
        return; // the handshake ended before its configuration was complete
    }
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
    if (!message.vecBytes.empty())
    {
        ml::platform::PostCopyData(hView, std::move(message.vecBytes));
    }
}

// Starts reading the file on a worker while the GUI thread exports the project; the worker then
// escapes both, most of the handshake's work, and the message leaves as every other one does
// (interim until the transport takes encoded messages in order). The returned promise takes the
// rest of the configuration; when no worker is free, fulfilling it does all of the work in place.
class CConfigurationSend
{
public:
    CConfigurationSend(ml::platform::NativeWindowHandle hView, QString strSystemPath)
        : m_hView(hView)
        , m_strSystemPath(std::move(strSystemPath))
    {
        int nWorkers = g_nEncodingWorkers.load();
        do
        {
            if (nWorkers >= kMaxEncodingWorkers)
            {
                return;
            }
        } while (!g_nEncodingWorkers.compare_exchange_weak(nWorkers, nWorkers + 1));
        try
        {
            std::thread(
                [hView, strPath = m_strSystemPath](std::future<ml::CConfigurationParts> futureParts) {
                    ReadEncodeAndPost(hView, strPath, std::move(futureParts));
                    --g_nEncodingWorkers;
                },
                m_promise.get_future())
                .detach();
            m_bWorker = true;
        }
        catch (...)
        {
            --g_nEncodingWorkers;
        }
    }

    void Send(ml::CConfigurationParts parts)
    {
        if (m_bWorker)
        {
            m_promise.set_value(std::move(parts));
            return;
        }
        m_promise.set_value(std::move(parts));
        ReadEncodeAndPost(m_hView, m_strSystemPath, m_promise.get_future());
    }

private:
    ml::platform::NativeWindowHandle m_hView;
    QString m_strSystemPath;
    std::promise<ml::CConfigurationParts> m_promise;
    bool m_bWorker = false;
};
} // namespace

void CMaterialLibApplication::PrepareConfigurationInfo()
{
    const QString strExecutableFolder = ml::platform::ExecutableFolderText();
    m_strTexturePath = ml::SystemTexturePath(strExecutableFolder);
    const auto hView = static_cast<ml::platform::NativeWindowHandle>(m_hViewWnd);
    std::optional<CConfigurationSend> send;
    if (hView != 0)
    {
        send.emplace(hView, ml::SystemLibraryPath(strExecutableFolder));
    }

    ml::CProjectExport project = ml::ExportProjectLibrary(m_pLibraryManager);
    // The text is kept only where the names must be parsed out of it.
    const std::string strProjectText = project.bPairsKnown ? std::string() : project.strText;
    if (send)
    {
        ml::CConfigurationParts parts;
        parts.strUserToken = m_strUserToken;
        parts.strEngineType = m_strEngineType;
        parts.strLibIdList = m_strLibIdList;
        parts.strTexturePath = m_strTexturePath;
        parts.bApplyBtnStatus = m_bApplyBtnStatus;
        parts.strCacheDir = CMaterialRequestHandler::CacheFolderOf(m_strCacheDir);
        parts.strProject = std::move(project.strText);
        send->Send(std::move(parts));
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
