#pragma once

// Reading many small files of one folder by name: the folder is listed without a look at each
// entry, and each file is read with one open, one look at what was opened and one read.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace ml::platform
{
class CFolderFiles
{
public:
    CFolderFiles() = default;
    ~CFolderFiles();
    CFolderFiles(const CFolderFiles&) = delete;
    CFolderFiles& operator=(const CFolderFiles&) = delete;

    // Opens the folder (links in the path followed); false when it is no folder.
    bool Open(const QString& strFolder);

    // Names of the entries that end in strSuffix (letter case as given) after at least one
    // character and lead to a regular file (links followed), hidden ones left out, as QDir::Files
    // lists them; at most nMax, in no order. Only links and entries of a kind the listing does
    // not tell are looked at one by one.
    QStringList FileNames(const QString& strSuffix, int nMax) const;

    // Appends the regular file strName of the folder (links followed) to buffer, at most
    // nMaxSize bytes: one byte more than the file claims is asked for, so a file that grows past
    // the bound is noticed. The number of bytes appended, or -1 with buffer as it was (no such
    // regular file, larger than nMaxSize, or a read error). A pipe or device is never opened to
    // wait on.
    qint64 AppendFile(const QString& strName, qint64 nMaxSize, QByteArray& buffer) const;

private:
    qintptr m_nHandle = -1;
    QString m_strPath;
};
} // namespace ml::platform
