/*
 * Opens folders, reads files and places new ones through Unix descriptors, so that checks and
 * later steps act on the same object even if a path changes in between. CSafeFolder holds a folder
 * descriptor, reached for the stricter policies by WalkFolder. CReadFile::OpenIn and CNewFile then
 * name entries relative to it. A new file goes through Create, Write, optionally Sync, then
 * Commit; Discard, also run by the destructor and by Create, drops whatever was not committed.
 * Create also clears out old temporary files, with a process-wide set remembering which folders
 * were done.
 */
#include "SafeFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <tuple>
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
// Refused folders are logged here as warnings, and the count of swept temporary files as info.
Q_LOGGING_CATEGORY(lcFiles, "quillon.files")

// Temporary files of this library: the prefix and so many random letters and digits.
const char* const kPartPrefix = ".part-";
// TempName and IsPartName both build on this length and the prefix: 6 characters plus 16 make a
// name of 22. Files left under another length would no longer be recognised by the sweep.
constexpr int kPartTagLength = 16;

// Both times become one count of nanoseconds, so two changes within the same second can still
// differ: 2 s and 5 ns give 2000000005.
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

// Judges a folder from the stat of its open descriptor, the last check before CSafeFolder keeps
// it.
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
        // Only the write bits of group and others matter: 0755 leaves 0 and passes, 0775 leaves
        // 0020 and is refused.
        return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    case EFolderPolicy::Private:
        // Read and search bits count as well here: 0700 passes, 0750 leaves 0050 and is refused.
        return st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    }
    // Reached only by a value outside the enumerators, which is refused.
    return false;
}

