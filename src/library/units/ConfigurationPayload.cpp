#include "library/units/ConfigurationPayload.h"

#include "bridge/units/JsonWriter.h"
#include "bridge/units/MaterialScan.h"
#include "operations/units/FavoriteStore.h"
#include "platform/FolderFiles.h"
#include "platform/Logging.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace ml
{
namespace
{
const char kMessageHead[] =
    R"({"MessageType":"SendCustomizedEvent","Parameter1":"ConfigMaterialLibViewEvent","Parameter2":")";
const char kMessageTail[] = R"("})";

// Each ASCII byte escaped for a JSON string, and that escaped once more: how a library text
// stands inside the payload inside the message.
struct CTwice
{
    unsigned char nLength = 0;
    char aBytes[7] = {};
};

const std::array<CTwice, 128>& TwiceTable()
{
    static const std::array<CTwice, 128> aTable = [] {
        std::array<CTwice, 128> aResult{};
        for (int nByte = 0; nByte < 128; ++nByte)
        {
            const char c = static_cast<char>(nByte);
            char aOnce[8];
            const std::size_t nOnce = static_cast<std::size_t>(WriteJsonEscaped(&c, 1, aOnce) - aOnce);
            aResult[nByte].nLength = static_cast<unsigned char>(
                WriteJsonEscaped(aOnce, nOnce, aResult[nByte].aBytes) - aResult[nByte].aBytes);
        }
        return aResult;
    }();
    return aTable;
}

bool LocalIsUtf8()
{
    static const bool bUtf8 = [] {
        const char szSample[] = "\xe6\x9c\xa8\xf0\x9f\x98\x80\xc3\xa9";
        return QString::fromLocal8Bit(szSample) == QString::fromUtf8(szSample);
    }();
    return bUtf8;
}

// Whether the non-ASCII bytes of the text are all plain UTF-8 that decoding keeps.
bool IsKeptUtf8(const unsigned char* p, const unsigned char* pEnd)
{
    while (p != pEnd)
    {
        // ASCII is skipped a word at a time.
        while (pEnd - p >= 8)
        {
            std::uint64_t nWord = 0;
            std::memcpy(&nWord, p, 8);
            if ((nWord & 0x8080808080808080ull) != 0)
            {
                break;
            }
            p += 8;
        }
        if (p == pEnd)
        {
            break;
        }
        if (*p < 0x80)
        {
            ++p;
            continue;
        }
        const std::size_t nLength = KeptUtf8SequenceLength(p, pEnd);
        if (nLength == 0)
        {
            return false;
        }
        p += nLength;
    }
    return true;
}

// Bytes of the text escaped twice; false when the bytes are not plain UTF-8 that decoding keeps.
bool TwiceEscapedSize(const char* pData, std::size_t nSize, std::size_t& nEscaped)
{
    const auto* const p = reinterpret_cast<const unsigned char*>(pData);
    // Counted in a form the compiler vectorises: a quote or backslash takes 4 bytes, a control
    // character with a short escape 3, any other control character 7.
    std::size_t nQuotes = 0;
    std::size_t nControls = 0;
    std::size_t nShort = 0;
    std::size_t nHigh = 0;
    // Blocks of 255, so that byte-wide counters cannot overflow and the loop runs on vectors.
    for (std::size_t nBlock = 0; nBlock < nSize; nBlock += 255)
    {
        const std::size_t nEnd = std::min(nSize, nBlock + 255);
        unsigned char nBlockQuotes = 0;
        unsigned char nBlockControls = 0;
        unsigned char nBlockShort = 0;
        unsigned char nBlockHigh = 0;
        for (std::size_t i = nBlock; i < nEnd; ++i)
        {
            const unsigned char c = p[i];
            nBlockQuotes += static_cast<unsigned char>((c == '"') | (c == '\\'));
            nBlockControls += static_cast<unsigned char>(c < 0x20);
            nBlockShort += static_cast<unsigned char>((c == '\b') | (c == '\f') | (c == '\n') | (c == '\r') |
                                                      (c == '\t'));
            nBlockHigh += static_cast<unsigned char>(c >= 0x80);
        }
        nQuotes += nBlockQuotes;
        nControls += nBlockControls;
        nShort += nBlockShort;
        nHigh += nBlockHigh;
    }
    if (nHigh > 0 && !IsKeptUtf8(p, p + nSize))
    {
        return false;
    }
    nEscaped = nSize + 3 * nQuotes + 6 * nControls - 4 * nShort;
    return true;
}

