/*
 * Feeds seeded random bytes and hand-picked edge cases to the streams and the project export in
 * ml, and compares the results byte for byte or name for name with a slower reference route. Parts
 * draws the input fields, Joined and FavoritesJoined collect the pieces a stream hands out, and
 * the tests hold the joined bytes against references made from the same input. Parts moved into a
 * stream are spent, so the reference is made, or a copy passed on, before that. The long random
 * loops divide their rounds by kSanitizerShare.
 */
#include "MessageReference.h"
#include "SanitizerShare.h"
#include "library/units/ConfigurationPayload.h"
#include "library/units/ProjectExport.h"

#include <cstring>
#include <orvane/AppearanceModel.h>
#include <random>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The configuration message built from the raw library bytes against the route through Qt's JSON
// classes, and the names read during the project export against parsing the exported text.

class TestConfigurationMessage final : public QObject
{
    Q_OBJECT

private slots:
    void messageAsTheQtRouteGivesIt();
    // QtTest pairs slots by name: X_data runs first and fills the table, then X runs once for each
    // row. Renaming one of a pair without the other leaves the test without its rows.
    void largeLibraryInPieces_data();
    void largeLibraryInPieces();
    void libraryEscapedInPlace_data();
    void libraryEscapedInPlace();
    void systemLibraryLeftOutPastTheLimit_data();
    void systemLibraryLeftOutPastTheLimit();
    void exportedNamesAsParsingGivesThem();
    void projectMadeInPiecesAsTheWholeText_data();
    void projectMadeInPiecesAsTheWholeText();
    void favoritesMessageAsTheQtRouteGivesIt();
};

