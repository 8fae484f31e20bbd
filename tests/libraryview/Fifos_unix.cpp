/*
 * Makes and releases FIFOs through POSIX calls.
 */
#include "Fifos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace ml::test
{
const bool kHasFifos = true;

bool MakeFifo(const QString& strPath)
{
    return ::mkfifo(QFile::encodeName(strPath).constData(), 0600) == 0;
}

void ReleaseFifoReader(const QString& strPath)
{
    // With no reader waiting this fails at once, so there is nothing to close.
    const int nFd = ::open(QFile::encodeName(strPath).constData(), O_WRONLY | O_NONBLOCK);
    if (nFd >= 0)
    {
        ::close(nFd);
    }
}
} // namespace ml::test
