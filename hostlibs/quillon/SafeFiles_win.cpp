/*
 * Does the folder and file work with Win32 calls on full paths. An open CSafeFolder holds just its
 * cleaned path and a marker of 0, while CReadFile and CNewFile hold real file handles. Reads and
 * identities by path go through OpenForReading, which turns away what is not a plain disk file. A
 * new file is written under a temporary name with no sharing; Commit closes it and then moves it,
 * and Discard closes and deletes it.
 */
#include "SafeFiles.h"

#include <windows.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

// Windows has no descriptor-relative creation: the folder is checked to be a real folder (no
// reparse point) and files are made with CREATE_NEW, never opening an existing entry or link.
// The user's temporary folder is already per user there.
namespace quillon
{
namespace
{
// Converts Qt's "/" to "\" and gives the wide string that the W functions take.
std::wstring Native(const QString& strPath)
{
    return QDir::toNativeSeparators(strPath).toStdWString();
}

bool IsPlainFolder(const QString& strPath)
{
    // The attributes are those of the entry itself, so a junction or folder link shows its reparse
    // flag here.
    const DWORD nAttributes = GetFileAttributesW(Native(strPath).c_str());
    return nAttributes != INVALID_FILE_ATTRIBUTES && (nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (nAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

qint64 ToNs(const FILETIME& time)
{
    return static_cast<qint64>((static_cast<quint64>(time.dwHighDateTime) << 32) | time.dwLowDateTime) * 100;
}

// If the query fails, the default identity with size -1 is returned, which IsValid reports as
// false.
CFileIdentity IdentityOf(HANDLE hFile)
{
    BY_HANDLE_FILE_INFORMATION info;
    CFileIdentity identity;
    if (GetFileInformationByHandle(hFile, &info) == 0)
    {
        return identity;
    }
    identity.nDevice = info.dwVolumeSerialNumber;
    // Windows gives the index in two halves of 32 bits: high 1 and low 2 make 4294967298. The size
    // is joined the same way.
    identity.nInode = (static_cast<quint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.nSize =
        static_cast<qint64>((static_cast<quint64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    identity.nModifiedNs = ToNs(info.ftLastWriteTime);
    // On this platform the field holds the creation time, so it must not be compared with a value
    // made on Unix.
    identity.nChangedNs = ToNs(info.ftCreationTime);
    return identity;
}

// Returns a handle that the caller must close, or INVALID_HANDLE_VALUE.
HANDLE OpenForReading(const QString& strPath, bool bNoFollow)
{
    // With bNoFollow a link is opened itself and then refused by its reparse flag below; without
    // it the target is opened.
    const DWORD nFlags = FILE_FLAG_SEQUENTIAL_SCAN | (bNoFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    // Write sharing is left out: opening fails while another handle can write, and no writer gets
    // in while this one is open. Renaming and deleting remain possible for others.
    HANDLE hFile = CreateFileW(Native(strPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, nFlags, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        return hFile;
    }
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    // Pipes and consoles are not disk files. The attributes are read from the open handle, so they
    // belong to the file that will be read.
    if (GetFileType(hFile) != FILE_TYPE_DISK ||
        GetFileInformationByHandleEx(hFile, FileAttributeTagInfo, &tag, sizeof(tag)) == 0 ||
        (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    {
        CloseHandle(hFile);
        return INVALID_HANDLE_VALUE;
    }
    return hFile;
}

// Named apart from the Win32 CloseHandle that it calls. The reset to -1 lets Open, Discard and the
// destructors call it repeatedly.
void CloseIf(qintptr& nHandle)
{
    if (nHandle >= 0)
    {
        CloseHandle(reinterpret_cast<HANDLE>(nHandle));
        nHandle = -1;
    }
}
} // namespace

// The handle is only a marker, so there is nothing to close.
CSafeFolder::~CSafeFolder() = default;

bool CSafeFolder::Open(const QString& strPath, EFolderPolicy ePolicy, bool bCreate)
{
    // A failed call leaves the folder not open.
    m_nHandle = -1;
    if (strPath.isEmpty())
    {
        return false;
    }
    const QString strClean = QDir::cleanPath(QDir::fromNativeSeparators(strPath));
    if (bCreate && ePolicy != EFolderPolicy::System && !QFileInfo(strClean).exists())
    {
        // The result is not needed: if the folder could not be made, the check below refuses it.
        QDir().mkpath(strClean);
    }
    // A System folder is taken without this check, so a missing one shows only when a file is made
    // in it.
    if (!IsPlainFolder(strClean) && ePolicy != EFolderPolicy::System)
    {
        return false;
    }
    m_strPath = strClean;
    // Any value from 0 up makes IsOpen true; 0 is never passed to a system call as a folder
    // handle.
    m_nHandle = 0;
    return true;
}

// Uses the plain name first and then up to 15 names with a random suffix, such as "name-" and 8
// characters. The name actually used is returned in strUsedName.
bool CSafeFolder::OpenPrivateChild(const QString& strName, CSafeFolder& child, QString& strUsedName) const
{
    for (int nTry = 0; nTry < 16; ++nTry)
    {
        const QString strTry = nTry == 0 ? strName : strName + QLatin1Char('-') + RandomTag(8);
        const QString strPath = PathOf(strTry);
        // An existing entry is let through for the plain name only, to be checked below. A
        // suffixed name must be made by this call.
        if (CreateDirectoryW(Native(strPath).c_str(), nullptr) == 0 &&
            (GetLastError() != ERROR_ALREADY_EXISTS || nTry > 0))
        {
            continue;
        }
        // If the plain name is a file or a link, the loop goes on with a suffixed name.
        if (IsPlainFolder(strPath))
        {
            child.m_strPath = strPath;
            child.m_nHandle = 0;
            strUsedName = strTry;
            return true;
        }
    }
    return false;
}

QString CSafeFolder::PathOf(const QString& strName) const
{
    return m_strPath.endsWith(QLatin1Char('/')) ? m_strPath + strName
                                                : m_strPath + QLatin1Char('/') + strName;
}

EEntry CSafeFolder::Lookup(const QString& strName, CFileIdentity* pIdentity) const
{
    const QString strPath = PathOf(strName);
    // Does not follow a link, so the link's own reparse flag is seen.
    const DWORD nAttributes = GetFileAttributesW(Native(strPath).c_str());
    if (nAttributes == INVALID_FILE_ATTRIBUTES)
    {
        const DWORD nError = GetLastError();
        // Other errors do not prove that the name is free, so they must not read as Missing.
        return nError == ERROR_FILE_NOT_FOUND || nError == ERROR_PATH_NOT_FOUND ? EEntry::Missing
                                                                                : EEntry::Other;
    }
    if ((nAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    {
        return EEntry::Other;
    }
    // The identity needs an open handle. A file that another handle holds for writing cannot be
    // opened this way and is reported as Other.
    if (pIdentity != nullptr)
    {
        const HANDLE hFile = OpenForReading(strPath, true);
        if (hFile == INVALID_HANDLE_VALUE)
        {
            return EEntry::Other;
        }
        *pIdentity = IdentityOf(hFile);
        CloseHandle(hFile);
    }
    return EEntry::OwnFile;
}

CReadFile::~CReadFile()
{
    CloseIf(m_nHandle);
}

bool CReadFile::Open(const QString& strPath)
{
    CloseIf(m_nHandle);
    const HANDLE hFile = OpenForReading(strPath, false);
    // INVALID_HANDLE_VALUE is mapped to the -1 that means closed in this class.
    m_nHandle = hFile == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<qintptr>(hFile);
    return m_nHandle >= 0;
}

bool CReadFile::OpenIn(const CSafeFolder& folder, const QString& strName)
{
    CloseIf(m_nHandle);
    // Opened without following, so a link under this name is refused.
    const HANDLE hFile = OpenForReading(folder.PathOf(strName), true);
    m_nHandle = hFile == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<qintptr>(hFile);
    return m_nHandle >= 0;
}

qint64 CReadFile::Read(char* pBuffer, qint64 nMax)
{
    DWORD nRead = 0;
    // The count is a 32-bit DWORD, so one call asks for at most 1 GiB. A larger nMax simply
    // returns less, and the caller reads on until 0.
    if (ReadFile(reinterpret_cast<HANDLE>(m_nHandle), pBuffer,
                 static_cast<DWORD>(qMin<qint64>(nMax, 1 << 30)), &nRead, nullptr) == 0)
    {
        return -1;
    }
    return nRead;
}

CFileIdentity CReadFile::Identity() const
{
    return m_nHandle >= 0 ? IdentityOf(reinterpret_cast<HANDLE>(m_nHandle)) : CFileIdentity();
}

CNewFile::~CNewFile()
{
    Discard();
}

// Drops an unfinished file first. The folder's path is copied, so the CSafeFolder need not outlive
// this object.
bool CNewFile::Create(const CSafeFolder& folder)
{
    Discard();
    if (!folder.IsOpen())
    {
        return false;
    }
    m_strFolderPath = folder.Path();
    for (int nTry = 0; nTry < 16; ++nTry)
    {
        // The same pattern of names as on Unix: ".part-" and 16 random characters.
        const QString strName = QStringLiteral(".part-") + RandomTag(16);
        // CREATE_NEW never opens what is there, a link included; no sharing while it is written.
        const HANDLE hFile =
            CreateFileW(Native(folder.PathOf(strName)).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (hFile != INVALID_HANDLE_VALUE)
        {
            m_nHandle = reinterpret_cast<qintptr>(hFile);
            m_strTempName = strName;
            return true;
        }
        // Only a taken name is worth another try.
        if (GetLastError() != ERROR_FILE_EXISTS)
        {
            break;
        }
    }
    return false;
}

bool CNewFile::Write(const char* pData, qint64 nSize)
{
    while (nSize > 0)
    {
        DWORD nWritten = 0;
        // Each call writes at most 1 GiB to fit the DWORD: 2.5 GiB go out as 1, 1 and 0.5 GiB. The
        // loop advances by what was really written.
        if (WriteFile(reinterpret_cast<HANDLE>(m_nHandle), pData,
                      static_cast<DWORD>(qMin<qint64>(nSize, 1 << 30)), &nWritten, nullptr) == 0)
        {
            return false;
        }
        pData += nWritten;
        nSize -= nWritten;
    }
    return true;
}

// Commit does not flush, so a caller that needs the data on disk before the move calls this first.
bool CNewFile::Sync()
{
    return m_nHandle >= 0 && FlushFileBuffers(reinterpret_cast<HANDLE>(m_nHandle)) != 0;
}

// Closes the file before moving it, so it can be tried only once after that point: a failed move
// deletes the temporary file.
bool CNewFile::Commit(const QString& strName, bool bReplace, CFileIdentity* pIdentity)
{
    if (m_nHandle < 0)
    {
        return false;
    }
    const QString strFolder =
        m_strFolderPath.endsWith(QLatin1Char('/')) ? m_strFolderPath : m_strFolderPath + QLatin1Char('/');
    const std::wstring strTarget = Native(strFolder + strName);
    const DWORD nAttributes = GetFileAttributesW(strTarget.c_str());
    // A folder in the way is refused while the file is still open, so Discard can still drop it or
    // Commit use another name.
    if (nAttributes != INVALID_FILE_ATTRIBUTES && (nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        return false;
    }
    // Must come before the close, as it is read through the handle.
    if (pIdentity != nullptr)
    {
        *pIdentity = IdentityOf(reinterpret_cast<HANDLE>(m_nHandle));
    }
    // The handle was opened without sharing and would itself block the move.
    CloseIf(m_nHandle);
    // MoveFileEx replaces a link entry itself, never its target.
    if (MoveFileExW(Native(strFolder + m_strTempName).c_str(), strTarget.c_str(),
                    bReplace ? MOVEFILE_REPLACE_EXISTING : 0) == 0)
    {
        // The handle is already closed and the content cannot be committed again, so the temporary
        // file goes now.
        DeleteFileW(Native(strFolder + m_strTempName).c_str());
        m_strTempName.clear();
        return false;
    }
    // The name no longer exists; a later Discard must not try to delete it.
    m_strTempName.clear();
    return true;
}

void CNewFile::Discard()
{
    // The close comes first, since the unshared handle would make the deletion fail.
    CloseIf(m_nHandle);
    if (!m_strTempName.isEmpty())
    {
        const QString strFolder =
            m_strFolderPath.endsWith(QLatin1Char('/')) ? m_strFolderPath : m_strFolderPath + QLatin1Char('/');
        DeleteFileW(Native(strFolder + m_strTempName).c_str());
        m_strTempName.clear();
    }
}

// Opens the file to read its identity, so a file that cannot be opened for reading gives false.
bool StatFile(const QString& strPath, CFileIdentity& identity)
{
    const HANDLE hFile = OpenForReading(strPath, false);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    identity = IdentityOf(hFile);
    CloseHandle(hFile);
    return identity.IsValid();
}

QString RandomTag(int nLength)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString strTag;
    for (int i = 0; i < nLength; ++i)
    {
        // The bound of 36 is the count of characters in kLetters without its terminator, so the
        // index stays from 0 to 35.
        strTag += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(36)]);
    }
    return strTag;
}
} // namespace quillon
