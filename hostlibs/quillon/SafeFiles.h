#pragma once

#include <QString>
#include <QtGlobal>

// Files made where another local user may be able to change paths: every file is created under a
// fresh name inside a folder held open, and moved into place by a rename that never follows an
// entry, so nothing is ever written through a link or into a file someone else owns.
namespace quillon
{
// What tells one version of a file from another without reading it.
struct CFileIdentity
{
    quint64 nDevice = 0;
    quint64 nInode = 0;
    qint64 nSize = -1;
    qint64 nModifiedNs = 0;
    qint64 nChangedNs = 0;

    bool IsValid() const { return nSize >= 0; }
    bool operator==(const CFileIdentity& other) const
    {
        return nDevice == other.nDevice && nInode == other.nInode && nSize == other.nSize &&
               nModifiedNs == other.nModifiedNs && nChangedNs == other.nChangedNs;
    }
    bool operator!=(const CFileIdentity& other) const { return !(*this == other); }
};

enum class EFolderPolicy
{
    // A folder of the system (the temporary folder): opened as it is, never created, not checked.
    System,
    // Owned by the user and writable by no one else; missing folders are created 0700.
    Owned,
    // Owned by the user with no group or other permission at all.
    Private
};

enum class EEntry
{
    Missing,
    // A regular file owned by the user.
    OwnFile,
    // A link, a folder, a device, or anything owned by someone else.
    Other
};

class CSafeFolder
{
public:
    CSafeFolder() = default;
    ~CSafeFolder();
    CSafeFolder(const CSafeFolder&) = delete;
    CSafeFolder& operator=(const CSafeFolder&) = delete;

    // Opens the folder by its path; false when it is refused by the policy or cannot be made.
    // Owned and private folders are reached from "/" one folder at a time: each folder on the way
    // must be one that only the user or root can change (or a sticky one), and a link is followed
    // only when the user or root made it. bCreate makes missing folders 0700.
    bool Open(const QString& strPath, EFolderPolicy ePolicy, bool bCreate);
    bool Open(const QString& strPath, EFolderPolicy ePolicy) { return Open(strPath, ePolicy, true); }
    // Opens or makes the private folder strName inside this one. An entry of that name that is a
    // link, someone else's, or open to others is left alone and a fresh folder is made aside
    // (strName, "-" and random letters); its name is in strUsedName.
    bool OpenPrivateChild(const QString& strName, CSafeFolder& child, QString& strUsedName) const;

    bool IsOpen() const { return m_nHandle >= 0; }
    // The folder's path as opened, without a trailing separator.
    const QString& Path() const { return m_strPath; }
    QString PathOf(const QString& strName) const;

    // What the entry is, without following it; the identity of an own file.
    EEntry Lookup(const QString& strName, CFileIdentity* pIdentity) const;

    // Platform handle: a descriptor on Unix, unused (0) on Windows where the path is kept.
    qintptr Handle() const { return m_nHandle; }

private:
    qintptr m_nHandle = -1;
    QString m_strPath;
};

// A file opened for reading: regular files only, checked on what was opened.
class CReadFile
{
public:
    CReadFile() = default;
    ~CReadFile();
    CReadFile(const CReadFile&) = delete;
    CReadFile& operator=(const CReadFile&) = delete;

    // Follows links in the path (a source may be one).
    bool Open(const QString& strPath);
    // An own regular file of the folder, never through a link.
    bool OpenIn(const CSafeFolder& folder, const QString& strName);
    // Bytes read, 0 at the end, -1 on an error.
    qint64 Read(char* pBuffer, qint64 nMax);
    // The opened file's identity now.
    CFileIdentity Identity() const;

private:
    qintptr m_nHandle = -1;
};

// A new private (0600) file, written without a name where the file system allows it (a crash
// leaves nothing), otherwise under a temporary name in its folder.
class CNewFile
{
public:
    CNewFile() = default;
    ~CNewFile(); // discards what was not committed
    CNewFile(const CNewFile&) = delete;
    CNewFile& operator=(const CNewFile&) = delete;

    bool Create(const CSafeFolder& folder);
    bool Write(const char* pData, qint64 nSize);
    bool Sync();
    // Moves the file to strName. bReplace replaces whatever entry is there (the entry itself, a
    // link is not followed); otherwise a taken name fails. The identity is of the placed file.
    bool Commit(const QString& strName, bool bReplace, CFileIdentity* pIdentity = nullptr);
    void Discard();
    bool IsOpen() const { return m_nHandle >= 0; }

private:
    qintptr m_nHandle = -1;
    qintptr m_nFolder = -1;
    QString m_strFolderPath;
    QString m_strTempName;
};

// Identity of the regular file that the path leads to (links followed); false for anything else.
bool StatFile(const QString& strPath, CFileIdentity& identity);

// Random lower-case letters and digits for temporary names.
QString RandomTag(int nLength);
} // namespace quillon