// Each byte escaped twice, padded to 8 bytes so that one fixed copy writes any of them.
struct CTwice8
{
    char aBytes[8];
    std::size_t nLength;
};

const std::array<CTwice8, 256>& Twice8Table()
{
    static const std::array<CTwice8, 256> aTable = [] {
        std::array<CTwice8, 256> aResult{};
        for (int nByte = 0; nByte < 256; ++nByte)
        {
            aResult[nByte].aBytes[0] = static_cast<char>(nByte);
            aResult[nByte].nLength = 1;
            if (nByte < 128)
            {
                const CTwice& twice = TwiceTable()[nByte];
                std::memcpy(aResult[nByte].aBytes, twice.aBytes, twice.nLength);
                aResult[nByte].nLength = twice.nLength;
            }
        }
        return aResult;
    }();
    return aTable;
}

// True when every byte outside '"', '\\' and the controls stands for itself escaped twice, so
// that eight bytes without any of those can be copied as they are.
bool WordCopyIsExact()
{
    static const bool s_bExact = [] {
        const std::array<CTwice8, 256>& aTable = Twice8Table();
        for (int nByte = 0x20; nByte < 256; ++nByte)
        {
            if (nByte != '"' && nByte != '\\' &&
                (aTable[nByte].nLength != 1 || aTable[nByte].aBytes[0] != static_cast<char>(nByte)))
            {
                return false;
            }
        }
        return true;
    }();
    return s_bExact;
}

// Whether any of the eight bytes is a quote, a backslash or a control character.
bool WordNeedsEscape(std::uint64_t nWord)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    const auto fnHasZero = [](std::uint64_t n) { return ((n - kOnes) & ~n & kHighs) != 0; };
    const bool bControl = ((nWord - kOnes * 0x20) & ~nWord & kHighs) != 0;
    return bControl || fnHasZero(nWord ^ (kOnes * '"')) || fnHasZero(nWord ^ (kOnes * '\\'));
}

// Writes the text escaped twice at pOut.
char* WriteTwiceEscaped(const char* pData, std::size_t nSize, char* pOut)
{
    const std::array<CTwice8, 256>& aTable = Twice8Table();
    const auto* p = reinterpret_cast<const unsigned char*>(pData);
    const auto* const pEnd = p + nSize;
    // While 16 bytes or more are left, each of the next eight has 8 bytes or more of escaped rest
    // from it on: a fixed copy never writes past the text's own output.
    if (WordCopyIsExact())
    {
        while (pEnd - p >= 16)
        {
            std::uint64_t nWord;
            std::memcpy(&nWord, p, sizeof(nWord));
            if (!WordNeedsEscape(nWord))
            {
                std::memcpy(pOut, p, sizeof(nWord));
                pOut += sizeof(nWord);
                p += sizeof(nWord);
                continue;
            }
            for (int i = 0; i < 8; ++i)
            {
                const CTwice8& twice = aTable[*p++];
                std::memcpy(pOut, twice.aBytes, 8);
                pOut += twice.nLength;
            }
        }
    }
    while (pEnd - p > 8)
    {
        const CTwice8& twice = aTable[*p++];
        std::memcpy(pOut, twice.aBytes, 8);
        pOut += twice.nLength;
    }
    while (p != pEnd)
    {
        const CTwice8& twice = aTable[*p++];
        for (std::size_t i = 0; i < twice.nLength; ++i)
        {
            pOut[i] = twice.aBytes[i];
        }
        pOut += twice.nLength;
    }
    return pOut;
}

void AppendOnce(std::string& strOut, const QString& strText)
{
    const std::size_t nStart = strOut.size();
    strOut.resize(nStart + JsonEscapedSize(strText));
    WriteJsonEscaped(strText, &strOut[nStart]);
}

std::string Twice(const std::string& strOnce)
{
    std::string strOut(JsonEscapedSize(strOnce.data(), strOnce.size()), '\0');
    WriteJsonEscaped(strOnce.data(), strOnce.size(), &strOut[0]);
    return strOut;
}

