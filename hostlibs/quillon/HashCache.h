#pragma once

#include "SafeFiles.h"

#include <QHash>
#include <QString>

namespace quillon
{
// What the process knows about files without reading them, kept across restarts in the user's
// cache folder: the content name of a source in a given version (its stat identity), and the
// identity of every copy this library wrote. Only a copy whose identity still matches is reused
// unread; anything else is read again.
class CHashCache
{
public:
    // The process's cache, loaded on first use.
    static CHashCache& Instance();

    // The content name recorded for this version of a source; empty when unknown.
    QString SourceName(const CFileIdentity& source) const;
    void RecordSource(const CFileIdentity& source, const QString& strContentName);

    // True when the copy at strPath is one this library wrote with that content and is unchanged.
    bool IsOwnCopy(const QString& strPath, const CFileIdentity& copy, const QString& strContentName) const;
    void RecordCopy(const QString& strPath, const CFileIdentity& copy, const QString& strContentName);

    // Writes the cache when it changed; crash-safe (a whole new file renamed into place).
    void Save();

    // Where the cache lives; empty when the user has no cache folder.
    static QString Folder();

    // The cache as its file holds it: lines that fail their check or their form are dropped,
    // at most the bound of entries kept.
    static CHashCache FromText(const QByteArray& content);
    QByteArray Text() const;
    int SourceCount() const { return m_mapSources.size(); }
    int CopyCount() const { return m_mapCopies.size(); }

private:
    struct CSourceEntry
    {
        CFileIdentity identity;
        QString strName;
    };
    struct CCopyEntry
    {
        CFileIdentity identity;
        QString strName;
    };

    CHashCache() = default;
    void Load();
    void Trim();

    QHash<QString, CSourceEntry> m_mapSources; // key: device and inode
    QHash<QString, CCopyEntry> m_mapCopies;    // key: the copy's path
    bool m_bDirty = false;
};
} // namespace quillon
