#pragma once

// The launch block the dialog side hands a view: "MLLB", u32 LE length, UTF-8 JSON object.
// Linux: a POSIX shared-memory object "/<launch key>" of mode 0600; the kit watches whether,
// and when, the view read it: every open and read leaves the object's access time behind.
// Windows: a QSharedMemory segment of that key (a named file mapping); reads leave no trace.

#include <memory>

#include <QJsonObject>
#include <QString>

namespace ml::kit
{
class CLaunchSegment
{
public:
    CLaunchSegment();
    ~CLaunchSegment();
    CLaunchSegment(const CLaunchSegment&) = delete;
    CLaunchSegment& operator=(const CLaunchSegment&) = delete;
    bool Create(const QJsonObject& jsonBlock, QString& strError);
    QString Key() const { return m_strKey; }
    // 1: read since the last write of ours, 0: not, -1: cannot be observed here.
    int ReadSinceWrite() const;
    // Zeroes the block, as the handler wipes it once the window id is in. The name stays until
    // Release so that a late reader is still seen (and finds nothing).
    void Wipe();
    void Release();

private:
    struct CNative;

    QString m_strKey;
    int m_nSize = 0;
    std::unique_ptr<CNative> m_pNative;
};

// The view's side: the bytes of "/<key>" when it is ours alone (our uid, no group or other bits).
bool ReadLaunchSegment(const QString& strKey, QByteArray& baBytes, QString& strError);
} // namespace ml::kit
