/*
 * Holds launch data in a POSIX shared-memory object that one process creates and fills and another
 * copies out by name. Create picks a key, CreateNamed makes the object and Map sizes, reserves and
 * maps it; Write creates or enlarges it on demand, then fills it to the end. Close, run by Remove,
 * the destructor and each new creation, wipes and unlinks it. Nothing here synchronises the two
 * sides, so the key should be passed on only after Write has succeeded.
 */
#include "quillon/LaunchSegment.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

namespace
{
// A launch block is small; a larger object is none of ours.
constexpr off_t kMaxReadSize = 64 * 1024 * 1024;

QByteArray ObjectName(const QString& strKey)
{
    return QByteArray("/") + strKey.toUtf8();
}

bool IsValidKey(const QString& strKey)
{
    return !strKey.isEmpty() && strKey.size() <= 200 && !strKey.contains(QLatin1Char('/'));
}

QString Text(const char* szText)
{
    return QCoreApplication::translate("CLaunchSegment", szText);
}
} // namespace

// An m_nFd of 0 or more means that this object created the segment under m_strKey and has to
// unlink it. m_nSize is the length of the mapping, not of the last write, and changes together
// with m_pData.
struct QUILLON_NO_EXPORT CLaunchSegment::CPrivate
{
    QString m_strKey;
    int m_nFd = -1;
    void* m_pData = nullptr;
    std::size_t m_nSize = 0;
    QSharedMemory::SharedMemoryError m_eError = QSharedMemory::NoError;
    QString m_strError;

    void Fail(QSharedMemory::SharedMemoryError eError, const QString& strError)
    {
        m_eError = eError;
        m_strError = strError;
    }

    // Also enlarges a segment that is in use. The old mapping is given up only once the new size
    // is reserved, so a failure before that leaves m_pData and m_nSize matching.
    bool Map(std::size_t nSize)
    {
        if (ftruncate(m_nFd, static_cast<off_t>(nSize)) != 0)
        {
            Fail(QSharedMemory::OutOfResources, Text("The launch data's shared memory could not be sized: %1")
                                                    .arg(QString::fromLocal8Bit(strerror(errno))));
            return false;
        }
        // A page that has no room behind it faults (SIGBUS) when it is first touched: all of
        // them are reserved now, so a full /dev/shm is an error here and not a crash later.
        const int nReserve = Reserve(static_cast<off_t>(nSize));
        if (nReserve != 0)
        {
            Fail(QSharedMemory::OutOfResources,
                 Text("The launch data's shared memory could not be reserved: %1")
                     .arg(QString::fromLocal8Bit(strerror(nReserve))));
            return false;
        }
        if (m_pData != nullptr)
        {
            munmap(m_pData, m_nSize);
            m_pData = nullptr;
            m_nSize = 0;
        }
        void* pData = mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_SHARED, m_nFd, 0);
        if (pData == MAP_FAILED)
        {
            Fail(QSharedMemory::OutOfResources,
                 Text("The launch data's shared memory could not be mapped: %1")
                     .arg(QString::fromLocal8Bit(strerror(errno))));
            return false;
        }
        m_pData = pData;
        m_nSize = nSize;
        return true;
    }

    // 0 or the error number.
    int Reserve(off_t nSize) const
    {
        // posix_fallocate returns its error and does not set errno. The two values let through
        // here can mean that the file system lacks support, so the slower way is tried; other
        // errors are final.
        int nError = posix_fallocate(m_nFd, 0, nSize);
        if (nError != EOPNOTSUPP && nError != EINVAL)
        {
            return nError;
        }
        // Without fallocate every page is written once.
        static const char zeros[4096] = {};
        // A size of 10000 is written as 4096, 4096 and 1808 bytes. This also zeroes what the
        // segment held before, which Write makes up for by copying all its bytes in after Map.
        for (off_t nAt = 0; nAt < nSize; nAt += static_cast<off_t>(sizeof(zeros)))
        {
            const std::size_t nPart = static_cast<std::size_t>(std::min<off_t>(sizeof(zeros), nSize - nAt));
            if (pwrite(m_nFd, zeros, nPart, nAt) != static_cast<ssize_t>(nPart))
            {
                return errno != 0 ? errno : ENOSPC;
            }
        }
        return 0;
    }

    void Close()
    {
        if (m_pData != nullptr)
        {
            // The wipe needs the mapping, so it comes first; with MAP_SHARED a reader that still
            // has the object mapped sees the zeros too.
            std::memset(m_pData, 0, m_nSize);
            munmap(m_pData, m_nSize);
            m_pData = nullptr;
        }
        if (m_nFd >= 0)
        {
            // Reached only with a descriptor from our own exclusive creation, so a foreign segment
            // of the same name is not unlinked. The key must still be set here, which is why
            // CreateNamed clears it after Close.
            shm_unlink(ObjectName(m_strKey).constData());
            close(m_nFd);
            m_nFd = -1;
        }
        m_nSize = 0;
    }
};

