/*
 * Keeps the launch block in a QSharedMemory segment that stays attached from Create to Release, so
 * that a reader can attach by its key in between. Create copies the block in and Wipe zeroes as
 * many bytes as were copied; Wipe and Release do nothing while no segment is attached.
 * ReadLaunchSegment attaches on its own, read-only.
 */
#include "CLaunchSegment.h"
#include "MessageForms.h"

#include <cstring>

#include <QSharedMemory>

namespace ml::kit
{
// The segment, held from Create to Release: a named file mapping lives while a handle is open.
struct CLaunchSegment::CNative
{
    QSharedMemory segment;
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
    QSharedMemory& segment = m_pNative->segment;
    segment.setKey(m_strKey);
    if (!segment.create(baBlock.size()))
    {
        strError = segment.errorString();
        return false;
    }
    std::memcpy(segment.data(), baBlock.constData(), size_t(baBlock.size()));
    // The block's own size is kept because the system may round the segment up to whole pages.
    m_nSize = baBlock.size();
    return true;
}

int CLaunchSegment::ReadSinceWrite() const
{
    return -1;
}

void CLaunchSegment::Wipe()
{
    if (m_pNative->segment.isAttached())
    {
        std::memset(m_pNative->segment.data(), 0, size_t(m_nSize));
    }
}

void CLaunchSegment::Release()
{
    if (m_pNative->segment.isAttached())
    {
        m_pNative->segment.detach();
    }
}

// The bytes may run on past the block to the segment's rounded size, so the caller has to go by
// the length in the block's header.
bool ReadLaunchSegment(const QString& strKey, QByteArray& baBytes, QString& strError)
{
    QSharedMemory segment(strKey);
    if (!segment.attach(QSharedMemory::ReadOnly))
    {
        strError = QStringLiteral("no segment \"%1\": %2").arg(strKey, segment.errorString());
        return false;
    }
    // Bounded: a launch block is small.
    baBytes =
        QByteArray(static_cast<const char*>(segment.constData()), qMin(segment.size(), 16 * 1024 * 1024));
    // baBytes is a deep copy, so it outlives the mapping.
    segment.detach();
    return true;
}
} // namespace ml::kit