namespace
{
using mltest::kSanitizerShare;

// Bytes that stress both: quotes, backslashes, control characters, a zero byte, UTF-8 of every
// length, broken and overlong UTF-8, surrogates and noncharacters in UTF-8, a byte order mark.
const std::vector<std::string>& Pieces()
{
    // The zero byte needs the counted constructor, since a plain "\0" literal would arrive as an
    // empty string. "%1" is the place marker of QString::arg, so a route that fills a template
    // with chained arg calls would alter such text.
    static const std::vector<std::string> vec = {"{",
                                                 "}",
                                                 "[",
                                                 "]",
                                                 ",",
                                                 ":",
                                                 "\"",
                                                 "\\",
                                                 "\\\"",
                                                 "/",
                                                 "\n",
                                                 "\t",
                                                 "\r",
                                                 "\b",
                                                 "\x01",
                                                 "\x1f",
                                                 std::string(1, '\0'),
                                                 "a",
                                                 "Oak",
                                                 " ",
                                                 "12",
                                                 "-3.5e2",
                                                 "true",
                                                 "null",
                                                 "\xc3\xa9",
                                                 "\xe6\x9c\xa8",
                                                 "\xf0\x9f\x98\x80",
                                                 "\xff",
                                                 "\xc3",
                                                 "\xe6\x9c",
                                                 "\xc0\xaf",
                                                 "\xed\xa0\x80",
                                                 "\xef\xbf\xbe",
                                                 "\xef\xb7\x90",
                                                 "\xef\xbb\xbf",
                                                 "\x7f",
                                                 "%1"};
    return vec;
}

// Joins between 0 and nMaxPieces pieces, both ends included, so an empty string is a normal
// result. Nothing separates the pieces, so neighbours can form new sequences: a lone backslash
// followed by a quote reads as an escaped quote, and a cut UTF-8 sequence can run into any other
// byte.
std::string RandomBytes(std::mt19937& rng, int nMaxPieces)
{
    std::uniform_int_distribution<std::size_t> pick(0, Pieces().size() - 1);
    std::string strOut;
    for (int n = std::uniform_int_distribution<int>(0, nMaxPieces)(rng); n > 0; --n)
    {
        strOut += Pieces()[pick(rng)];
    }
    return strOut;
}

QByteArray Bytes(const std::vector<char>& vec)
{
    return QByteArray(vec.data(), static_cast<int>(vec.size()));
}

// The configuration message as the sender gets it, its pieces joined.
struct CMessage
{
    QByteArray baBytes;
    bool bSystemLeftOut = false;
};

// Takes the parts by value, so a caller that passes an lvalue keeps its own for further calls or
// for the failure text. The result of Write is not looked at; a stream that hands out nothing
// shows as empty baBytes.
CMessage Joined(ml::CConfigurationParts parts, std::size_t nMaxBytes)
{
    ml::CConfigurationStream stream(std::move(parts), nMaxBytes);
    CMessage message;
    message.bSystemLeftOut = stream.SystemLeftOut();
    stream.Write([&message](const char* pData, std::size_t nSize) {
        message.baBytes.append(pData, static_cast<int>(nSize));
        return true;
    });
    return message;
}

QByteArray FavoritesJoined(const QByteArray& baLibrary, const QString& strFolder)
{
    ml::CFavoriteConfigurationStream stream(baLibrary, strFolder);
    QByteArray baBytes;
    // Prepare runs before Write and returns the size announced for the message. The bytes written
    // are then counted against it, and a mismatch returns a text that is no message, so the
    // caller's comparison fails even if the bytes themselves were right.
    const std::size_t nSize = stream.Prepare();
    stream.Write([&baBytes](const char* pData, std::size_t nPiece) {
        baBytes.append(pData, static_cast<int>(nPiece));
        return true;
    });
    return static_cast<std::size_t>(baBytes.size()) == nSize ? baBytes : QByteArray("size pass differs");
}

// Draws from rng in a fixed order: token, id list, button state, cache folder, project. Adding or
// moving a draw changes all the data that follows for the same seed. The fixed fields carry a
// quote and backslashes, so they need escaping in every round.
ml::CConfigurationParts Parts(std::mt19937& rng, const std::string& strSystem, bool bReserve)
{
    ml::CConfigurationParts parts;
    parts.strUserToken = mltest::DecodedLibrary(RandomBytes(rng, 3));
    parts.strEngineType = QStringLiteral("engine\"1");
    parts.strLibIdList = mltest::DecodedLibrary(RandomBytes(rng, 3));
    parts.strTexturePath = QStringLiteral("C:\\Apps\\Host/MaterialLocal/textures/");
    parts.bApplyBtnStatus = rng() % 2 == 0;
    parts.strCacheDir = mltest::DecodedLibrary(RandomBytes(rng, 3)) + QStringLiteral("/");
    parts.strProject = RandomBytes(rng, 40);
    if (bReserve)
    {
        // The reserve has to come before the assign, which then fills the larger buffer without
        // shrinking it. A system library of 5300 bytes gets room for 10600, plus twice the project
        // and 4096 more. Without bReserve the vector has only the capacity that assign gives it.
        parts.vecSystem.reserve(2 * strSystem.size() + 2 * parts.strProject.size() + 4096);
    }
    parts.vecSystem.assign(strSystem.begin(), strSystem.end());
    return parts;
}

using Pairs = ml::CNamePairs;

QString PairsText(const Pairs& vec)
{
    QStringList lst;
    for (const auto& pair : vec)
    {
        // The two-argument form of arg replaces both markers in one pass. With chained calls, a
        // name that itself holds "%2" would swallow the second value.
        lst << QStringLiteral("(%1|%2)").arg(pair.first, pair.second);
    }
    return lst.join(QLatin1Char(' '));
}

// Material texts of many shapes: plain ones, ones without or with odd "id"/"name", escapes,
// nesting, values that are no object, and broken pieces.
std::string RandomMaterial(std::mt19937& rng, int nIndex)
{
    // The id inside the text, such as m3, differs from the id3 that the tests pass to the
    // instance, so a pair that took its id from the instance instead of the text would not match.
    const std::string strId = "m" + std::to_string(nIndex);
    static const std::vector<std::string> vecNames = {"\"Oak\"",
                                                      "\"Oak_1\"",
                                                      "\"\\\"q\\\" \\\\ \\n\"",
                                                      "\"\xe6\x9c\xa8\xe7\xba\xb9\"",
                                                      "\"\\u00e9\"",
                                                      "7",
                                                      "null",
                                                      "{\"a\":1}",
                                                      "[\"x\"]",
                                                      "\"\xff\"",
                                                      "true"};
    const std::string strName = vecNames[rng() % vecNames.size()];
    // Of the 16 equally likely values, 14 and 15 both fall to the default, the well-formed object
    // with spaces and several number forms. The name is drawn before the switch, so rng advances
    // even for shapes that do not use it.
    switch (rng() % 16)
    {
    case 0:
        return R"({"name":)" + strName + "}";
    case 1:
        return R"({"id":")" + strId + "\"}";
    case 2:
        return R"({"id":)" + strName + R"(,"name":")" + strId + "\"}";
    case 3:
        // The key "id" comes twice, so the fast reading must settle on the same one of the two as
        // the parser does.
        return R"({"id":")" + strId + R"(","name":)" + strName + R"(,"id":"again"})";
    case 4:
        return R"({"i\u0064":")" + strId + R"(","name":)" + strName + "}";
    case 5:
        return "42";
    case 6:
        return R"(["not", "an", "object"])";
    case 7:
        // One material text that holds two objects: set into a list, it yields two entries where
        // one instance was added.
        return R"({"id":")" + strId + R"(","name":)" + strName + R"(},{"id":"second","name":"Two"})";
    case 8:
        // The closing brace is missing here, and the next shape has one too many. Set one after
        // the other with a comma between, they make a single valid object with the name "tail", so
        // a text cannot be judged by itself alone.
        return R"({"id":")" + strId + "\"";
    case 9:
        return R"("name":"tail"})";
    case 10:
        return "";
    case 11:
        return R"({"id":")" + strId +
               R"(","deep":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],"name":)" +
               strName + "}";
    case 12:
        // 1e400 is valid JSON grammar but lies beyond the range of a double, which ends near
        // 1.8e308.
        return R"({"id":")" + strId + R"(","n":1e400,"name":)" + strName + "}";
    case 13:
        return RandomBytes(rng, 6);
    default:
        return R"( { "id" : ")" + strId + R"(" , "name" : )" + strName +
               R"(, "roughness": -0.25, "base_color": [0.5, 1e-3, 2E+2], "t": {"f": "C:\\x.png"}, "ok": false } )";
    }
}
} // namespace

