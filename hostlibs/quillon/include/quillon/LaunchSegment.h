#pragma once

#include "quillon/QuillonExport.h"

#include <memory>

#include <QByteArray>
#include <QSharedMemory>
#include <QString>

// The shared-memory segment that carries the launch block from the handler to the view. Its
// name is random, it is created exclusively (an existing one of that name is never used) and
// only this user may open it: on Linux a POSIX shared-memory object "/<key>" of mode 0600, on
// Windows a named file mapping (QSharedMemory) with the default owner-only access.
class QUILLON_EXPORT CLaunchSegment
{
public:
    CLaunchSegment();
    // Removes the name and frees the memory.
    ~CLaunchSegment();

    // A new segment of at least nSize bytes under a fresh random key.
    bool Create(int nSize);
    // The same under that key; fails (AlreadyExists) when anything of that name exists.
    bool CreateNamed(const QString& strKey, int nSize);
    // Copies the bytes to the start of the segment and zeroes the rest; grows it when needed.
    bool Write(const QByteArray& bytes);
    // Zeroes the contents and removes the segment: nobody can open it any more.
    void Remove();

    bool IsCreated() const;
    QString Key() const;
    QSharedMemory::SharedMemoryError Error() const;
    // Why the last operation failed, in plain words; empty with NoError.
    QString ErrorString() const;

    // The view's side: the bytes of the segment of that key; false when there is none, or when
    // it belongs to another user or others may open it too.
    static bool Read(const QString& strKey, QByteArray& bytes);

    CLaunchSegment(const CLaunchSegment&) = delete;
    CLaunchSegment& operator=(const CLaunchSegment&) = delete;

private:
    struct CPrivate;
    std::unique_ptr<CPrivate> m_pPrivate;
};

namespace quillon
{
// "materiallib-launch-" and 32 random hexadecimal digits from the system's random source.
QUILLON_EXPORT QString NewLaunchKey();
} // namespace quillon
