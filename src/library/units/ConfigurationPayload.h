#pragma once

// The configuration that the view asks for, as the bytes that go on the wire.

#include "library/units/ProjectExport.h"
#include "platform/CopyDataSender.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ml
{
// What the configuration is made of, the two libraries as raw bytes: the system library file as
// read (local 8-bit) and the project export (local 8-bit).
struct CConfigurationParts
{
    QString strUserToken;
    QString strEngineType;
    QString strLibIdList;
    QString strTexturePath;
    bool bApplyBtnStatus = false;
    QString strCacheDir;
    std::vector<char> vecSystem;
    std::string strProject;
    // Stands for strProject when set: the export made in pieces, once to count and once to write,
    // so that the text is never held whole.
    std::shared_ptr<const CProjectSnapshot> pProject;
};

// Fewest bytes that a configuration message with a system library of nFileBytes can take: past
// the frame limit nothing needs to be read to know that it cannot go with it.
std::size_t LeastConfigurationMessageBytes(std::size_t nFileBytes, const CConfigurationParts& parts);

// The same message made in pieces: its size is known once the parts are counted, so the frame
// can go out while the libraries are still being escaped, and it is never held whole. Meant for
// a worker thread: it touches nothing but the parts.
class CConfigurationStream
{
public:
    static constexpr std::size_t kPieceBytes = std::size_t(1) << 20;
    using FnPiece = std::function<bool(const char*, std::size_t)>;

    // Checks and counts the texts (the size pass); a system library that does not fit is left out.
    CConfigurationStream(CConfigurationParts parts, std::size_t nMaxBytes);
    // The message's bytes; 0 when even without the system library it would pass the limit.
    std::size_t Size() const { return m_nSize; }
    // Left out after the size pass: too large once escaped.
    bool SystemLeftOut() const { return m_bSystemLeftOut; }
    // Left out because the memory to decode it could not be had.
    bool SystemNoMemory() const { return m_bSystemNoMemory; }
    // Hands the message to fnPiece in order, in pieces of at most nPieceBytes (at least 64 KiB are
    // used), and releases each library once it is written; false when fnPiece refused a piece.
    // Once only.
    bool Write(const FnPiece& fnPiece, std::size_t nPieceBytes = kPieceBytes);

private:
    CConfigurationParts m_parts;
    std::string m_strBeforeProject;
    std::string m_strBeforeSystem;
    std::string m_strAfterSystem;
    std::size_t m_nProjectBytes = 0; // of the snapshot's text, as counted
    std::size_t m_nSize = 0;
    bool m_bSystemLeftOut = false;
    bool m_bSystemNoMemory = false;
};
} // namespace ml

namespace ml
{
// The dialog message "SendCustomizedEvent" of "ConfigFavoriteLibraryEvent" in UTF-8, byte for
// byte what SendCustomizedEvent sends for Common::QJsonObjectToQString of {"FavJsonString":
// QString::fromUtf8(library), "FavoriteLibPath": strFolder}, made in pieces on the view's
// sender: the library is escaped twice as it is written, never held escaped whole.
class CFavoriteConfigurationStream final : public platform::ICopyDataStream
{
public:
    // The library given whole.
    CFavoriteConfigurationStream(QByteArray baLibrary, QString strFolder);
    // The library of the folder's favourite files (as ReadStoredFavorites lists them), read once
    // to count and once to write, one file at a time. Favourites past nMaxBytes are left out.
    CFavoriteConfigurationStream(QString strFolder, QStringList listFiles,
                                 std::size_t nMaxBytes = platform::kMaxCopyDataBytes);
    // Counts the message (the size pass); its size in bytes.
    std::size_t Prepare() override;
    // The message to fnPiece in pieces of CConfigurationStream::kPieceBytes, after Prepare; once.
    bool Write(const platform::FnCopyDataPiece& fnPiece) override;

    // Files not listed, by why (each logged with its count): past nMaxBytes, gone or no favourite
    // by the size pass, changed between the two passes.
    int PastLimit() const { return m_nPastLimit; }
    int Gone() const { return m_nGone; }
    int Changed() const { return m_nChanged; }

private:
    QByteArray m_baLibrary;
    QString m_strFolder;
    QStringList m_listFiles;
    std::vector<std::size_t> m_vecSlots; // per file: its bytes escaped twice with its comma; 0 left out
    std::size_t m_nMaxBytes = platform::kMaxCopyDataBytes;
    bool m_bFromFiles = false;
    std::string m_strHead;
    std::string m_strTail;
    std::size_t m_nSize = 0;
    int m_nPastLimit = 0;
    int m_nGone = 0;
    int m_nChanged = 0;
};
} // namespace ml