void TestConfigurationMessage::messageAsTheQtRouteGivesIt()
{
    std::mt19937 rng(31);
    for (int nRound = 0; nRound < 3000 / kSanitizerShare; ++nRound)
    {
        const std::string strSystem = RandomBytes(rng, 60);
        ml::CConfigurationParts parts = Parts(rng, strSystem, nRound % 2 == 0);
        const QByteArray baReference = mltest::ConfigurationReference(parts, strSystem);
        // The system library has at most 60 pieces of up to 6 bytes, so even fully escaped the
        // message stays far below this limit of 1 MiB and nothing may be left out.
        const CMessage message = Joined(parts, 1u << 20);
        QVERIFY(!message.bSystemLeftOut);
        if (message.baBytes != baReference)
        {
            // The inputs are printed as hex because a zero byte would end the C string that
            // qPrintable returns, and broken UTF-8 would not survive the printing.
            QFAIL(
                qPrintable(QStringLiteral("system [%1] project [%2]\n got %3\nwant %4")
                               .arg(QString::fromLatin1(QByteArray::fromStdString(strSystem).toHex()),
                                    QString::fromLatin1(QByteArray::fromStdString(parts.strProject).toHex()),
                                    QString::fromLatin1(message.baBytes), QString::fromLatin1(baReference))));
        }
    }
}

void TestConfigurationMessage::largeLibraryInPieces_data()
{
    QTest::addColumn<int>("pieceBytes");
    // Asks for pieces of 1 byte; the test expects the stream to raise that to 64 KiB.
    QTest::newRow("least pieces (64 KiB)") << 1;
    QTest::newRow("odd size") << 100003;
    QTest::newRow("default size") << int(ml::CConfigurationStream::kPieceBytes);
}

