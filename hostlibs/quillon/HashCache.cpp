/*
 * Remembers, by stat identity, the content names of source files and of the copies made from them,
 * so that a file that has not changed need not be read again. Load reads the cache file, FromText
 * parses it into a fresh object and assignment brings that into this one; Save goes the other way
 * through Trim and TextUnlocked. Lookups and records in between work on two hash maps and a dirty
 * flag, all guarded by one mutex. Damaged lines are dropped, which makes their files unknown
 * again.
 */
#include "HashCache.h"

#include <xxhash.h>

#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

namespace quillon
{
namespace
{
const QString kFileName = QStringLiteral("texture-hashes");
// The first line must match this text in full, so a change of the line format needs a new header:
// older files then load as an empty cache.
const QByteArray kHeader = QByteArrayLiteral("materiallib texture hashes 1");
constexpr int kMaxEntries = 20000;
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// The colon keeps pairs apart: device 5 with inode 42 gives "5:42" and device 54 with inode 2
// gives "54:2", where bare digits would both give "542". Size and times are left out, so a new
// version of a file replaces its old entry.
QString SourceKey(const CFileIdentity& identity)
{
    return QString::number(identity.nDevice) + QLatin1Char(':') + QString::number(identity.nInode);
}

QByteArray IdentityText(const CFileIdentity& identity)
{
    return QByteArray::number(identity.nDevice) + ' ' + QByteArray::number(identity.nInode) + ' ' +
           QByteArray::number(identity.nSize) + ' ' + QByteArray::number(identity.nModifiedNs) + ' ' +
           QByteArray::number(identity.nChangedNs);
}

QByteArray Check(const QByteArray& line)
{
    return QByteArray::number(static_cast<qulonglong>(XXH3_64bits(line.constData(), line.size())), 16);
}

// Accepts 1 to 64 lower-case hex digits. The Record methods do not apply this test, so a name of
// another form would be saved but dropped at the next load.
bool IsContentName(const QString& strName)
{
    if (strName.isEmpty() || strName.size() > 64)
    {
        return false;
    }
    for (const QChar ch : strName)
    {
        if (!((ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) ||
              (ch >= QLatin1Char('a') && ch <= QLatin1Char('f'))))
        {
            return false;
        }
    }
    return true;
}
} // namespace

CHashCache::CHashCache(const CHashCache& other)
{
    *this = other;
}

CHashCache& CHashCache::operator=(const CHashCache& other)
{
    if (this != &other)
    {
        QHash<QString, CSourceEntry> mapSources;
        QHash<QString, CCopyEntry> mapCopies;
        bool bDirty = false;
        {
            // The two locks are held one after the other, never together, so a = b and b = a on
            // two threads cannot deadlock.
            const QMutexLocker lockOther(&other.m_mutex);
            mapSources = other.m_mapSources;
            mapCopies = other.m_mapCopies;
            bDirty = other.m_bDirty;
        }
        const QMutexLocker lock(&m_mutex);
        m_mapSources = std::move(mapSources);
        m_mapCopies = std::move(mapCopies);
        m_bDirty = bDirty;
    }
    return *this;
}

QString CHashCache::Folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

QString CHashCache::SourceName(const CFileIdentity& source) const
{
    const QMutexLocker lock(&m_mutex);
    const auto it = m_mapSources.constFind(SourceKey(source));
    // The key finds the file, the full comparison its version: a file edited in place keeps device
    // and inode, but its new times or size make it unknown.
    return it != m_mapSources.constEnd() && it->identity == source ? it->strName : QString();
}

void CHashCache::RecordSource(const CFileIdentity& source, const QString& strContentName)
{
    const QMutexLocker lock(&m_mutex);
    CSourceEntry& entry = m_mapSources[SourceKey(source)];
    if (entry.identity != source || entry.strName != strContentName)
    {
        entry = CSourceEntry{source, strContentName};
        m_bDirty = true;
    }
}

bool CHashCache::IsOwnCopy(const QString& strPath, const CFileIdentity& copy,
                           const QString& strContentName) const
{
    const QMutexLocker lock(&m_mutex);
    const auto it = m_mapCopies.constFind(strPath);
    return it != m_mapCopies.constEnd() && it->identity == copy && it->strName == strContentName;
}

void CHashCache::RecordCopy(const QString& strPath, const CFileIdentity& copy, const QString& strContentName)
{
    const QMutexLocker lock(&m_mutex);
    m_mapCopies.insert(strPath, CCopyEntry{copy, strContentName});
    m_bDirty = true;
}

// The caller holds m_mutex or, as FromText does, owns an object that no other thread can see. The
// bound applies to each map separately, so 20000 sources and 20000 copies may stay.
void CHashCache::Trim()
{
    // Bounded: past the limit the oldest knowledge is simply read again when needed.
    while (m_mapSources.size() > kMaxEntries)
    {
        m_mapSources.erase(m_mapSources.begin());
    }
    while (m_mapCopies.size() > kMaxEntries)
    {
        m_mapCopies.erase(m_mapCopies.begin());
    }
}

// One entry a line: "S" or "C", five identity numbers, the content name, for "C" the
// percent-encoded path, and a check of the rest; a line that fails its check is dropped.
void CHashCache::Load()
{
    const QString strFolderPath = Folder();
    CSafeFolder folder;
    CReadFile file;
    // A return here leaves the present entries as they are, while a file with another header is
    // parsed to an empty cache that replaces them.
    if (strFolderPath.isEmpty() || !folder.Open(strFolderPath, EFolderPolicy::Owned) ||
        !file.OpenIn(folder, kFileName))
    {
        return;
    }
    const qint64 nSize = file.Identity().nSize;
    if (nSize <= 0 || nSize > kMaxFileSize)
    {
        return;
    }
    QByteArray content(static_cast<int>(nSize), Qt::Uninitialized);
    qint64 nDone = 0;
    // Read may deliver less than asked, hence the loop. If the file ends early, truncate cuts off
    // the uninitialised rest, and a line broken in the middle fails its check.
    while (nDone < nSize)
    {
        const qint64 nRead = file.Read(content.data() + nDone, nSize - nDone);
        if (nRead <= 0)
        {
            break;
        }
        nDone += nRead;
    }
    content.truncate(static_cast<int>(nDone));
    *this = FromText(content);
}

CHashCache CHashCache::FromText(const QByteArray& content)
{
    CHashCache cache;
    const QList<QByteArray> listLines = content.split('\n');
    if (listLines.isEmpty() || listLines.front() != kHeader)
    {
        return cache;
    }
    for (int i = 1; i < listLines.size(); ++i)
    {
        const QByteArray& line = listLines.at(i);
        const int nCheck = line.lastIndexOf(' ');
        if (nCheck <= 0 || Check(line.left(nCheck)) != line.mid(nCheck + 1))
        {
            continue;
        }
        const QList<QByteArray> listFields = line.left(nCheck).split(' ');
        const bool bCopy = listFields.value(0) == "C";
        if (listFields.size() != (bCopy ? 8 : 7) || (!bCopy && listFields.value(0) != "S"))
        {
            continue;
        }
        CFileIdentity identity;
        bool bOk[5] = {};
        identity.nDevice = listFields.at(1).toULongLong(&bOk[0]);
        identity.nInode = listFields.at(2).toULongLong(&bOk[1]);
        identity.nSize = listFields.at(3).toLongLong(&bOk[2]);
        identity.nModifiedNs = listFields.at(4).toLongLong(&bOk[3]);
        identity.nChangedNs = listFields.at(5).toLongLong(&bOk[4]);
        const QString strName = QString::fromLatin1(listFields.at(6));
        if (!(bOk[0] && bOk[1] && bOk[2] && bOk[3] && bOk[4]) || !IsContentName(strName))
        {
            continue;
        }
        if (bCopy)
        {
            const QString strPath = QUrl::fromPercentEncoding(listFields.at(7));
            cache.m_mapCopies.insert(strPath, CCopyEntry{identity, strName});
        }
        else
        {
            cache.m_mapSources.insert(SourceKey(identity), CSourceEntry{identity, strName});
        }
    }
    cache.Trim();
    return cache;
}

QByteArray CHashCache::Text() const
{
    const QMutexLocker lock(&m_mutex);
    return TextUnlocked();
}

int CHashCache::SourceCount() const
{
    const QMutexLocker lock(&m_mutex);
    return m_mapSources.size();
}

int CHashCache::CopyCount() const
{
    const QMutexLocker lock(&m_mutex);
    return m_mapCopies.size();
}

// The caller must hold m_mutex. It is not recursive, so Save, which has it already, calls this and
// not Text, which would wait for itself.
QByteArray CHashCache::TextUnlocked() const
{
    QByteArray content = kHeader + '\n';
    const auto fnLine = [&content](const QByteArray& line) { content += line + ' ' + Check(line) + '\n'; };
    for (auto it = m_mapSources.constBegin(); it != m_mapSources.constEnd(); ++it)
    {
        fnLine("S " + IdentityText(it->identity) + ' ' + it->strName.toLatin1());
    }
    for (auto it = m_mapCopies.constBegin(); it != m_mapCopies.constEnd(); ++it)
    {
        // Percent-encoding turns spaces and line breaks in the path into %20 and %0A, so FromText
        // cannot take them for separators.
        fnLine("C " + IdentityText(it->identity) + ' ' + it->strName.toLatin1() + ' ' +
               QUrl::toPercentEncoding(it.key()));
    }
    return content;
}

void CHashCache::Save()
{
    QByteArray content;
    {
        const QMutexLocker lock(&m_mutex);
        if (!m_bDirty)
        {
            return;
        }
        // Cleared under the same lock as the snapshot: a record made while the file is being
        // written sets the flag again and goes out with the next Save.
        m_bDirty = false;
        Trim();
        content = TextUnlocked();
    }
    const QString strFolderPath = Folder();
    CSafeFolder folder;
    CNewFile file;
    if (strFolderPath.isEmpty() || !folder.Open(strFolderPath, EFolderPolicy::Owned) || !file.Create(folder))
    {
        return;
    }
    // Advisory data: no sync; a torn file loses lines to their checks, never gives a wrong answer.
    if (file.Write(content.constData(), content.size()))
    {
        file.Commit(kFileName, true);
    }
}
} // namespace quillon
