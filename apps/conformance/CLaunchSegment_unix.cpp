/*
 * Puts the launch block into a shared-memory object for a view to read and, on the view's side,
 * reads it back after checking owner and mode. Create writes the block and NoteWrite stores the
 * access time as a baseline; ReadSinceWrite compares against it later. Wipe overwrites the bytes
 * and takes a new baseline, so ask about a read of the real block before wiping. Release removes
 * the name and closes the descriptor, which the object owns.
 */
#include "CLaunchSegment.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QUuid>

namespace ml::kit
{
namespace
{
// A short write counts as a failure, so a block cut off halfway is never reported as written.
bool WriteAt(int nFd, const QByteArray& baBytes)
{
    return ::pwrite(nFd, baBytes.constData(), size_t(baBytes.size()), 0) == baBytes.size();
}
} // namespace

CLaunchSegment::~CLaunchSegment()
{
    Release();
}

bool CLaunchSegment::Create(const QJsonObject& jsonBlock, QString& strError)
{
    const QByteArray baJson = QJsonDocument(jsonBlock).toJson(QJsonDocument::Compact);
    QByteArray baBlock("MLLB");
    const quint32 nSize = quint32(baJson.size());
    // Lowest byte first, whatever the machine's own order: a length of 300 (0x12c) is stored as 2c
    // 01 00 00.
    for (int n = 0; n < 4; ++n)
    {
        baBlock.append(char((nSize >> (8 * n)) & 0xff));
    }
    baBlock += baJson;
    m_strKey = QStringLiteral("materiallib-launch-") + QUuid::createUuid().toString(QUuid::Id128);
    const QByteArray baName = "/" + m_strKey.toLatin1();
    m_nFd = ::shm_open(baName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_nFd < 0)
    {
        strError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Written with pwrite, never mapped: our own access must not look like the view's.
    if (::fchmod(m_nFd, 0600) != 0 || !WriteAt(m_nFd, baBlock))
    {
        strError = QString::fromLocal8Bit(std::strerror(errno));
        Release();
        return false;
    }
    m_nSize = baBlock.size();
    NoteWrite();
    return true;
}

void CLaunchSegment::NoteWrite()
{
    struct stat info
    {
    };
    // Without a baseline ReadSinceWrite answers -1 rather than comparing against a meaningless
    // time.
    m_bAtimeKept = ::fstat(m_nFd, &info) == 0;
    m_atimeAfterWrite = info.st_atim;
}

int CLaunchSegment::ReadSinceWrite() const
{
    struct stat info
    {
    };
    if (m_nFd < 0 || !m_bAtimeKept || ::fstat(m_nFd, &info) != 0)
    {
        return -1;
    }
    return info.st_atim.tv_sec != m_atimeAfterWrite.tv_sec ||
                   info.st_atim.tv_nsec != m_atimeAfterWrite.tv_nsec
               ? 1
               : 0;
}

void CLaunchSegment::Wipe()
{
    if (m_nFd >= 0)
    {
        WriteAt(m_nFd, QByteArray(m_nSize, '\0'));
        NoteWrite();
    }
}

void CLaunchSegment::Release()
{
    // The descriptor doubles as the "still owned" mark, so a second call, or the destructor after
    // a failed Create, does nothing.
    if (m_nFd >= 0)
    {
        ::shm_unlink(("/" + m_strKey.toLatin1()).constData());
        ::close(m_nFd);
        m_nFd = -1;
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
    // Masking with 077 leaves the group and other bits: mode 0600 gives 0 and passes, 0640 gives
    // 040 and is refused.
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
    baBytes.resize(int(nRead));
    return true;
}
} // namespace ml::kit
