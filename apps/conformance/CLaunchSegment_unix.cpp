#include "CLaunchSegment.h"

#include <cstring>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QUuid>

namespace ml::kit
{
bool CLaunchSegment::Create(const QJsonObject& jsonBlock, QString& strError)
{
    const QByteArray baJson = QJsonDocument(jsonBlock).toJson(QJsonDocument::Compact);
    QByteArray baBlock("MLLB");
    const quint32 nSize = quint32(baJson.size());
    for (int n = 0; n < 4; ++n)
    {
        baBlock.append(char((nSize >> (8 * n)) & 0xff));
    }
    baBlock += baJson;
    m_sharedMemory.setKey(QStringLiteral("mlkit-") + QUuid::createUuid().toString(QUuid::Id128));
    if (!m_sharedMemory.create(baBlock.size()))
    {
        strError = m_sharedMemory.errorString();
        return false;
    }
    std::memcpy(m_sharedMemory.data(), baBlock.constData(), size_t(baBlock.size()));
    // A forked child would inherit our attachment and name itself the segment's last user;
    // only the view's own attach may do that.
    ::madvise(m_sharedMemory.data(), size_t(baBlock.size()), MADV_DONTFORK);
    return true;
}

int CLaunchSegment::AttachedByOther() const
{
    // Qt's System V segments are keyed by ftok() of the native key's file with 'Q'.
    const key_t nKey = ::ftok(QFile::encodeName(m_sharedMemory.nativeKey()).constData(), 'Q');
    const int nId = nKey == -1 ? -1 : ::shmget(nKey, 0, 0);
    shmid_ds info{};
    if (nId < 0 || ::shmctl(nId, IPC_STAT, &info) != 0)
    {
        return -1;
    }
    // The last attach or detach names its process; ours was the creating attach.
    return info.shm_lpid != ::getpid() ? 1 : 0;
}

void CLaunchSegment::Wipe()
{
    if (m_sharedMemory.isAttached())
    {
        std::memset(m_sharedMemory.data(), 0, size_t(m_sharedMemory.size()));
    }
}

void CLaunchSegment::Release()
{
    if (m_sharedMemory.isAttached())
    {
        m_sharedMemory.detach();
    }
}
} // namespace ml::kit
