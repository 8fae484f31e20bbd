#include "platform/FolderFiles.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace ml::platform
{
CFolderFiles::~CFolderFiles()
{
    if (m_nHandle >= 0)
    {
        ::close(static_cast<int>(m_nHandle));
    }
}

bool CFolderFiles::Open(const QString& strFolder)
{
    if (m_nHandle >= 0)
    {
        ::close(static_cast<int>(m_nHandle));
        m_nHandle = -1;
    }
    const QByteArray path = QFile::encodeName(strFolder);
    if (path.isEmpty() || path.contains('\0'))
    {
        return false;
    }
    m_nHandle = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_strPath = strFolder;
    return m_nHandle >= 0;
}

QStringList CFolderFiles::FileNames(const QString& strSuffix, int nMax) const
{
    QStringList listNames;
    // A listing of its own: the folder's descriptor keeps no read position for anyone else.
    const int nFd =
        m_nHandle < 0 ? -1 : ::openat(static_cast<int>(m_nHandle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pDir = nFd < 0 ? nullptr : ::fdopendir(nFd);
    if (pDir == nullptr)
    {
        if (nFd >= 0)
        {
            ::close(nFd);
        }
        return listNames;
    }
    const QByteArray suffix = QFile::encodeName(strSuffix);
    const std::size_t nSuffix = static_cast<std::size_t>(suffix.size());
    while (listNames.size() < nMax)
    {
        errno = 0;
        const dirent* pEntry = ::readdir(pDir);
        if (pEntry == nullptr)
        {
            break;
        }
        const char* pName = pEntry->d_name;
        const std::size_t nName = std::strlen(pName);
        // Hidden entries, "." and ".." among them, are not listed (QDir::Hidden is not asked for).
        if (pName[0] == '.' || nName <= nSuffix ||
            std::memcmp(pName + nName - nSuffix, suffix.constData(), nSuffix) != 0)
        {
            continue;
        }
        bool bFile = pEntry->d_type == DT_REG;
        if (pEntry->d_type == DT_LNK || pEntry->d_type == DT_UNKNOWN)
        {
            struct stat st;
            bFile = ::fstatat(static_cast<int>(m_nHandle), pName, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (bFile)
        {
            listNames << QFile::decodeName(QByteArray::fromRawData(pName, static_cast<int>(nName)));
        }
    }
    ::closedir(pDir);
    return listNames;
}

qint64 CFolderFiles::AppendFile(const QString& strName, qint64 nMaxSize, QByteArray& buffer) const
{
    const QByteArray name = QFile::encodeName(strName);
    if (m_nHandle < 0 || name.isEmpty() || name.contains('\0') || name.contains('/'))
    {
        return -1;
    }
    // Non-blocking, so that what became a pipe since the listing cannot stall the open.
    const int nFd =
        ::openat(static_cast<int>(m_nHandle), name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nFd < 0)
    {
        return -1;
    }
    struct stat st;
    qint64 nAppended = -1;
    if (::fstat(nFd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= nMaxSize)
    {
        const int nOld = buffer.size();
        const qint64 nWanted = static_cast<qint64>(st.st_size) + 1;
        buffer.resize(nOld + static_cast<int>(nWanted));
        char* pOut = buffer.data() + nOld;
        qint64 nDone = 0;
        bool bError = false;
        while (nDone < nWanted)
        {
            const ssize_t nRead = ::read(nFd, pOut + nDone, static_cast<std::size_t>(nWanted - nDone));
            if (nRead < 0 && errno == EINTR)
            {
                continue;
            }
            if (nRead <= 0)
            {
                bError = nRead < 0;
                break;
            }
            nDone += nRead;
        }
        const bool bTaken = !bError && nDone <= nMaxSize;
        buffer.resize(nOld + static_cast<int>(bTaken ? nDone : 0));
        nAppended = bTaken ? nDone : -1;
    }
    ::close(nFd);
    return nAppended;
}
} // namespace ml::platform