void TestConfigurationMessage::largeLibraryInPieces()
{
    QFETCH(int, pieceBytes);
    // A library of megabytes goes in bounded pieces whose escapes are cut anywhere, joined as a whole.
    std::string strSystem;
    for (int i = 0; strSystem.size() < (4u << 20); ++i)
    {
        // The text already holds backslash and quote side by side, so escaping has runs of two
        // characters to treat, next to a three-byte UTF-8 character. The loop ends once 4 MiB are
        // reached.
        strSystem += R"({"id": "sys-)" + std::to_string(i) + "\", \"name\": \"\xe6\x9c\xa8 \\\"x\\\"\"},\n";
    }
    std::mt19937 rng(3);
    ml::CConfigurationParts parts = Parts(rng, strSystem, false);
    // Made before the parts are moved into the stream on the next line, which leaves them
    // unusable.
    const QByteArray baReference = mltest::ConfigurationReference(parts, strSystem);
    ml::CConfigurationStream stream(std::move(parts), 256u << 20);
    // Size is asked before anything is written, so it has to be the escaped length and not the
    // length of the raw bytes.
    QCOMPARE(stream.Size(), static_cast<std::size_t>(baReference.size()));
    // The largest piece allowed: 65536 for a request of 1, and 100003 for a request of 100003.
    const std::size_t nBound = std::max<std::size_t>(static_cast<std::size_t>(pieceBytes), 64 * 1024);
    QByteArray baJoined;
    int nPieces = 0;
    std::size_t nLargest = 0;
    QVERIFY(stream.Write(
        [&](const char* pData, std::size_t nSize) {
            ++nPieces;
            nLargest = std::max(nLargest, nSize);
            baJoined.append(pData, static_cast<int>(nSize));
            return true;
        },
        static_cast<std::size_t>(pieceBytes)));
    QVERIFY(nLargest <= nBound);
    // Guards against the message arriving in one lump. With at least 4 MiB and a bound of 64 KiB
    // there must be 64 pieces or more.
    QVERIFY(nPieces >= baReference.size() / static_cast<int>(nBound));
    QCOMPARE(baJoined, baReference);

    // A piece refused stops the writing.
    ml::CConfigurationStream refused(Parts(rng, strSystem, false), 256u << 20);
    int nOffered = 0;
    // The first piece is accepted and the second refused, so Write has to return false and must
    // not offer a third.
    QVERIFY(!refused.Write([&](const char*, std::size_t) { return ++nOffered < 2; }, 64 * 1024));
    QCOMPARE(nOffered, 2);
}

void TestConfigurationMessage::systemLibraryLeftOutPastTheLimit_data()
{
    QTest::addColumn<int>("slack");
    QTest::addColumn<bool>("leftOut");
    QTest::newRow("exactly at the limit") << 0 << false;
    QTest::newRow("one byte over") << -1 << true;
}

void TestConfigurationMessage::systemLibraryLeftOutPastTheLimit()
{
    QFETCH(int, slack);
    QFETCH(bool, leftOut);
    std::mt19937 rng(9);
    // Every byte needs an escape, so the raw and the escaped size lie far apart. A limit checked
    // against raw sizes would still let the library in at one byte over.
    const std::string strSystem(1000, '"');
    const ml::CConfigurationParts parts = Parts(rng, strSystem, false);
    const std::size_t nFull = static_cast<std::size_t>(Joined(parts, 1u << 20).baBytes.size());
    // A slack of -1 is converted to an unsigned value and wraps, which gives nFull - 1. With 0 the
    // limit equals the message size, and the library must still be included.
    const CMessage message = Joined(parts, nFull + slack);
    QCOMPARE(message.bSystemLeftOut, leftOut);
    QCOMPARE(message.baBytes, mltest::ConfigurationReference(parts, leftOut ? std::string() : strSystem));
    // The least size known from the file's size alone is never more than the message.
    QVERIFY(ml::LeastConfigurationMessageBytes(strSystem.size(), parts) <= nFull);

    // Without room even for the rest, nothing is built.
    const std::size_t nRest = static_cast<std::size_t>(Joined(parts, nFull - 1).baBytes.size());
    QVERIFY(Joined(parts, nRest - 1).baBytes.isEmpty());
}

