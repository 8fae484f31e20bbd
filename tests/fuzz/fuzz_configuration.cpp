// The configuration and favourites events as the view's sender makes them, in pieces: byte for
// byte what Qt's JSON route gives for the same texts. The library bytes are stretched past the
// piece size, so that cuts land inside escapes and multi-byte characters, and the limit is set
// exactly at the full size and one below it.
//
// Input: a flags byte (favourites or configuration, the apply flag, a long stretch), a stretch
// byte, five short texts (length byte, then UTF-8), the project text, then the library bytes.

#include "FuzzSupport.h"
#include "MessageReference.h"
#include "library/units/ConfigurationPayload.h"

#include <string>
#include <vector>

namespace
{
// The bytes repeated until they pass nLength, then cut there.
QByteArray Stretched(const QByteArray& bytes, int nLength)
{
    if (bytes.isEmpty())
    {
        return bytes;
    }
    QByteArray out;
    out.reserve(nLength);
    while (out.size() < nLength)
    {
        out += bytes;
    }
    out.truncate(nLength);
    return out;
}

// Joins the pieces, checking that each is within its bound and none is empty.
template <typename FnWrite> QByteArray Joined(std::size_t nPieceBytes, const FnWrite& fnWrite)
{
    QByteArray joined;
    const bool bWritten = fnWrite([&joined, nPieceBytes](const char* pData, std::size_t nSize) {
        mlfuzz::Check(nSize > 0 && nSize <= nPieceBytes, "a piece is within its bound");
        joined.append(pData, static_cast<int>(nSize));
        return true;
    });
    mlfuzz::Check(bWritten, "every piece is written");
    return joined;
}

void CheckConfiguration(ml::CConfigurationParts parts, const QByteArray& system)
{
    const std::string strSystem(system.constData(), static_cast<std::size_t>(system.size()));
    const QByteArray reference = mltest::ConfigurationReference(parts, strSystem);
    const QByteArray withoutSystem = mltest::ConfigurationReference(parts, std::string());
    constexpr std::size_t kPieceBytes = 64 * 1024;
    const std::size_t nFull = static_cast<std::size_t>(reference.size());
    for (const std::size_t nLimit : {nFull, nFull - 1})
    {
        ml::CConfigurationParts copy = parts;
        copy.vecSystem.assign(system.cbegin(), system.cend());
        ml::CConfigurationStream stream(std::move(copy), nLimit);
        const std::size_t nSize = stream.Size();
        const QByteArray joined =
            Joined(kPieceBytes, [&stream](const ml::CConfigurationStream::FnPiece& fnPiece) {
                return stream.Write(fnPiece, kPieceBytes);
            });
        mlfuzz::Check(static_cast<std::size_t>(joined.size()) == nSize, "the message is as long as counted");
        if (nLimit == nFull)
        {
            mlfuzz::Check(!stream.SystemLeftOut(), "a message at the limit keeps the system library");
            mlfuzz::Check(joined == reference, "the message is Qt's, byte for byte");
        }
        else if (static_cast<std::size_t>(withoutSystem.size()) <= nLimit)
        {
            mlfuzz::Check(stream.SystemLeftOut(), "one byte over the limit leaves the system library out");
            mlfuzz::Check(joined == withoutSystem, "without it the message is Qt's, byte for byte");
        }
        else
        {
            mlfuzz::Check(nSize == 0, "a message that cannot fit is not made");
        }
    }
}

void CheckFavorites(const QByteArray& library, const QString& strFolder)
{
    const QByteArray reference = mltest::FavoritesReference(library, strFolder);
    ml::CFavoriteConfigurationStream stream(library, strFolder);
    const std::size_t nSize = stream.Prepare();
    mlfuzz::Check(nSize == static_cast<std::size_t>(reference.size()),
                  "the favourites message is counted right");
    const QByteArray joined =
        Joined(ml::CConfigurationStream::kPieceBytes,
               [&stream](const ml::platform::FnCopyDataPiece& fnPiece) { return stream.Write(fnPiece); });
    mlfuzz::Check(joined == reference, "the favourites message is Qt's, byte for byte");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    mlfuzz::CInput input(pData, nSize);
    const std::uint8_t nFlags = input.Byte();
    const int nStretch = input.Byte();
    ml::CConfigurationParts parts;
    parts.bApplyBtnStatus = (nFlags & 2) != 0;
    parts.strUserToken = QString::fromUtf8(input.Chunk(255));
    parts.strEngineType = QString::fromUtf8(input.Chunk(255));
    parts.strLibIdList = QString::fromUtf8(input.Chunk(255));
    parts.strTexturePath = QString::fromUtf8(input.Chunk(255));
    parts.strCacheDir = QString::fromUtf8(input.Chunk(255));
    const QByteArray project = input.Chunk(255);
    parts.strProject.assign(project.constData(), static_cast<std::size_t>(project.size()));
    const QByteArray library = input.Rest();
    if ((nFlags & 1) != 0)
    {
        // Past the favourites' piece size only now and then: it is a mebibyte.
        const int nLength = (nFlags & 4) != 0 ? (1 << 20) + nStretch * 131 : library.size();
        CheckFavorites(Stretched(library, nLength), parts.strTexturePath);
    }
    else
    {
        const int nLength = (nFlags & 4) != 0 ? (64 << 10) + nStretch * 131 : library.size();
        CheckConfiguration(std::move(parts), Stretched(library, nLength));
    }
    return 0;
}
