// The other user in the launch segment tests: "create <key> <base64>" makes the POSIX
// shared-memory object "/<key>" open to everyone (0666) holding those bytes; "read <key>" and
// "write <key>" try to open one. Prints OK, READ <base64> or DENIED <errno name>.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        return 2;
    }
    const std::string strCommand = argv[1];
    const std::string strName = std::string("/") + argv[2];
    if (strCommand == "create")
    {
        const QByteArray baBytes = QByteArray::fromBase64(argc > 3 ? argv[3] : "");
        const std::string strText(baBytes.constData(), static_cast<std::size_t>(baBytes.size()));
        umask(0);
        const int nFd = shm_open(strName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (nFd < 0 || write(nFd, strText.data(), strText.size()) != static_cast<ssize_t>(strText.size()))
        {
            std::printf("DENIED %s\n", strerror(errno));
            return 1;
        }
        close(nFd);
        std::printf("OK\n");
        return 0;
    }
    const bool bWrite = strCommand == "write";
    const int nFd = shm_open(strName.c_str(), bWrite ? O_RDWR : O_RDONLY, 0);
    if (nFd < 0)
    {
        std::printf("DENIED %s\n", strerror(errno));
        return 1;
    }
    if (bWrite)
    {
        std::printf(write(nFd, "x", 1) == 1 ? "OK\n" : "DENIED write\n");
        return 0;
    }
    char buffer[4096];
    const ssize_t nRead = read(nFd, buffer, sizeof(buffer));
    std::printf("READ %.*s\n", nRead > 0 ? static_cast<int>(nRead) : 0, buffer);
    return 0;
}
