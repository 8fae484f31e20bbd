#include "SafeFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QStringList>

namespace quillon
{
namespace
{
Q_LOGGING_CATEGORY(lcFiles, "quillon.files")

CFileIdentity IdentityOf(const struct stat& st)
{
    CFileIdentity identity;
    identity.nDevice = static_cast<quint64>(st.st_dev);
    identity.nInode = static_cast<quint64>(st.st_ino);
    identity.nSize = static_cast<qint64>(st.st_size);
    identity.nModifiedNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    identity.nChangedNs = static_cast<qint64>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return identity;
}

bool Accepted(const struct stat& st, EFolderPolicy ePolicy)
{
    if (!S_ISDIR(st.st_mode))
    {
        return false;
    }
    switch (ePolicy)
    {
    case EFolderPolicy::System:
        return true;
    case EFolderPolicy::Owned:
        return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    case EFolderPolicy::Private:
        return st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    }
    return false;
}

void CloseHandle(qintptr& nHandle)
{
    if (nHandle >= 0)
    {
        ::close(static_cast<int>(nHandle));
        nHandle = -1;
    }
}

// A folder on the way to another: only the user or root can change its entries, or (sticky) others
// can add their own but cannot rename or remove anyone else's.
bool TrustedOnTheWay(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
           ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// More links than a sane setup has on one path.
constexpr int kMaxLinks = 32;

// Opens the folder of an absolute path from "/" one component at a time, every folder on the way
// trusted. A link is followed only when the user or root made it (it then sits in a trusted
// folder), so nothing another user planted or swapped in is ever passed. Missing folders are
// made 0700 when bCreate. The descriptor of the last folder, or -1.
int WalkFolder(QByteArray path, bool bCreate, QString& strWhy)
{
    int nLinks = 0;
    for (;;)
    {
        const QList<QByteArray> listParts = path.split('/');
        int nFd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QByteArray done;
        bool bRestart = false;
        for (int i = 0; i < listParts.size() && nFd >= 0; ++i)
        {
            const QByteArray& part = listParts.at(i);
            if (part.isEmpty() || part == ".")
            {
                continue;
            }
            struct stat st;
            if (::fstat(nFd, &st) != 0 || !TrustedOnTheWay(st))
            {
                strWhy =
                    QStringLiteral("others can change ") + QFile::decodeName(done.isEmpty() ? "/" : done);
                ::close(nFd);
                return -1;
            }
            int nNext = ::openat(nFd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (nNext < 0 && errno == ENOENT && bCreate && ::mkdirat(nFd, part.constData(), 0700) == 0)
            {
                nNext = ::openat(nFd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (nNext < 0 && (errno == ELOOP || errno == ENOTDIR) &&
                ::fstatat(nFd, part.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
                (st.st_uid == 0 || st.st_uid == geteuid()) && ++nLinks <= kMaxLinks)
            {
                char target[4096];
                const ssize_t nLength = ::readlinkat(nFd, part.constData(), target, sizeof(target));
                if (nLength > 0 && nLength < static_cast<ssize_t>(sizeof(target)))
                {
                    // What was walked holds no link, so ".." in the target is resolved by text.
                    QByteArray next = QByteArray(target, static_cast<int>(nLength));
                    if (!next.startsWith('/'))
                    {
                        next = done + '/' + next;
                    }
                    for (int j = i + 1; j < listParts.size(); ++j)
                    {
                        next += '/' + listParts.at(j);
                    }
                    path = QFile::encodeName(QDir::cleanPath(QFile::decodeName(next)));
                    bRestart = true;
                }
            }
            if (nNext < 0 && !bRestart && errno != ENOENT)
            {
                strWhy = QFile::decodeName(done + '/' + part) + QStringLiteral(": ") +
                         (errno == ELOOP || errno == ENOTDIR
                              ? QStringLiteral("not a folder, or a link not made by the user")
                              : QString::fromLocal8Bit(strerror(errno)));
            }
            ::close(nFd);
            nFd = nNext;
            if (bRestart)
            {
                break;
            }
            done += '/' + part;
        }
        if (!bRestart)
        {
            return nFd;
        }
    }
}
} // namespace

CSafeFolder::~CSafeFolder()
{
    CloseHandle(m_nHandle);
}

bool CSafeFolder::Open(const QString& strPath, EFolderPolicy ePolicy, bool bCreate)
{
    CloseHandle(m_nHandle);
    if (strPath.isEmpty())
    {
        return false;
    }
    QString strClean = QDir::cleanPath(QDir::fromNativeSeparators(strPath));
    const QByteArray path = QFile::encodeName(strClean);
    if (path.contains('\0'))
    {
        return false;
    }
    int nFd = -1;
    if (ePolicy == EFolderPolicy::System)
    {
        nFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    else
    {
        QString strWhy;
        nFd = WalkFolder(QFile::encodeName(QFileInfo(strClean).absoluteFilePath()), bCreate, strWhy);
        if (nFd < 0)
        {
            if (!strWhy.isEmpty())
            {
                qCWarning(lcFiles) << "refused the folder" << strClean << "-" << strWhy;
            }
            return false;
        }
    }
    if (nFd < 0)
    {
        return false;
    }
    struct stat st;
    if (::fstat(nFd, &st) != 0 || !Accepted(st, ePolicy))
    {
        if (ePolicy != EFolderPolicy::System)
        {
            qCWarning(lcFiles) << "refused the folder" << strClean
                               << "- not the user's own folder, or others can write to it";
        }
        ::close(nFd);
        return false;
    }
    m_nHandle = nFd;
    m_strPath = strClean;
    return true;
}

bool CSafeFolder::OpenPrivateChild(const QString& strName, CSafeFolder& child, QString& strUsedName) const
{
    CloseHandle(child.m_nHandle);
    if (!IsOpen())
    {
        return false;
    }
    const int nFolder = static_cast<int>(m_nHandle);
    for (int nTry = 0; nTry < 16; ++nTry)
    {
        // The plain name first; once refused, fresh names that must be made by this call.
        const QString strTry = nTry == 0 ? strName : strName + QLatin1Char('-') + RandomTag(8);
        const QByteArray name = QFile::encodeName(strTry);
        if (::mkdirat(nFolder, name.constData(), 0700) != 0 && (errno != EEXIST || nTry > 0))
        {
            if (errno == EEXIST)
            {
                continue;
            }
            return false;
        }
        const int nFd = ::openat(nFolder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (nFd < 0)
        {
            continue;
        }
        struct stat st;
        if (::fstat(nFd, &st) != 0 || !Accepted(st, EFolderPolicy::Private))
        {
            ::close(nFd);
            continue;
        }
        child.m_nHandle = nFd;
        child.m_strPath = PathOf(strTry);
        strUsedName = strTry;
        return true;
    }
    return false;
}

QString CSafeFolder::PathOf(const QString& strName) const
{
    return m_strPath.endsWith(QLatin1Char('/')) ? m_strPath + strName
                                                : m_strPath + QLatin1Char('/') + strName;
}

EEntry CSafeFolder::Lookup(const QString& strName, CFileIdentity* pIdentity) const
{
    struct stat st;
    if (::fstatat(static_cast<int>(m_nHandle), QFile::encodeName(strName).constData(), &st,
                  AT_SYMLINK_NOFOLLOW) != 0)
    {
        return errno == ENOENT ? EEntry::Missing : EEntry::Other;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
    {
        return EEntry::Other;
    }
    if (pIdentity != nullptr)
    {
        *pIdentity = IdentityOf(st);
    }
    return EEntry::OwnFile;
}

CReadFile::~CReadFile()
{
    CloseHandle(m_nHandle);
}

namespace
{
// Non-blocking open so that a FIFO cannot stall the caller; only regular files are kept.
int CheckedRegular(int nFd, bool bOwnOnly)
{
    if (nFd < 0)
    {
        return -1;
    }
    struct stat st;
    if (::fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode) || (bOwnOnly && st.st_uid != geteuid()))
    {
        ::close(nFd);
        return -1;
    }
    ::fcntl(nFd, F_SETFL, ::fcntl(nFd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(nFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return nFd;
}
} // namespace

bool CReadFile::Open(const QString& strPath)
{
    CloseHandle(m_nHandle);
    const QByteArray path = QFile::encodeName(strPath);
    if (path.isEmpty() || path.contains('\0'))
    {
        return false;
    }
    m_nHandle = CheckedRegular(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), false);
    return m_nHandle >= 0;
}

bool CReadFile::OpenIn(const CSafeFolder& folder, const QString& strName)
{
    CloseHandle(m_nHandle);
    m_nHandle =
        CheckedRegular(::openat(static_cast<int>(folder.Handle()), QFile::encodeName(strName).constData(),
                                O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC),
                       true);
    return m_nHandle >= 0;
}

qint64 CReadFile::Read(char* pBuffer, qint64 nMax)
{
    for (;;)
    {
        const ssize_t nRead = ::read(static_cast<int>(m_nHandle), pBuffer, static_cast<size_t>(nMax));
        if (nRead >= 0 || errno != EINTR)
        {
            return nRead;
        }
    }
}

CFileIdentity CReadFile::Identity() const
{
    struct stat st;
    if (m_nHandle < 0 || ::fstat(static_cast<int>(m_nHandle), &st) != 0)
    {
        return CFileIdentity();
    }
    return IdentityOf(st);
}

CNewFile::~CNewFile()
{
    Discard();
}

bool CNewFile::Create(const CSafeFolder& folder)
{
    Discard();
    if (!folder.IsOpen())
    {
        return false;
    }
    m_nFolder = ::fcntl(static_cast<int>(folder.Handle()), F_DUPFD_CLOEXEC, 0);
    if (m_nFolder < 0)
    {
        return false;
    }
    m_strFolderPath = folder.Path();
    for (int nTry = 0; nTry < 16; ++nTry)
    {
        const QString strName = QStringLiteral(".part-") + RandomTag(16);
        const int nFd = ::openat(static_cast<int>(m_nFolder), QFile::encodeName(strName).constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (nFd >= 0)
        {
            m_nHandle = nFd;
            m_strTempName = strName;
            return true;
        }
        if (errno != EEXIST)
        {
            break;
        }
    }
    CloseHandle(m_nFolder);
    return false;
}

bool CNewFile::Write(const char* pData, qint64 nSize)
{
    while (nSize > 0)
    {
        const ssize_t nWritten = ::write(static_cast<int>(m_nHandle), pData, static_cast<size_t>(nSize));
        if (nWritten < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        pData += nWritten;
        nSize -= nWritten;
    }
    return true;
}

bool CNewFile::Sync()
{
    return m_nHandle >= 0 && ::fdatasync(static_cast<int>(m_nHandle)) == 0;
}

bool CNewFile::Commit(const QString& strName, bool bReplace, CFileIdentity* pIdentity)
{
    if (m_nHandle < 0)
    {
        return false;
    }
    const int nFolder = static_cast<int>(m_nFolder);
    const QByteArray from = QFile::encodeName(m_strTempName);
    const QByteArray to = QFile::encodeName(strName);
    bool bMoved = false;
    if (bReplace)
    {
        bMoved = ::renameat(nFolder, from.constData(), nFolder, to.constData()) == 0;
    }
    else
    {
        // A second name that fails when taken, then the temporary one goes.
        bMoved = ::linkat(nFolder, from.constData(), nFolder, to.constData(), 0) == 0;
        if (bMoved)
        {
            ::unlinkat(nFolder, from.constData(), 0);
        }
    }
    if (!bMoved)
    {
        return false;
    }
    m_strTempName.clear();
    struct stat st;
    if (pIdentity != nullptr)
    {
        *pIdentity = ::fstat(static_cast<int>(m_nHandle), &st) == 0 ? IdentityOf(st) : CFileIdentity();
    }
    const bool bClosed = ::close(static_cast<int>(m_nHandle)) == 0;
    m_nHandle = -1;
    CloseHandle(m_nFolder);
    return bClosed;
}

void CNewFile::Discard()
{
    if (!m_strTempName.isEmpty() && m_nFolder >= 0)
    {
        ::unlinkat(static_cast<int>(m_nFolder), QFile::encodeName(m_strTempName).constData(), 0);
    }
    m_strTempName.clear();
    CloseHandle(m_nHandle);
    CloseHandle(m_nFolder);
}

bool StatFile(const QString& strPath, CFileIdentity& identity)
{
    const QByteArray path = QFile::encodeName(strPath);
    struct stat st;
    if (path.isEmpty() || path.contains('\0') || ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
    {
        return false;
    }
    identity = IdentityOf(st);
    return true;
}

QString RandomTag(int nLength)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString strTag;
    strTag.reserve(nLength);
    for (int i = 0; i < nLength; ++i)
    {
        strTag += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(36)]);
    }
    return strTag;
}
} // namespace quillon