// A library text as the old route sees it: up to its first zero byte, decoded from the local
// encoding. The bytes stay as they are where that decoding is the identity; otherwise they are
// replaced by its UTF-8. Gives the twice-escaped size.
template <typename Bytes> std::size_t NormalizeText(Bytes& bytes)
{
    const char* const pZero =
        bytes.empty() ? nullptr : static_cast<const char*>(std::memchr(bytes.data(), 0, bytes.size()));
    if (pZero != nullptr)
    {
        bytes.resize(static_cast<std::size_t>(pZero - bytes.data()));
    }
    std::size_t nEscaped = 0;
    const bool bBom = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xef &&
                      static_cast<unsigned char>(bytes[1]) == 0xbb &&
                      static_cast<unsigned char>(bytes[2]) == 0xbf;
    if (LocalIsUtf8() && !bBom && TwiceEscapedSize(bytes.data(), bytes.size(), nEscaped))
    {
        return nEscaped;
    }
    const QByteArray utf8 = QString::fromLocal8Bit(bytes.data(), static_cast<int>(bytes.size())).toUtf8();
    bytes.assign(utf8.constBegin(), utf8.constEnd());
    TwiceEscapedSize(bytes.data(), bytes.size(), nEscaped);
    // What toUtf8 writes is well formed, but a noncharacter makes the check say no: count it plainly.
    if (nEscaped == 0 && !bytes.empty())
    {
        const std::array<CTwice, 128>& aTable = TwiceTable();
        for (const char c : bytes)
        {
            nEscaped +=
                static_cast<unsigned char>(c) < 0x80 ? aTable[static_cast<unsigned char>(c)].nLength : 1;
        }
    }
    return nEscaped;
}

struct CPieces
{
    std::string strBeforeProject; // message head and payload up to the project text, escaped
    std::string strBeforeSystem;
    std::string strAfterSystem; // payload end and message tail
};

CPieces MakePieces(const CConfigurationParts& parts)
{
    // The payload's members in QJsonObject's key order, once escaped as the payload has them.
    std::string strOnce = parts.bApplyBtnStatus ? R"({"ApplyBtnStatus":true,"CacheDir":")"
                                                : R"({"ApplyBtnStatus":false,"CacheDir":")";
    AppendOnce(strOnce, parts.strCacheDir);
    strOnce += R"(","EngineType":")";
    AppendOnce(strOnce, parts.strEngineType);
    strOnce += R"(","LibIdList":")";
    AppendOnce(strOnce, parts.strLibIdList);
    strOnce += R"(","ProJsonString":")";
    CPieces pieces;
    pieces.strBeforeProject = kMessageHead + Twice(strOnce);
    pieces.strBeforeSystem = Twice(R"(","SysJsonString":")");
    strOnce = R"(","TexturePath":")";
    AppendOnce(strOnce, parts.strTexturePath);
    strOnce += R"(","UserToken":")";
    AppendOnce(strOnce, parts.strUserToken);
    strOnce += R"("})";
    pieces.strAfterSystem = Twice(strOnce) + kMessageTail;
    return pieces;
}
} // namespace

std::size_t LeastConfigurationMessageBytes(std::size_t nFileBytes, const CConfigurationParts& parts)
{
    const CPieces pieces = MakePieces(parts);
    return pieces.strBeforeProject.size() + pieces.strBeforeSystem.size() + pieces.strAfterSystem.size() +
           nFileBytes;
}

namespace
{
// The snapshot's text counted piece by piece; false when it is not plain UTF-8 without a zero
// byte, which only the whole text can be normalised from.
bool CountProjectPieces(const CProjectSnapshot& snapshot, std::size_t& nBytes, std::size_t& nEscaped)
{
    bool bPlain = LocalIsUtf8();
    nBytes = 0;
    nEscaped = 0;
    ForEachProjectPiece(snapshot, [&](const char* pData, std::size_t nSize) {
        nBytes += nSize;
        std::size_t nPiece = 0;
        // Pieces are cut at ASCII bytes, so the whole is plain exactly when every piece is.
        if (bPlain && std::memchr(pData, 0, nSize) == nullptr && TwiceEscapedSize(pData, nSize, nPiece))
        {
            nEscaped += nPiece;
        }
        else
        {
            bPlain = false;
        }
        return bPlain;
    });
    return bPlain;
}
} // namespace

