/*
 * Lists one folder and appends its files to a caller's buffer through Qt's path-based classes.
 * Open checks the folder and stores its path with a closing separator, so that a bare name can be
 * put straight behind it. The handle member is no descriptor here but a flag: -1 until an Open
 * succeeds, 0 afterwards, and both other methods return at once while it is negative.
 */
#include "platform/FolderFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

// The folder is kept by its path; Qt's listing and files do the work.
namespace ml::platform
{
CFolderFiles::~CFolderFiles() = default;

bool CFolderFiles::Open(const QString& strFolder)
{
    m_nHandle = -1;
    if (strFolder.isEmpty() || !QFileInfo(strFolder).isDir())
    {
        return false;
    }
    m_strPath = strFolder;
    if (!m_strPath.endsWith(QLatin1Char('/')) && !m_strPath.endsWith(QLatin1Char('\\')))
    {
        m_strPath += QLatin1Char('/');
    }
    m_nHandle = 0;
    return true;
}

QStringList CFolderFiles::FileNames(const QString& strSuffix, int nMax) const
{
    QStringList listNames;
    if (m_nHandle < 0)
    {
        return listNames;
    }
    QDirIterator it(m_strPath, QStringList{QStringLiteral("*") + strSuffix}, QDir::Files);
    while (it.hasNext() && listNames.size() < nMax)
    {
        it.next();
        const QString strName = it.fileName();
        // The name filter ignores letter case; the suffix asked for does not.
        if (strName.endsWith(strSuffix) && strName.size() > strSuffix.size())
        {
            listNames << strName;
        }
    }
    return listNames;
}

qint64 CFolderFiles::AppendFile(const QString& strName, qint64 nMaxSize, QByteArray& buffer) const
{
    // A separator or a colon could lead to another folder, a drive or a stream of a file, so such
    // a name is refused before it is joined to the path.
    if (m_nHandle < 0 || strName.isEmpty() || strName.contains(QLatin1Char('/')) ||
        strName.contains(QLatin1Char('\\')) || strName.contains(QLatin1Char(':')))
    {
        return -1;
    }
    QFile file(m_strPath + strName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || file.isSequential())
    {
        return -1;
    }
    const qint64 nSize = file.size();
    if (nSize > nMaxSize)
    {
        return -1;
    }
    const int nOld = buffer.size();
    // One byte more than the reported size, to notice growth: with a size and a limit of 10, an
    // 11th byte makes the count 11 and the file is refused.
    buffer.resize(nOld + static_cast<int>(nSize + 1));
    qint64 nDone = 0;
    while (nDone < nSize + 1)
    {
        const qint64 nRead = file.read(buffer.data() + nOld + nDone, nSize + 1 - nDone);
        if (nRead <= 0)
        {
            if (nRead < 0)
            {
                // A read error becomes a count above the limit, so the check after the loop drops
                // it and cuts the buffer back to its old length.
                nDone = nMaxSize + 1;
            }
            break;
        }
        nDone += nRead;
    }
    const bool bTaken = nDone <= nMaxSize;
    buffer.resize(nOld + static_cast<int>(bTaken ? nDone : 0));
    return bTaken ? nDone : -1;
}
} // namespace ml::platform