// Zero is a valid descriptor, so the test is for negative values. Setting -1 makes a second call
// harmless, which Open, Discard and the destructors rely on.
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
    // A folder such as /tmp, owned by root with mode 1777, passes through the sticky bit although
    // others can write to it; the same folder with 0777 does not.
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
    // Counted across restarts, so links that point at each other end in a refusal instead of an
    // endless walk.
    int nLinks = 0;
    // One pass per version of the path: following a link rewrites the path and starts again from
    // "/", so that the folders of the link's target are checked too.
    for (;;)
    {
        // "/home/u" splits into "", "home" and "u"; the empty part is skipped below.
        const QList<QByteArray> listParts = path.split('/');
        int nFd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The part of the path already walked, free of links. It serves the messages and is the
        // base for relative link targets.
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
            // The parent is checked before an entry in it is used, and on the descriptor that
            // openat works from. The last folder of the path is not checked here;
            // CSafeFolder::Open does that with Accepted.
            if (::fstat(nFd, &st) != 0 || !TrustedOnTheWay(st))
            {
                strWhy =
                    QStringLiteral("others can change ") + QFile::decodeName(done.isEmpty() ? "/" : done);
                ::close(nFd);
                return -1;
            }
            // O_NOFOLLOW makes a link fail here instead of being passed silently, so that its
            // owner can be looked at first.
            int nNext = ::openat(nFd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (nNext < 0 && errno == ENOENT && bCreate && ::mkdirat(nFd, part.constData(), 0700) == 0)
            {
                // Opened with the same flags as before, since the entry could have been swapped
                // after mkdirat.
                nNext = ::openat(nFd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            // In a sticky folder others may add links of their own, hence the test of the link's
            // owner. This reuses st, which until here described the parent.
            if (nNext < 0 && (errno == ELOOP || errno == ENOTDIR) &&
                ::fstatat(nFd, part.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
                (st.st_uid == 0 || st.st_uid == geteuid()) && ++nLinks <= kMaxLinks)
            {
                char target[4096];
                // readlinkat adds no terminator and cuts a long target without an error. A
                // completely filled buffer may therefore be a cut one and is not followed.
                const ssize_t nLength = ::readlinkat(nFd, part.constData(), target, sizeof(target));
                if (nLength > 0 && nLength < static_cast<ssize_t>(sizeof(target)))
                {
                    // What was walked holds no link, so ".." in the target is resolved by text.
                    QByteArray next = QByteArray(target, static_cast<int>(nLength));
                    // A relative target starts at the folder that holds the link.
                    if (!next.startsWith('/'))
                    {
                        next = done + '/' + next;
                    }
                    // The components after the link still have to be walked below its target.
                    for (int j = i + 1; j < listParts.size(); ++j)
                    {
                        next += '/' + listParts.at(j);
                    }
                    // For "/home/u/mat/x" with "mat" linking to "../data", next is
                    // "/home/u/../data/x" and the new path is "/home/data/x".
                    path = QFile::encodeName(QDir::cleanPath(QFile::decodeName(next)));
                    bRestart = true;
                }
            }
            // A missing folder leaves strWhy empty, so the caller fails without a warning; other
            // errors are explained.
            if (nNext < 0 && !bRestart && errno != ENOENT)
            {
                strWhy = QFile::decodeName(done + '/' + part) + QStringLiteral(": ") +
                         (errno == ELOOP || errno == ENOTDIR
                              ? QStringLiteral("not a folder, or a link not made by the user")
                              : QString::fromLocal8Bit(strerror(errno)));
            }
            ::close(nFd);
            // The parent is closed on success and failure alike, so one descriptor is held between
            // steps. A -1 here ends the loop.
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

// The old folder is closed first, so after a failed call the object is not open. Handle and path
// are set together at the very end.
bool CSafeFolder::Open(const QString& strPath, EFolderPolicy ePolicy, bool bCreate)
{
    CloseHandle(m_nHandle);
    if (strPath.isEmpty())
    {
        return false;
    }
    QString strClean = QDir::cleanPath(QDir::fromNativeSeparators(strPath));
    const QByteArray path = QFile::encodeName(strClean);
    // The system calls would stop at a NUL and open another folder than the one kept in m_strPath.
    if (path.contains('\0'))
    {
        return false;
    }
    int nFd = -1;
    if (ePolicy == EFolderPolicy::System)
    {
        // A plain open that follows links; bCreate plays no part for this policy.
        nFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    else
    {
        QString strWhy;
        // WalkFolder starts at "/", so a relative path is made absolute for it. Path() still
        // returns the cleaned path as given.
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
    // Checked on the descriptor, so the folder judged is the one that is kept.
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

// Tries the plain name, then up to 15 names with a random suffix. strName must be a single entry
// name, as IsPlainName accepts, because it is used relative to this folder. The caller must go on
// with strUsedName, which may differ from strName.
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
        // An existing folder is acceptable only under the plain name, where an earlier run may
        // have made it. A suffixed name that exists belongs to something else, so another is
        // drawn.
        if (::mkdirat(nFolder, name.constData(), 0700) != 0 && (errno != EEXIST || nTry > 0))
        {
            if (errno == EEXIST)
            {
                continue;
            }
            // Errors such as a missing permission or a full disk would meet the next name too.
            return false;
        }
        const int nFd = ::openat(nFolder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (nFd < 0)
        {
            // A link or a file under this name fails to open as a folder and is left untouched.
            continue;
        }
        struct stat st;
        // An existing folder may have another owner or wider permissions, so it is checked before
        // use.
        if (::fstat(nFd, &st) != 0 || !Accepted(st, EFolderPolicy::Private))
        {
            ::close(nFd);
            continue;
        }
        // The child now owns the descriptor and closes it in its destructor.
        child.m_nHandle = nFd;
        child.m_strPath = PathOf(strTry);
        strUsedName = strTry;
        return true;
    }
    return false;
}

QString CSafeFolder::PathOf(const QString& strName) const
{
    // Only a root path ends in a slash after cleaning: "/" and "a" give "/a", "/tmp" and "a" give
    // "/tmp/a".
    return m_strPath.endsWith(QLatin1Char('/')) ? m_strPath + strName
                                                : m_strPath + QLatin1Char('/') + strName;
}

EEntry CSafeFolder::Lookup(const QString& strName, CFileIdentity* pIdentity) const
{
    struct stat st;
    // The entry itself is examined, so a link shows up as a link and not as its target.
    if (::fstatat(static_cast<int>(m_nHandle), QFile::encodeName(strName).constData(), &st,
                  AT_SYMLINK_NOFOLLOW) != 0)
    {
        // Just ENOENT counts as missing. After another error, such as a denied search, the name
        // may well be taken.
        return errno == ENOENT ? EEntry::Missing : EEntry::Other;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
    {
        return EEntry::Other;
    }
    // Filled in for an own file only; with the other results the caller's value stays as it was.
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
    // Takes over nFd, and closes it on refusal. A negative value is passed through, so the callers
    // can hand in the result of open directly.
    if (nFd < 0)
    {
        return -1;
    }
    struct stat st;
    // fstat on the open descriptor leaves no gap between the check and the use.
    if (::fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode) || (bOwnOnly && st.st_uid != geteuid()))
    {
        ::close(nFd);
        return -1;
    }
    ::fcntl(nFd, F_SETFL, ::fcntl(nFd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(nFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // From here reads block as usual. The read-ahead advice is only a hint, so its result is
    // ignored.
    return nFd;
}
} // namespace

bool CReadFile::Open(const QString& strPath)
{
    CloseHandle(m_nHandle);
    const QByteArray path = QFile::encodeName(strPath);
    // A NUL would cut the path short and open a different file.
    if (path.isEmpty() || path.contains('\0'))
    {
        return false;
    }
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal before
    // CheckedRegular turns it down. The file may belong to anyone.
    m_nHandle = CheckedRegular(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), false);
    return m_nHandle >= 0;
}

bool CReadFile::OpenIn(const CSafeFolder& folder, const QString& strName)
{
    CloseHandle(m_nHandle);
    // O_NOFOLLOW refuses a link as the entry, and the last argument asks for the user's own file.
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
        // Only an interrupted read is repeated. The count may be below nMax before the end of the
        // file, so callers loop until 0.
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
        // The default size of -1 makes IsValid false.
        return CFileIdentity();
    }
    return IdentityOf(st);
}

namespace
{
// IsPartName must accept what this makes, or leftovers would stay in the folder.
QString TempName()
{
    return QString::fromLatin1(kPartPrefix) + RandomTag(kPartTagLength);
}

// LinkUnnamed reaches the file through this folder. Create asks beforehand, as an unnamed file
// could otherwise not be given a name at the commit.
bool HasProcFds()
{
    return ::access("/proc/self/fd", X_OK) == 0;
}

// Gives the unnamed file a name in the folder; a taken name fails and leaves it unnamed.
bool LinkUnnamed(int nFd, int nFolder, const QByteArray& to)
{
    // The entry in /proc is a link to the open file; AT_SYMLINK_FOLLOW makes linkat name the file
    // and not that link.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(nFd);
    return ::linkat(AT_FDCWD, self.constData(), nFolder, to.constData(), AT_SYMLINK_FOLLOW) == 0;
}

// Seconds since the epoch at which this process started (/proc/self/stat and the boot time); 0
// when unknown, which sweeps nothing.
qint64 ProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile system(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly))
    {
        return 0;
    }
    // Fields after the command, which may hold spaces and parentheses, end at the last ")".
    const QByteArray line = stat.readAll();
    // Skipping ") " makes the state, field 3 of the line, index 0 of the list, so index 19 is
    // field 22.
    const QList<QByteArray> listFields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Field 22 of the line is the 20th after the command.
    const qint64 nTicks = listFields.size() > 19 ? listFields.at(19).toLongLong() : -1;
    qint64 nBoot = -1;
    for (const QByteArray& entry : system.readAll().split('\n'))
    {
        // The boot time in seconds since the epoch follows these 6 characters.
        if (entry.startsWith("btime "))
        {
            nBoot = entry.mid(6).trimmed().toLongLong();
        }
    }
    const long nHz = ::sysconf(_SC_CLK_TCK);
    // With a boot time of 1700000000, 12345 ticks and 100 ticks per second the result is
    // 1700000123. Dropping the fraction puts the start slightly early, so the sweep rather keeps a
    // file than removes one too many.
    return nTicks >= 0 && nBoot > 0 && nHz > 0 ? nBoot + nTicks / nHz : 0;
}

bool IsPartName(const char* szName)
{
    const std::size_t nPrefix = std::strlen(kPartPrefix);
    // The length must match exactly, so a user's file that merely begins with the prefix is not
    // touched.
    if (std::strncmp(szName, kPartPrefix, nPrefix) != 0 || std::strlen(szName) != nPrefix + kPartTagLength)
    {
        return false;
    }
    for (const char* p = szName + nPrefix; *p != '\0'; ++p)
    {
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9')))
        {
            return false;
        }
    }
    return true;
}

// Removes, once per folder and process, the temporary files of this library that an earlier
// process left in the folder (named so, the user's, older than this process).
void SweepStaleParts(int nFolder)
{
    // Guards the set only; the folder is read after the lock is released.
    static std::mutex s_mutex;
    // A folder by device, inode and birth time: a new folder that reuses an inode is another.
    static std::set<std::tuple<quint64, quint64, qint64>> s_setSwept;
    static const qint64 s_nStart = ProcessStart();
    struct stat st;
    // Without a start time the age of a file cannot be judged, so nothing is removed.
    if (s_nStart <= 0 || ::fstat(nFolder, &st) != 0)
    {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // Bounds the memory of a long-running process. Forgetting the folders costs no more than
        // another sweep, under the same tests.
        if (s_setSwept.size() >= 4096)
        {
            s_setSwept.clear();
        }
        struct statx birth = {};
        // Where the file system reports no birth time, 0 is used and device and inode alone
        // identify the folder.
        const qint64 nBorn =
            ::statx(nFolder, "", AT_EMPTY_PATH, STATX_BTIME, &birth) == 0 &&
                    (birth.stx_mask & STATX_BTIME) != 0
                ? static_cast<qint64>(birth.stx_btime.tv_sec) * 1000000000 + birth.stx_btime.tv_nsec
                : 0;
        // The folder is marked before its sweep, so a second thread returns at once instead of
        // sweeping alongside.
        if (!s_setSwept.insert({static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino), nBorn})
                 .second)
        {
            return;
        }
    }
    // Opening "." gives a separate read position, which a duplicated descriptor would share. After
    // fdopendir the stream owns nList and closedir closes it.
    const int nList = ::openat(nFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pDir = nList >= 0 ? ::fdopendir(nList) : nullptr;
    if (pDir == nullptr)
    {
        // When fdopendir fails, the descriptor is still ours to close.
        if (nList >= 0)
        {
            ::close(nList);
        }
        return;
    }
    int nRemoved = 0;
    while (const struct dirent* pEntry = ::readdir(pDir))
    {
        struct stat entry;
        // Only this library's names, the user's own regular files, from before this process began.
        if (IsPartName(pEntry->d_name) &&
            ::fstatat(nFolder, pEntry->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode) &&
            entry.st_uid == geteuid() && entry.st_mtim.tv_sec < s_nStart &&
            ::unlinkat(nFolder, pEntry->d_name, 0) == 0)
        {
            ++nRemoved;
        }
    }
    ::closedir(pDir);
    if (nRemoved > 0)
    {
        qCInfo(lcFiles) << "removed" << nRemoved << "temporary files left by an earlier process";
    }
}

} // namespace

CNewFile::~CNewFile()
{
    Discard();
}

// Drops an unfinished file first, so one object can be used for several files in turn. Only an
// open folder is accepted.
bool CNewFile::Create(const CSafeFolder& folder)
{
    Discard();
    if (!folder.IsOpen())
    {
        return false;
    }
    // An own duplicate, so that the CSafeFolder may be closed or destroyed before the commit.
    m_nFolder = ::fcntl(static_cast<int>(folder.Handle()), F_DUPFD_CLOEXEC, 0);
    if (m_nFolder < 0)
    {
        return false;
    }
    m_strFolderPath = folder.Path();
    SweepStaleParts(static_cast<int>(m_nFolder));
    // Without a name a crash leaves nothing behind; the name comes at the commit.
    if (HasProcFds())
    {
        // Not every file system supports O_TMPFILE; a failure falls through to a named file.
        // O_EXCL must stay out of these flags, because it would forbid linking the file later.
        const int nFd = ::openat(static_cast<int>(m_nFolder), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (nFd >= 0)
        {
            m_nHandle = nFd;
            return true;
        }
    }
    for (int nTry = 0; nTry < 16; ++nTry)
    {
        const QString strName = TempName();
        // O_EXCL guarantees a newly made file: an existing entry, even a dangling link, gives
        // EEXIST and another name is drawn.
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
    // A failed Create leaves no descriptor open.
    CloseHandle(m_nFolder);
    return false;
}

// write may take less than asked: if it takes 4 of 10 bytes, the pointer moves on by 4 and 6
// remain. After a failure the file stays open with part of the data, for Discard to drop.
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

// Flushes the content but not the folder's entry. Commit does not call this, so a caller that
// needs the data on disk before the name appears calls it first.
bool CNewFile::Sync()
{
    return m_nHandle >= 0 && ::fdatasync(static_cast<int>(m_nHandle)) == 0;
}

// Three ways lead to the name: an unnamed file is linked straight to it, a replacing commit
// renames, and a named file that must not replace gets a second link. Success closes the file and
// the folder.
bool CNewFile::Commit(const QString& strName, bool bReplace, CFileIdentity* pIdentity)
{
    if (m_nHandle < 0)
    {
        return false;
    }
    const int nFolder = static_cast<int>(m_nFolder);
    // A rename replaces the entry itself, so an unnamed file first gets a temporary name (once:
    // a file that had a name cannot be linked again).
    for (int nTry = 0; nTry < 16 && m_strTempName.isEmpty() && bReplace; ++nTry)
    {
        const QString strTemp = TempName();
        if (LinkUnnamed(static_cast<int>(m_nHandle), nFolder, QFile::encodeName(strTemp)))
        {
            // Remembered at once, so that Discard can remove the name if the rename below fails.
            m_strTempName = strTemp;
        }
        else if (errno != EEXIST)
        {
            return false;
        }
    }
    // Sixteen names in a row were taken.
    if (m_strTempName.isEmpty() && bReplace)
    {
        return false;
    }
    const QByteArray from = QFile::encodeName(m_strTempName);
    const QByteArray to = QFile::encodeName(strName);
    bool bMoved = false;
    if (m_strTempName.isEmpty() && !bReplace)
    {
        bMoved = LinkUnnamed(static_cast<int>(m_nHandle), nFolder, to);
    }
    else if (bReplace)
    {
        // Both names are in the same folder, so the rename is atomic: others see the old entry or
        // the new file, never a gap.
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
    // The file stays open with any temporary name it has, so the caller can commit under another
    // name or discard it.
    if (!bMoved)
    {
        return false;
    }
    // The temporary name is gone; clearing it keeps Discard from unlinking an entry that is no
    // longer ours.
    m_strTempName.clear();
    struct stat st;
    // Read after the move, because linking and unlinking alter the change time, which is part of
    // the identity.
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
    // The name is removed while the folder descriptor is still open. An unnamed file needs no such
    // step: it vanishes when its descriptor is closed.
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
    // On failure identity keeps its old value.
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
        // bounded(36) yields 0 to 35, one index for each of the 26 letters and 10 digits.
        // IsPartName accepts just these characters.
        strTag += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(36)]);
    }
    return strTag;
}
} // namespace quillon