CConfigurationStream::CConfigurationStream(CConfigurationParts parts, std::size_t nMaxBytes)
    : m_parts(std::move(parts))
{
    CPieces pieces = MakePieces(m_parts);
    m_strBeforeProject = std::move(pieces.strBeforeProject);
    m_strBeforeSystem = std::move(pieces.strBeforeSystem);
    m_strAfterSystem = std::move(pieces.strAfterSystem);
    std::size_t nProjectEscaped = 0;
    if (m_parts.pProject && !CountProjectPieces(*m_parts.pProject, m_nProjectBytes, nProjectEscaped))
    {
        ForEachProjectPiece(*m_parts.pProject, [this](const char* pData, std::size_t nSize) {
            m_parts.strProject.append(pData, nSize);
            return true;
        });
        m_parts.pProject.reset();
    }
    if (!m_parts.pProject)
    {
        nProjectEscaped = NormalizeText(m_parts.strProject);
    }
    std::size_t nSystemEscaped = 0;
    // Decoding a library that is not plain UTF-8 takes several times its size: without that memory
    // the configuration goes without it, as it does when it is too large.
    try
    {
        nSystemEscaped = NormalizeText(m_parts.vecSystem);
    }
    catch (const std::bad_alloc&)
    {
        std::vector<char>().swap(m_parts.vecSystem);
        m_bSystemNoMemory = true;
    }
    const std::size_t nFixed =
        m_strBeforeProject.size() + nProjectEscaped + m_strBeforeSystem.size() + m_strAfterSystem.size();
    if (nFixed > nMaxBytes)
    {
        m_parts = CConfigurationParts();
        return;
    }
    if (nFixed + nSystemEscaped > nMaxBytes)
    {
        m_bSystemLeftOut = true;
        std::vector<char>().swap(m_parts.vecSystem);
        nSystemEscaped = 0;
    }
    m_nSize = nFixed + nSystemEscaped;
}

namespace
{
// Gathers the message into pieces of a fixed buffer and hands each on once it is full.
class CPieceWriter
{
public:
    CPieceWriter(const CConfigurationStream::FnPiece& fnPiece, std::size_t nPieceBytes)
        : m_fnPiece(fnPiece)
        , m_vecBuffer(std::max<std::size_t>(nPieceBytes, kLeastPieceBytes))
    {
    }

    bool Put(const char* pData, std::size_t nSize)
    {
        while (nSize > 0)
        {
            if (m_nUsed == m_vecBuffer.size() && !Flush())
            {
                return false;
            }
            const std::size_t nTake = std::min(nSize, m_vecBuffer.size() - m_nUsed);
            std::memcpy(m_vecBuffer.data() + m_nUsed, pData, nTake);
            m_nUsed += nTake;
            pData += nTake;
            nSize -= nTake;
        }
        return true;
    }

    // A byte escaped twice takes at most 7: slices are cut so that each fits what is left.
    bool PutTwiceEscaped(const char* pData, std::size_t nSize)
    {
        constexpr std::size_t kMaxGrowth = 7;
        while (nSize > 0)
        {
            if (m_vecBuffer.size() - m_nUsed < kMaxGrowth * kSliceBytes && !Flush())
            {
                return false;
            }
            const std::size_t nTake = std::min(nSize, (m_vecBuffer.size() - m_nUsed) / kMaxGrowth);
            char* const pStart = m_vecBuffer.data() + m_nUsed;
            m_nUsed += static_cast<std::size_t>(WriteTwiceEscaped(pData, nTake, pStart) - pStart);
            pData += nTake;
            nSize -= nTake;
        }
        return true;
    }

    bool Flush()
    {
        const std::size_t nUsed = m_nUsed;
        m_nUsed = 0;
        return nUsed == 0 || m_fnPiece(m_vecBuffer.data(), nUsed);
    }

private:
    static constexpr std::size_t kLeastPieceBytes = 64 * 1024;
    static constexpr std::size_t kSliceBytes = 1024;
    const CConfigurationStream::FnPiece& m_fnPiece;
    std::vector<char> m_vecBuffer;
    std::size_t m_nUsed = 0;
};
} // namespace

