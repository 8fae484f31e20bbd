#include "platform/FolderFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace ml::platform
{
namespace
{
bool IsAscii(const char* pName, std::size_t nName)
{
    return std::all_of(pName, pName + nName, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Names as QFile has them; ASCII, the common case, without the trip through the locale's codec.
QString DecodedName(const char* pName, std::size_t nName)
{
    return IsAscii(pName, nName) ? QString::fromLatin1(pName, static_cast<int>(nName))
                                 : QFile::decodeName(QByteArray(pName, static_cast<int>(nName)));
}
} // namespace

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
            listNames << DecodedName(pName, nName);
        }
    }
    ::closedir(pDir);
    return listNames;
}

qint64 CFolderFiles::AppendFile(const QString& strName, qint64 nMaxSize, QByteArray& buffer) const
{
    if (m_nHandle < 0 || strName.isEmpty())
    {
        return -1;
    }
    // An ASCII name is its own encoding: written out here rather than made by the codec.
    char szAscii[256];
    QByteArray encoded;
    const char* pName = szAscii;
    std::size_t nName = static_cast<std::size_t>(strName.size());
    if (nName < sizeof(szAscii) &&
        std::all_of(strName.cbegin(), strName.cend(), [](QChar c) { return c.unicode() < 0x80; }))
    {
        std::transform(strName.cbegin(), strName.cend(), szAscii,
                       [](QChar c) { return static_cast<char>(c.unicode()); });
        szAscii[nName] = '\0';
    }
    else
    {
        encoded = QFile::encodeName(strName);
        pName = encoded.constData();
        nName = static_cast<std::size_t>(encoded.size());
    }
    // One name of the folder: no separator, nothing after a zero byte.
    if (std::memchr(pName, '\0', nName) != nullptr || std::memchr(pName, '/', nName) != nullptr)
    {
        return -1;
    }
    // Non-blocking, so that what became a pipe since the listing cannot stall the open.
    const int nFd =
        ::openat(static_cast<int>(m_nHandle), pName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
        // A read that gives all the file claims ends it: asking on for the end would cost a call
        // per file. Less than that (a file cut short, a file system that reads in parts) reads on
        // to the end.
        for (;;)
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
            if (nDone >= st.st_size)
            {
                break;
            }
        }
        const bool bTaken = !bError && nDone <= nMaxSize;
        buffer.resize(nOld + static_cast<int>(bTaken ? nDone : 0));
        nAppended = bTaken ? nDone : -1;
    }
    ::close(nFd);
    return nAppended;
}
} // namespace ml::platform
