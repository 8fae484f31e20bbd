#pragma once

#include "SafeFiles.h"

#include <QHash>
#include <QMutex>
#include <QString>

namespace quillon
{
// What is known about files without reading them, kept across restarts in the user's cache
// folder: the content name of a source in a given version (its stat identity), and the identity
// of every copy this library wrote. Only a copy whose identity still matches is reused unread;
// anything else is read again. Its owner (the request handler) hands it to the copies; each call
// holds its own lock, so a copy off the owner's thread may use it too.
class CHashCache
{
public:
    CHashCache() = default;
    // The entries, not the lock.
    CHashCache(const CHashCache& other);
    CHashCache& operator=(const CHashCache& other);

    // Replaces the entries by what the user's cache file holds.
    void Load();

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
    int SourceCount() const;
    int CopyCount() const;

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

    void Trim();
    QByteArray TextUnlocked() const;

    mutable QMutex m_mutex;

    QHash<QString, CSourceEntry> m_mapSources; // key: device and inode
    QHash<QString, CCopyEntry> m_mapCopies;    // key: the copy's path
    bool m_bDirty = false;
};
} // namespace quillon