bool CConfigurationStream::Write(const FnPiece& fnPiece, std::size_t nPieceBytes)
{
    if (m_nSize == 0)
    {
        return true;
    }
    CPieceWriter writer(fnPiece, nPieceBytes);
    bool bWritten = writer.Put(m_strBeforeProject.data(), m_strBeforeProject.size());
    if (m_parts.pProject)
    {
        // Made again as counted: instances do not change, but a text that did would break the frame.
        std::size_t nMade = 0;
        bWritten =
            bWritten &&
            ForEachProjectPiece(*m_parts.pProject,
                                [&](const char* pData, std::size_t nSize) {
                                    nMade += nSize;
                                    return nMade <= m_nProjectBytes && writer.PutTwiceEscaped(pData, nSize);
                                }) &&
            nMade == m_nProjectBytes;
        m_parts.pProject.reset();
    }
    else
    {
        bWritten = bWritten && writer.PutTwiceEscaped(m_parts.strProject.data(), m_parts.strProject.size());
        std::string().swap(m_parts.strProject);
    }
    bWritten = bWritten && writer.Put(m_strBeforeSystem.data(), m_strBeforeSystem.size());
    bWritten = bWritten && writer.PutTwiceEscaped(m_parts.vecSystem.data(), m_parts.vecSystem.size()) &&
               writer.Put(m_strAfterSystem.data(), m_strAfterSystem.size()) && writer.Flush();
    m_parts = CConfigurationParts();
    m_nSize = 0;
    return bWritten;
}

} // namespace ml

namespace ml
{
namespace
{
// The library's bytes as QString::fromUtf8 and back leaves them, and their size escaped twice.
// bAtStart: they open the text, where a byte order mark is dropped by the decoding.
std::size_t NormalizeUtf8(QByteArray& bytes, bool bAtStart)
{
    // Files the parser took are UTF-8; anything else (a zero byte, a noncharacter, a byte order
    // mark in front) goes the long way.
    std::size_t nEscaped = 0;
    if ((bAtStart && bytes.startsWith("\xef\xbb\xbf")) ||
        std::memchr(bytes.constData(), 0, static_cast<std::size_t>(bytes.size())) != nullptr ||
        !TwiceEscapedSize(bytes.constData(), static_cast<std::size_t>(bytes.size()), nEscaped))
    {
        // Behind an ASCII byte, as inside the whole text, a byte order mark is kept.
        bytes = bAtStart ? QString::fromUtf8(bytes).toUtf8() : QString::fromUtf8("," + bytes).toUtf8().mid(1);
        nEscaped = 0;
        const std::array<CTwice, 128>& aTable = TwiceTable();
        for (const char c : std::as_const(bytes))
        {
            nEscaped +=
                static_cast<unsigned char>(c) < 0x80 ? aTable[static_cast<unsigned char>(c)].nLength : 1;
        }
    }
    return nEscaped;
}

// ASCII text escaped twice.
std::string TwiceText(const char* pszText)
{
    std::string strOnce;
    AppendOnce(strOnce, QString::fromLatin1(pszText));
    return Twice(strOnce);
}
} // namespace

CFavoriteConfigurationStream::CFavoriteConfigurationStream(QByteArray baLibrary, QString strFolder)
    : m_baLibrary(std::move(baLibrary))
    , m_strFolder(std::move(strFolder))
{
}

CFavoriteConfigurationStream::CFavoriteConfigurationStream(QString strFolder, QStringList listFiles,
                                                           std::size_t nMaxBytes)
    : m_strFolder(std::move(strFolder))
    , m_listFiles(std::move(listFiles))
    , m_nMaxBytes(nMaxBytes)
    , m_bFromFiles(true)
{
}

std::size_t CFavoriteConfigurationStream::Prepare()
{
    std::string strOnce = R"(","FavoriteLibPath":")";
    AppendOnce(strOnce, m_strFolder);
    strOnce += R"("})";
    m_strHead =
        R"({"MessageType":"SendCustomizedEvent","Parameter1":"ConfigFavoriteLibraryEvent","Parameter2":")" +
        Twice(R"({"FavJsonString":")");
    m_strTail = Twice(strOnce) + kMessageTail;
    if (!m_bFromFiles)
    {
        m_nSize = m_strHead.size() + NormalizeUtf8(m_baLibrary, true) + m_strTail.size();
        return m_nSize;
    }
    // The library's head and tail are ASCII: they go with the message's.
    m_strHead += TwiceText(FavoriteLibraryHead().constData());
    m_strTail = TwiceText(kFavoriteLibraryTail) + m_strTail;
    m_nSize = m_strHead.size() + m_strTail.size();
    m_vecSlots.assign(static_cast<std::size_t>(m_listFiles.size()), 0);
    platform::CFolderFiles folder;
    const bool bOpen = OpenFavoritesFolder(folder, m_strFolder);
    QByteArray buffer;
    bool bFirst = true;
    for (int i = 0; i < m_listFiles.size(); ++i)
    {
        buffer.clear();
        if (!bOpen || AppendFavoriteFile(folder, m_listFiles.at(i), buffer, nullptr) != EFavoriteFile::Listed)
        {
            ++m_nGone;
            continue;
        }
        // Each but the first listed takes the comma in front of it.
        const std::size_t nSlot = NormalizeUtf8(buffer, false) + (bFirst ? 0 : 1);
        if (m_nSize + nSlot > m_nMaxBytes)
        {
            // The first by id are listed; the files from here on are counted, not read.
            m_nPastLimit = m_listFiles.size() - i;
            break;
        }
        m_vecSlots[static_cast<std::size_t>(i)] = nSlot;
        m_nSize += nSlot;
        bFirst = false;
    }
    if (m_nPastLimit > 0)
    {
        qCWarning(lcFavorites,
                  "%d favourites of %s are not listed: with those before them they pass the %zu bytes one "
                  "message carries",
                  m_nPastLimit, qUtf8Printable(m_strFolder), m_nMaxBytes);
    }
    if (m_nGone > 0)
    {
        qCWarning(lcFavorites,
                  "%d favourites of %s are not listed: gone or changed into no favourite since "
                  "the folder was read",
                  m_nGone, qUtf8Printable(m_strFolder));
    }
    return m_nSize;
}

