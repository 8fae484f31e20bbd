/*
 * Records the device and inode of the view's socket file, then lets a QFileSystemWatcher report
 * changes to it. Each report looks at the file anew, and the first that finds it missing or
 * different ends the watch and calls back.
 */
#include "CopyDataFrame.h"
#include "ViewEndpoint.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileSystemWatcher>

namespace ml::platform
{
namespace
{
// The socket's identity, so that a new socket under the old name counts as the old one gone.
bool SocketIdentity(const std::string& strPath, dev_t& nDevice, ino_t& nInode)
{
    struct stat info = {};
    // lstat, so a link put under the name is no socket.
    if (::lstat(strPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return false;
    nDevice = info.st_dev;
    nInode = info.st_ino;
    return true;
}
} // namespace

QObject* WatchCopyDataEndpoint(QObject* pParent, NativeWindowHandle hTarget, std::function<void()> fnGone)
{
    const std::string strPath = CopyDataSocketPath(hTarget, false);
    dev_t nDevice = 0;
    ino_t nInode = 0;
    if (strPath.empty() || !SocketIdentity(strPath, nDevice, nInode))
        return nullptr;
    auto* pWatcher = new QFileSystemWatcher(pParent);
    if (!pWatcher->addPath(QFile::decodeName(strPath.c_str())))
    {
        delete pWatcher;
        return nullptr;
    }
    QObject::connect(pWatcher, &QFileSystemWatcher::fileChanged, pWatcher,
                     [pWatcher, strPath, nDevice, nInode, fnGone = std::move(fnGone)]() {
                         dev_t nNowDevice = 0;
                         ino_t nNowInode = 0;
                         // fileChanged also comes for changes such as permissions; the same device
                         // and inode mean the socket is still there.
                         if (SocketIdentity(strPath, nNowDevice, nNowInode) && nNowDevice == nDevice &&
                             nNowInode == nInode)
                             return;
                         // Cut off first so that fnGone runs once; deleteLater because this runs
                         // inside the watcher's own signal.
                         pWatcher->disconnect();
                         pWatcher->deleteLater();
                         fnGone();
                     });
    return pWatcher;
}
} // namespace ml::platform
