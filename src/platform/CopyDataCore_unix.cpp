/*
 * Packs request headers and replies into fixed little-endian layouts and unpacks them again, and
 * asks the Linux kernel for the executable's folder and for random GUID bytes. Each encoder
 * mirrors its decoder, so the offsets of a pair must change together. The functions share no
 * mutable state and need no order of calls; the byte buffers are the caller's and must already be
 * large enough.
 */
#include "CopyDataCore.h"
#include "CopyDataFrame.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/types.h>
#include <unistd.h>

namespace ml::platform
{
namespace
{
constexpr unsigned char kRequestMagic[4] = {'M', 'L', 'C', 'D'};
constexpr unsigned char kReplyMagic[4] = {'M', 'L', 'C', 'R'};

// nBytes may be at most 8, since a shift by 64 bits is undefined; higher bytes of nValue are
// dropped.
void PutLittleEndian(unsigned char* pOut, std::uint64_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        pOut[i] = static_cast<unsigned char>(nValue >> (8 * i));
}

std::uint64_t GetLittleEndian(const unsigned char* pIn, int nBytes)
{
    std::uint64_t nValue = 0;
    // Starts at the most significant byte: 34 12 gives 0x12, then 0x1234.
    for (int i = nBytes - 1; i >= 0; --i)
        nValue = (nValue << 8) | pIn[i];
    return nValue;
}

// Closes the device on each way out of NewGuidBytes; a copy would close the same descriptor twice.
class CFileDescriptor
{
public:
    explicit CFileDescriptor(int nFd)
        : m_nFd(nFd)
    {
    }
    ~CFileDescriptor()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return m_nFd; }

private:
    int m_nFd;
};
} // namespace

// Fills 24 bytes: magic at 0, sender at 4, nDwData at 12, body length at 20.
void EncodeRequestHeader(const CCopyDataHeader& header, unsigned char* pOut)
{
    std::memcpy(pOut, kRequestMagic, 4);
    PutLittleEndian(pOut + 4, header.hSender, 8);
    PutLittleEndian(pOut + 12, header.nDwData, 8);
    PutLittleEndian(pOut + 20, header.nCbData, 4);
}

bool DecodeRequestHeader(const unsigned char* pIn, CCopyDataHeader& header)
{
    // A mismatch returns before header is touched.
    if (std::memcmp(pIn, kRequestMagic, 4) != 0)
        return false;
    header.hSender = static_cast<NativeWindowHandle>(GetLittleEndian(pIn + 4, 8));
    header.nDwData = GetLittleEndian(pIn + 12, 8);
    header.nCbData = static_cast<std::uint32_t>(GetLittleEndian(pIn + 20, 4));
    return true;
}

void EncodeReply(std::int64_t nResult, unsigned char* pOut)
{
    std::memcpy(pOut, kReplyMagic, 4);
    // A negative result travels as two's complement: -1 becomes eight 0xFF bytes and decodes to -1
    // again.
    PutLittleEndian(pOut + 4, static_cast<std::uint64_t>(nResult), 8);
}

bool DecodeReply(const unsigned char* pIn, std::int64_t& nResult)
{
    if (std::memcmp(pIn, kReplyMagic, 4) != 0)
        return false;
    nResult = static_cast<std::int64_t>(GetLittleEndian(pIn + 4, 8));
    return true;
}

std::string ExecutableFolder()
{
    std::string strPath(256, '\0');
    for (;;)
    {
        const ssize_t nLength = ::readlink("/proc/self/exe", strPath.data(), strPath.size());
        if (nLength < 0)
            return {};
        // readlink cuts a long path silently, so a result that fills all 256 bytes may be
        // incomplete and is read again with 512.
        if (static_cast<std::size_t>(nLength) < strPath.size())
        {
            strPath.resize(static_cast<std::size_t>(nLength));
            break;
        }
        strPath.resize(strPath.size() * 2);
    }
    const std::size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash);
}

bool NewGuidBytes(unsigned char aBytes[16])
{
    std::size_t nDone = 0;
    while (nDone < 16)
    {
        const ssize_t nRead = ::getrandom(aBytes + nDone, 16 - nDone, 0);
        if (nRead > 0)
            nDone += static_cast<std::size_t>(nRead);
        else if (nRead < 0 && errno != EINTR)
            break;
    }
    if (nDone < 16)
    {
        // Kernels without getrandom(): the same pool through the device.
        CFileDescriptor device(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
        // Starts over, overwriting whatever getrandom delivered.
        nDone = 0;
        while (device.Get() >= 0 && nDone < 16)
        {
            const ssize_t nRead = ::read(device.Get(), aBytes + nDone, 16 - nDone);
            if (nRead > 0)
                nDone += static_cast<std::size_t>(nRead);
            else if (nRead == 0 || errno != EINTR)
                break;
        }
        if (nDone < 16)
            return false;
    }
    // Only the high nibble changes: 0xAB becomes 0x4B.
    aBytes[6] = static_cast<unsigned char>((aBytes[6] & 0x0F) | 0x40); // version 4
    aBytes[8] = static_cast<unsigned char>((aBytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return true;
}
} // namespace ml::platform
