#pragma once

// The launch block the dialog side hands a view: "MLLB", u32 LE length, UTF-8 JSON object, in a
// shared-memory segment named by the launch key. The kit watches whether the view attached.

#include <QJsonObject>
#include <QSharedMemory>
#include <QString>

namespace ml::kit
{
class CLaunchSegment
{
public:
    bool Create(const QJsonObject& jsonBlock, QString& strError);
    QString Key() const { return m_sharedMemory.key(); }
    // 1: another process attached since creation, 0: nobody did, -1: cannot be observed.
    int AttachedByOther() const;
    // Zeroes the block, as the handler wipes it once the window id is in; the segment stays so
    // that a late reader can still be seen.
    void Wipe();
    void Release();

private:
    QSharedMemory m_sharedMemory;
};
} // namespace ml::kit