bool CFavoriteConfigurationStream::Write(const platform::FnCopyDataPiece& fnPiece)
{
    if (m_nSize == 0)
    {
        return true;
    }
    CPieceWriter writer(fnPiece, CConfigurationStream::kPieceBytes);
    bool bWritten = writer.Put(m_strHead.data(), m_strHead.size());
    if (!m_bFromFiles)
    {
        bWritten = bWritten && writer.PutTwiceEscaped(m_baLibrary.constData(),
                                                      static_cast<std::size_t>(m_baLibrary.size()));
    }
    platform::CFolderFiles folder;
    const bool bOpen = m_bFromFiles && OpenFavoritesFolder(folder, m_strFolder);
    const auto fnBlanks = [&writer](std::size_t nCount) {
        static const std::string kBlanks(1024, ' ');
        for (std::size_t nTake = 0; nCount > 0; nCount -= nTake)
        {
            nTake = std::min(nCount, kBlanks.size());
            if (!writer.Put(kBlanks.data(), nTake))
            {
                return false;
            }
        }
        return true;
    };
    QByteArray buffer;
    bool bFirstSlot = true;
    bool bAnyWritten = false;
    for (std::size_t i = 0; bWritten && i < m_vecSlots.size(); ++i)
    {
        const std::size_t nSlot = m_vecSlots[i];
        if (nSlot == 0)
        {
            continue;
        }
        // Every place but the first has room for the comma in front of it.
        const std::size_t nComma = bFirstSlot ? 0 : 1;
        bFirstSlot = false;
        buffer.clear();
        const bool bListed = bOpen && AppendFavoriteFile(folder, m_listFiles.at(static_cast<int>(i)), buffer,
                                                         nullptr) == EFavoriteFile::Listed;
        const std::size_t nEscaped = bListed ? NormalizeUtf8(buffer, false) : 0;
        // The frame's size is given: a file that changed since it was counted is listed when it
        // still fits its place, padded with blanks; otherwise its place is left blank.
        if (!bListed || nEscaped > nSlot - nComma)
        {
            ++m_nChanged;
            bWritten = fnBlanks(nSlot);
            continue;
        }
        // Ahead of the first one written a blank stands for the comma.
        const char chComma = bAnyWritten ? ',' : ' ';
        bWritten = writer.Put(&chComma, nComma) &&
                   writer.PutTwiceEscaped(buffer.constData(), static_cast<std::size_t>(buffer.size())) &&
                   fnBlanks(nSlot - nComma - nEscaped);
        bAnyWritten = true;
    }
    bWritten = bWritten && writer.Put(m_strTail.data(), m_strTail.size()) && writer.Flush();
    if (m_nChanged > 0)
    {
        qCWarning(lcFavorites,
                  "%d favourites of %s are not listed: they changed while they were sent; the next reload "
                  "lists them",
                  m_nChanged, qUtf8Printable(m_strFolder));
    }
    m_baLibrary = QByteArray();
    m_vecSlots.clear();
    m_nSize = 0;
    return bWritten;
}

} // namespace ml