CLaunchSegment::CLaunchSegment()
    : m_pPrivate(std::make_unique<CPrivate>())
{
}

CLaunchSegment::~CLaunchSegment()
{
    m_pPrivate->Close();
}

bool CLaunchSegment::Create(int nSize)
{
    return CreateNamed(quillon::NewLaunchKey(), nSize);
}

bool CLaunchSegment::CreateNamed(const QString& strKey, int nSize)
{
    CPrivate& d = *m_pPrivate;
    d.Close();
    d.m_strKey.clear();
    d.Fail(QSharedMemory::NoError, QString());
    if (!IsValidKey(strKey) || nSize <= 0)
    {
        d.Fail(QSharedMemory::KeyError, Text("The launch data's shared-memory name is not valid."));
        return false;
    }
    // O_EXCL: a segment that someone else made under this name is never written to or used.
    const int nFd =
        shm_open(ObjectName(strKey).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (nFd < 0)
    {
        // Kept at once, since the calls that build the message may change errno.
        const int nError = errno;
        if (nError == EEXIST)
        {
            d.Fail(QSharedMemory::AlreadyExists,
                   Text("A shared-memory segment named \"%1\" already exists; another program may have "
                        "made it to read or change the launch data, so the library view was not started.")
                       .arg(strKey));
        }
        else
        {
            d.Fail(nError == EACCES ? QSharedMemory::PermissionDenied : QSharedMemory::UnknownError,
                   Text("The launch data's shared memory could not be created: %1")
                       .arg(QString::fromLocal8Bit(strerror(nError))));
        }
        return false;
    }
    d.m_nFd = nFd;
    d.m_strKey = strKey;
    // Whatever the umask left, the owner alone reads and writes.
    fchmod(nFd, S_IRUSR | S_IWUSR);
    if (!d.Map(static_cast<std::size_t>(nSize)))
    {
        const QSharedMemory::SharedMemoryError eError = d.m_eError;
        const QString strError = d.m_strError;
        d.Close();
        d.m_strKey.clear();
        d.Fail(eError, strError);
        return false;
    }
    return true;
}

bool CLaunchSegment::Write(const QByteArray& bytes)
{
    CPrivate& d = *m_pPrivate;
    const std::size_t nNeeded = static_cast<std::size_t>(bytes.size());
    // An empty array still asks for one byte, because CreateNamed refuses a size of 0.
    if (d.m_nFd < 0 && !Create(static_cast<int>(std::max<qsizetype>(bytes.size(), 1))))
    {
        return false;
    }
    if (d.m_nSize < nNeeded && !d.Map(nNeeded))
    {
        return false;
    }
    std::memcpy(d.m_pData, bytes.constData(), nNeeded);
    // Write does not shrink a segment: 100 bytes written to one of 4096 leave 3996 zeros, and Read
    // returns all 4096. The data has to mark its own end.
    std::memset(static_cast<char*>(d.m_pData) + nNeeded, 0, d.m_nSize - nNeeded);
    return true;
}

void CLaunchSegment::Remove()
{
    m_pPrivate->Close();
}

bool CLaunchSegment::IsCreated() const
{
    return m_pPrivate->m_nFd >= 0;
}

QString CLaunchSegment::Key() const
{
    return m_pPrivate->m_strKey;
}

QSharedMemory::SharedMemoryError CLaunchSegment::Error() const
{
    return m_pPrivate->m_eError;
}

QString CLaunchSegment::ErrorString() const
{
    return m_pPrivate->m_strError;
}

bool CLaunchSegment::Read(const QString& strKey, QByteArray& bytes)
{
    if (!IsValidKey(strKey))
    {
        return false;
    }
    const int nFd = shm_open(ObjectName(strKey).constData(), O_RDONLY | O_CLOEXEC, 0);
    if (nFd < 0)
    {
        return false;
    }
    // fstat asks about the open descriptor, not the name, so what is checked is what gets mapped.
    // A mode of 0640 leaves 040 under the mask 077 and is refused.
    struct stat info = {};
    // Only a segment that our own user made and keeps to itself carries our launch data.
    const bool bOurs = fstat(nFd, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 077) == 0 &&
                       info.st_size > 0 && info.st_size <= kMaxReadSize;
    bool bOk = false;
    if (bOurs)
    {
        void* pData = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_SHARED, nFd, 0);
        if (pData != MAP_FAILED)
        {
            // This constructor copies, so the bytes outlive munmap; on failure the caller's array
            // stays as it was.
            bytes = QByteArray(static_cast<const char*>(pData), static_cast<int>(info.st_size));
            munmap(pData, static_cast<std::size_t>(info.st_size));
            bOk = true;
        }
    }
    close(nFd);
    return bOk;
}
