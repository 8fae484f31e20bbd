#pragma once

#include "quillon/CCloudClient.h"
#include "quillon/QuillonExport.h"

#include <functional>
#include <memory>

#include <QSharedMemory>
#include <QString>
#include <QWidget>

namespace quillon
{
class CHashCache;
}

// How a view's process ended by itself.
struct CViewExit
{
    // Ended by a signal or a fault rather than by leaving.
    bool bCrashed = false;
    // The signal that ended it, where the system has signals; else 0.
    int nSignal = 0;
    // Its exit code when it left; on Windows also the fault's code.
    int nExitCode = 0;
};

// Starts the library view process and serves cloud material data from the cache folder.
class QUILLON_EXPORT CMaterialRequestHandler
{
public:
    CMaterialRequestHandler(const QString& strEngineType, const QString& strUserToken,
                            const QString& strCacheDir, const QString& strReserved);
    // The view gets a short time to leave after "DeleteWindow", then is ended; with an
    // application on this thread that runs on its events, and the destructor does not wait.
    ~CMaterialRequestHandler();

    // The cache folder that a cache folder name stands for: below MaterialLocal/, ending in "/".
    // The view is handed the same folder in the configuration handshake.
    static QString CacheFolderOf(const QString& strCacheDir);

    // The state of the launch block's shared-memory segment; NoError when a view can be started.
    QSharedMemory::SharedMemoryError GetSharedMemoryError() const;
    // Why the segment cannot serve, in plain words; empty with NoError.
    QString GetSharedMemoryErrorString() const;
    // Why the last CreateChildWindow started no view, in plain words (every path searched when
    // no view program was found); empty when it did or for other causes.
    QString GetViewStartError() const;
    // Starts the view as a child of hParent; its window id as decimal text, or "0".
    QString CreateChildWindow(const QString& strClientId, const QString& strViewArgument, WId hParent);
    QString CreateChildWindowWithOptions(const QString& strClientId, const QString& strViewArgument,
                                         const QString& strOptions, WId hParent);

    // The dialog's private copy-data folder, handed to the view started next ("--socket-dir"
    // and the launch block's "SocketDir"); empty for the usual folder.
    void SetSocketFolder(const QString& strFolder);

    // The process id of the view that CreateChildWindow started; 0 when none runs.
    qint64 GetViewProcessId() const;
    // Called on the handler's thread, from its event loop, when the view that CreateChildWindow
    // started next ends by itself; not when the handler ends it. Replaces an earlier one.
    void SetViewEndedHandler(std::function<void(const CViewExit&)> fnEnded);
    // Ends the running view as the destructor does (without waiting), so that another can start.
    void EndView();

    // Local path of a cloud library's image; empty when unknown or unsafe.
    QString GetMaterialResourcePath(const QString& strLibId, const QString& strTextureFile);
    // As above; bNotStored is set when the server sent the image but the cache could not keep it.
    QString GetMaterialResourcePath(const QString& strLibId, const QString& strTextureFile, bool& bNotStored);
    // What the dialog's texture copies know of files without reading them; shared, so that a copy
    // still running keeps it.
    std::shared_ptr<quillon::CHashCache> HashCache() const;
    // Material JSON of a cloud library's material; empty when unknown or unsafe.
    QString GetMaterialProperties(const QString& strLibId, const QString& strMaterialId);
    // The two above within the bound of one task that fetches several files (an add: the
    // material, then each texture): past its deadline nothing is fetched, and a fetch that fails
    // at it makes the handler answer from the cache only, as after one that ran into its own bound.
    // One caller at a time: a dialog's fetches run one after another on its operation worker.
    QString GetMaterialResourcePath(const QString& strLibId, const QString& strTextureFile, bool& bNotStored,
                                    const CCloudClient::CBound& bound);
    QString GetMaterialProperties(const QString& strLibId, const QString& strMaterialId,
                                  const CCloudClient::CBound& bound);

    CMaterialRequestHandler(const CMaterialRequestHandler&) = delete;
    CMaterialRequestHandler& operator=(const CMaterialRequestHandler&) = delete;

private:
    struct CPrivate;
    std::unique_ptr<CPrivate> m_pPrivate;
};
