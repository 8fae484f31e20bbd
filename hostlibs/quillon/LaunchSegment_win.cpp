/*
 * Holds launch data in a QSharedMemory segment that one process fills and another copies out by
 * key. Write creates the segment when there is none or it is too small, fills it and zeroes the
 * rest. CreateNamed and the destructor go through Remove, which wipes an old segment before
 * letting it go, and the error fields keep the outcome of the last creation.
 */
#include "quillon/LaunchSegment.h"

#include <algorithm>
#include <cstring>

#include <QCoreApplication>

// A named file mapping through QSharedMemory: created with the creator's default access (the
// user, administrators and the system), and reported as AlreadyExists when the name was taken.
struct QUILLON_NO_EXPORT CLaunchSegment::CPrivate
{
    QSharedMemory m_sharedMemory;
    QSharedMemory::SharedMemoryError m_eError = QSharedMemory::NoError;
    QString m_strError;
};

CLaunchSegment::CLaunchSegment()
    : m_pPrivate(std::make_unique<CPrivate>())
{
}

CLaunchSegment::~CLaunchSegment()
{
    Remove();
}

bool CLaunchSegment::Create(int nSize)
{
    return CreateNamed(quillon::NewLaunchKey(), nSize);
}

bool CLaunchSegment::CreateNamed(const QString& strKey, int nSize)
{
    CPrivate& d = *m_pPrivate;
    // setKey would detach an old segment without wiping it, so Remove goes first. After a failed
    // create Key() still returns the refused key; IsCreated tells whether a segment exists.
    Remove();
    d.m_sharedMemory.setKey(strKey);
    if (!d.m_sharedMemory.create(nSize))
    {
        d.m_eError = d.m_sharedMemory.error();
        d.m_strError = d.m_eError == QSharedMemory::AlreadyExists
                           ? QCoreApplication::translate(
                                 "CLaunchSegment", "A shared-memory segment named \"%1\" already exists; "
                                                   "another program may have made it to read or change "
                                                   "the launch data, so the library view was not started.")
                                 .arg(strKey)
                           : d.m_sharedMemory.errorString();
        return false;
    }
    d.m_eError = QSharedMemory::NoError;
    d.m_strError.clear();
    return true;
}

bool CLaunchSegment::Write(const QByteArray& bytes)
{
    CPrivate& d = *m_pPrivate;
    // A segment that is too small is not enlarged but replaced, with a key from NewLaunchKey, so
    // Key() must be read after Write.
    if ((!d.m_sharedMemory.isAttached() || d.m_sharedMemory.size() < bytes.size()) &&
        !Create(static_cast<int>(std::max<qsizetype>(bytes.size(), 1))))
    {
        return false;
    }
    char* pData = static_cast<char*>(d.m_sharedMemory.data());
    std::memcpy(pData, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::memset(pData + bytes.size(), 0, static_cast<std::size_t>(d.m_sharedMemory.size() - bytes.size()));
    return true;
}

void CLaunchSegment::Remove()
{
    QSharedMemory& segment = m_pPrivate->m_sharedMemory;
    if (segment.isAttached())
    {
        // The system frees the mapping when its last user lets go, so a process still attached
        // keeps it but reads zeros.
        std::memset(segment.data(), 0, static_cast<std::size_t>(segment.size()));
        segment.detach();
    }
}

bool CLaunchSegment::IsCreated() const
{
    return m_pPrivate->m_sharedMemory.isAttached();
}

QString CLaunchSegment::Key() const
{
    return m_pPrivate->m_sharedMemory.key();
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
    if (strKey.isEmpty())
    {
        return false;
    }
    QSharedMemory segment(strKey);
    if (!segment.attach(QSharedMemory::ReadOnly))
    {
        return false;
    }
    // size() can exceed what was asked for at creation, so the result may end in zeros. The array
    // is a copy, as detach takes the memory away.
    bytes = QByteArray(static_cast<const char*>(segment.constData()), segment.size());
    segment.detach();
    return true;
}