void TestConfigurationMessage::exportedNamesAsParsingGivesThem()
{
    // QSKIP leaves the test function at once, so no round runs when the variable is set, whatever
    // its value.
    if (qEnvironmentVariableIsSet("MATERIALLIB_TEST_WINE"))
    {
        QSKIP("Wine's local 8-bit decoding (UTF-8 code page) drops U+FFFD, which Windows keeps; some names "
              "here are U+FFFD");
    }
    std::mt19937 rng(17);
    int nScanned = 0;
    for (int nRound = 0; nRound < 3000 / kSanitizerShare; ++nRound)
    {
        kvt::CAppearanceLibraryManager manager;
        // Rounds 0, 50, 100 and so on add no library. Of these, the multiples of 100 pass a null
        // manager further down, while 50, 150 and so on pass a manager that is empty.
        const bool bLibrary = nRound % 50 != 0;
        if (bLibrary)
        {
            const kvt::CAppearanceLibraryPtr pLibrary = manager.AddUserAppearanceLibrary("Customer Library");
            // Mostly plain materials, so that most projects take the fast way.
            const bool bPlain = nRound % 3 == 0;
            for (int n = static_cast<int>(rng() % 6); n > 0; --n)
            {
                const std::string strId = "id" + std::to_string(n);
                const std::string strJson =
                    bPlain ? R"({"id":")" + strId + R"(","name":"Oak )" + std::to_string(n) + "\"}"
                           : RandomMaterial(rng, n);
                pLibrary->AddInstance(std::make_shared<kvt::CAppearanceInstance>(strId, "x", strJson));
            }
        }
        const ml::CProjectExport exported =
            ml::ExportProjectLibrary(bLibrary || nRound % 100 ? &manager : nullptr);
        // The expected pairs are parsed from the very text the export returned, so the check is
        // whether names and text agree, not whether the text itself is right.
        const Pairs vecParsed = ml::NamesOfProjectText(ml::ProjectTextOf(exported.strText));
        // Where the export does not know the pairs there is nothing to compare. The count of
        // compared rounds is checked after the loop, so the test cannot pass by skipping them all.
        if (exported.bPairsKnown)
        {
            ++nScanned;
            QVERIFY2(exported.vecPairs == vecParsed,
                     qPrintable(QStringLiteral("text %1\n got %2\nwant %3")
                                    .arg(QString::fromUtf8(exported.strText.c_str()),
                                         PairsText(exported.vecPairs), PairsText(vecParsed))));
        }
    }
    // The fast way is taken for most projects, not only the trivial ones.
    QVERIFY2(nScanned > 1500 / kSanitizerShare, qPrintable(QString::number(nScanned)));
}

void TestConfigurationMessage::favoritesMessageAsTheQtRouteGivesIt()
{
    std::mt19937 rng(23);
    const QStringList lstFolders = {QString(), QStringLiteral("/home/u/Favorites/"),
                                    QStringLiteral("C:\\Users\\u \"q\"\\"),
                                    QString::fromUtf16(u"/f\u00e9/") + QChar(0xd800) + QStringLiteral("/")};
    for (int nRound = 0; nRound < 3000 / kSanitizerShare; ++nRound)
    {
        const std::string strLibrary = RandomBytes(rng, 60);
        const QByteArray baLibrary = QByteArray::fromStdString(strLibrary);
        const QString strFolder = lstFolders.at(nRound % lstFolders.size());
        const QByteArray baReference = mltest::FavoritesReference(baLibrary, strFolder);
        const QByteArray baMessage = FavoritesJoined(baLibrary, strFolder);
        QVERIFY2(baMessage == baReference, qPrintable(QString::fromLatin1(baLibrary.toHex())));
    }
}

void TestConfigurationMessage::libraryEscapedInPlace_data()
{
    // The file's bytes are escaped forwards inside their own buffer: where little or nothing is
    // escaped, the output runs right behind the input.
    QTest::addColumn<QByteArray>("system");
    const QByteArray baPlain(5000, 'p');
    QTest::newRow("nothing escaped") << baPlain;
    // Each quote grows to two bytes, so the head of 300 becomes 600. A forward write from the
    // front of the buffer would run over 300 plain bytes not yet read unless the input is out of
    // its way.
    QTest::newRow("escapes, then a long plain tail") << QByteArray(300, '"') + baPlain;
    QTest::newRow("a long plain head, then escapes") << baPlain + QByteArray(300, '\\');
    // Each stretch of 39 bytes holds one quote, one newline and one backslash. The "\\t" is a
    // backslash followed by the letter t, not a tab.
    QTest::newRow("one escape in each stretch")
        << QByteArray("a\"bcdefghij\nklmnopqrs\\tuvwxyz0123456789").repeated(200);
    QTest::newRow("non-ASCII behind escapes")
        << (QByteArray("\"\x01") + QByteArray("\xe6\x9c\xa8").repeated(50)).repeated(40);
}

