/*
 * Keeps the launch block in a POSIX shared-memory object and tells from the object's access time
 * whether it has been read. Create writes the block and records the time, ReadSinceWrite compares
 * the present time with that record, Wipe writes zeros and records anew, and Release removes the
 * name and closes the descriptor. A descriptor of -1 means there is nothing to watch, wipe or
 * release. ReadLaunchSegment is the reader's half and shares no state with the class.
 */
#include "CLaunchSegment.h"
#include "MessageForms.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ml::kit
{
namespace
{
bool WriteAt(int nFd, const QByteArray& baBytes)
{
    // A short write counts as a failure too, so a block is either there in full or reported as not
    // written.
    return ::pwrite(nFd, baBytes.constData(), size_t(baBytes.size()), 0) == baBytes.size();
}
} // namespace

// The object's descriptor and its access time after our last write.
struct CLaunchSegment::CNative
{
    void NoteWrite();

    int nFd = -1;
    timespec atimeAfterWrite{};
    bool bAtimeKept = false;
};

CLaunchSegment::CLaunchSegment()
    : m_pNative(std::make_unique<CNative>())
{
}

CLaunchSegment::~CLaunchSegment()
{
    Release();
}

bool CLaunchSegment::Create(const QJsonObject& jsonBlock, QString& strError)
{
    const QByteArray baBlock = LaunchBlock(jsonBlock);
    m_strKey = NewLaunchKey();
    const QByteArray baName = "/" + m_strKey.toLatin1();
    // O_EXCL refuses a name that already exists, so Release unlinks only an object made here.
    m_pNative->nFd = ::shm_open(baName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_pNative->nFd < 0)
    {
        strError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Written with pwrite, never mapped: our own access must not look like the view's.
    if (::fchmod(m_pNative->nFd, 0600) != 0 || !WriteAt(m_pNative->nFd, baBlock))
    {
        // The error text is taken before Release, whose system calls may change errno.
        strError = QString::fromLocal8Bit(std::strerror(errno));
        Release();
        return false;
    }
    m_nSize = baBlock.size();
    m_pNative->NoteWrite();
    return true;
}

void CLaunchSegment::CNative::NoteWrite()
{
    struct stat info
    {
    };
    // Without a recorded time there is nothing to compare with, and ReadSinceWrite answers -1.
    bAtimeKept = ::fstat(nFd, &info) == 0;
    atimeAfterWrite = info.st_atim;
}

int CLaunchSegment::ReadSinceWrite() const
{
    struct stat info
    {
    };
    const CNative& native = *m_pNative;
    if (native.nFd < 0 || !native.bAtimeKept || ::fstat(native.nFd, &info) != 0)
    {
        return -1;
    }
    // Any difference counts, in seconds or nanoseconds: 100 s 5 ns recorded and 100 s 9 ns now
    // gives 1.
    return info.st_atim.tv_sec != native.atimeAfterWrite.tv_sec ||
                   info.st_atim.tv_nsec != native.atimeAfterWrite.tv_nsec
               ? 1
               : 0;
}

void CLaunchSegment::Wipe()
{
    if (m_pNative->nFd >= 0)
    {
        // Covers the header as well as the text. Noting the time again means that ReadSinceWrite
        // then tells of reads after the wipe only.
        WriteAt(m_pNative->nFd, QByteArray(m_nSize, '\0'));
        m_pNative->NoteWrite();
    }
}

void CLaunchSegment::Release()
{
    if (m_pNative->nFd >= 0)
    {
        ::shm_unlink(("/" + m_strKey.toLatin1()).constData());
        ::close(m_pNative->nFd);
        // Makes a second Release harmless, such as the destructor's after an explicit one.
        m_pNative->nFd = -1;
    }
}

bool ReadLaunchSegment(const QString& strKey, QByteArray& baBytes, QString& strError)
{
    const int nFd = ::shm_open(("/" + strKey.toLatin1()).constData(), O_RDONLY | O_CLOEXEC, 0);
    if (nFd < 0)
    {
        strError = QStringLiteral("no segment \"/%1\": %2")
                       .arg(strKey, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info
    {
    };
    // The mask keeps the group and other bits: mode 0640 leaves 040 and is refused, 0600 leaves 0
    // and passes.
    if (::fstat(nFd, &info) != 0 || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
    {
        strError = QStringLiteral("the segment belongs to another user or is open to others (mode %1)")
                       .arg(info.st_mode & 0777, 0, 8);
        ::close(nFd);
        return false;
    }
    // Bounded: a launch block is small.
    baBytes.resize(int(qMin<off_t>(info.st_size, 16 * 1024 * 1024)));
    const ssize_t nRead = ::pread(nFd, baBytes.data(), size_t(baBytes.size()), 0);
    ::close(nFd);
    if (nRead < 0)
    {
        strError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The read may return fewer bytes than asked for, so the array is cut to what came.
    baBytes.resize(int(nRead));
    return true;
}
} // namespace ml::kit