void TestConfigurationMessage::libraryEscapedInPlace()
{
    QFETCH(QByteArray, system);
    const std::string strSystem = system.toStdString();
    for (const bool bReserve : {true, false})
    {
        // Seeded anew for each pass, so both passes get the same parts and differ only in the
        // capacity of vecSystem.
        std::mt19937 rng(5);
        ml::CConfigurationParts parts = Parts(rng, strSystem, bReserve);
        const QByteArray baReference = mltest::ConfigurationReference(parts, strSystem);
        // Moved and not copied, because a copied vector need not keep the reserved capacity, and
        // the two passes would then test the same case.
        QCOMPARE(Joined(std::move(parts), 1u << 20).baBytes, baReference);
    }
}

// Makes a main without an application object. The .moc include that follows is needed because the
// Q_OBJECT class is defined in a .cpp, and it must come after the class; slot bodies may still
// follow it.
QTEST_APPLESS_MAIN(TestConfigurationMessage)
#include "tst_ConfigurationMessage.moc"

void TestConfigurationMessage::projectMadeInPiecesAsTheWholeText_data()
{
    QTest::addColumn<int>("maxBytes");
    QTest::newRow("within the limit") << (1 << 20);
    // Past the limit the project decides what goes: the pieces must count as the whole text does.
    QTest::newRow("tight limit") << 900;
}

// The snapshot's texts counted and written piece by piece give the bytes of the whole export; a
// piece with a zero byte or bytes that decoding replaces sends the whole text the long way.
void TestConfigurationMessage::projectMadeInPiecesAsTheWholeText()
{
    QFETCH(int, maxBytes);
    std::mt19937 rng(41);
    int nWithOddBytes = 0;
    for (int nRound = 0; nRound < 2000 / kSanitizerShare; ++nRound)
    {
        kvt::CAppearanceLibraryManager manager;
        const kvt::CAppearanceLibraryPtr pLibrary = manager.AddUserAppearanceLibrary("Customer Library");
        for (int n = static_cast<int>(rng() % 8); n > 0; --n)
        {
            const std::string strId = "id" + std::to_string(n);
            const std::string strJson = nRound % 4 == 0 ? RandomBytes(rng, 8) : RandomMaterial(rng, n);
            pLibrary->AddInstance(std::make_shared<kvt::CAppearanceInstance>(strId, "x", strJson));
        }
        // Held by a shared pointer to const, so the stream can share the snapshot and the direct
        // export reads the same one.
        const auto pSnapshot =
            std::make_shared<const ml::CProjectSnapshot>(ml::SnapshotProjectLibrary(&manager));
        const ml::CProjectExport whole = ml::ExportProjectSnapshot(*pSnapshot);
        if (whole.strText.find('\0') != std::string::npos)
        {
            ++nWithOddBytes;
        }
        const std::string strSystem = RandomBytes(rng, 20);
        ml::CConfigurationParts parts = Parts(rng, strSystem, false);
        // Replaces the random project drawn by Parts, so that the reference message carries
        // exactly the exported text.
        parts.strProject = whole.strText;
        const CMessage reference = Joined(parts, static_cast<std::size_t>(maxBytes));

        // The parts stay the same but for the source of the project: the text is emptied and the
        // snapshot takes its place. Any difference in the result then comes from the piecewise
        // route.
        parts.strProject.clear();
        parts.pProject = pSnapshot;
        ml::CConfigurationStream stream(std::move(parts), static_cast<std::size_t>(maxBytes));
        // Both answers are checked before Write, since the choice to leave the system library out
        // depends on the size counted from the pieces.
        QCOMPARE(stream.Size(), static_cast<std::size_t>(reference.baBytes.size()));
        QCOMPARE(stream.SystemLeftOut(), reference.bSystemLeftOut);
        std::vector<char> vecBytes;
        QVERIFY(stream.Write([&vecBytes](const char* pData, std::size_t nSize) {
            vecBytes.insert(vecBytes.end(), pData, pData + nSize);
            return true;
        }));
        if (Bytes(vecBytes) != reference.baBytes)
        {
            QFAIL(qPrintable(QStringLiteral("project [%1]\n got %2\nwant %3")
                                 .arg(QString::fromLatin1(QByteArray::fromStdString(whole.strText).toHex()),
                                      QString::fromLatin1(Bytes(vecBytes)),
                                      QString::fromLatin1(reference.baBytes))));
        }
    }
    // Makes sure that texts with a zero byte came up often enough, in more than one of 40 rounds.
    // Without this, a change to the random shapes could quietly stop testing the long way.
    QVERIFY(nWithOddBytes > 50 / kSanitizerShare);
}
