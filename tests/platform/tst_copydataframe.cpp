// Wire layout, socket naming and folder rules of the Linux copy-data transport, and the
// small platform services beside it.

#include "platform/CopyDataCore.h"
#include "platform/CopyDataFrame.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ml::platform;

// Checks the copy-data wire format byte by byte and the rules for where its socket lives, calling
// the encode, decode and path functions directly without opening a socket. A slot with a matching
// _data slot runs once per row of it. The layout tests compare against bytes written out by hand,
// so an encoder and decoder that share the same mistake still fail. The socket path test changes
// environment variables of the whole process, so it gathers its results before it compares them.
class TestCopyDataFrame final : public QObject
{
    Q_OBJECT

private slots:
    void requestHeaderLayout();
    void replyLayout_data();
    void replyLayout();
    void badMagicRejected();
    void displayNumber_data();
    void displayNumber();
    void socketPath_data();
    void socketPath();
    void folderRules_data();
    void folderRules();
    void guidIsVersion4();
    void executableFolder();
};

void TestCopyDataFrame::requestHeaderLayout()
{
    // The values expose layout errors: the four low bytes of hSender and the bytes of nCbData all
    // differ, so a swapped order shows, and nDwData sets its top bit, so a cut to 32 bits shows.
    CCopyDataHeader header;
    header.hSender = 0x0A0B0C0D;
    header.nDwData = 0x8000000000000005ull;
    header.nCbData = 0x01020304;
    unsigned char aBytes[kRequestHeaderBytes];
    EncodeRequestHeader(header, aBytes);
    // Four magic bytes, two 8-byte fields and a 4-byte count make 24 bytes. The lengths are
    // compared as well, so kRequestHeaderBytes has to be 24.
    const QByteArray baExpected = QByteArray("MLCD", 4) +
                                  QByteArray::fromHex("0d0c0b0a00000000") + // sender, little-endian
                                  QByteArray::fromHex("0500000000000080") + // dwData
                                  QByteArray::fromHex("04030201");          // cbData
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(aBytes), sizeof(aBytes)).toHex(), baExpected.toHex());

    CCopyDataHeader decoded;
    QVERIFY(DecodeRequestHeader(aBytes, decoded));
    QCOMPARE(decoded.hSender, header.hSender);
    QCOMPARE(decoded.nDwData, header.nDwData);
    QCOMPARE(decoded.nCbData, header.nCbData);
}

// A reply is 12 bytes: MLCR, then a signed 64-bit result with the low byte first. The negative row
// pins two's complement: -2 becomes fe followed by seven ff bytes.
void TestCopyDataFrame::replyLayout_data()
{
    QTest::addColumn<qint64>("nResult");
    QTest::addColumn<QByteArray>("baWire");
    QTest::newRow("handled") << qint64(1) << QByteArray("MLCR") + QByteArray::fromHex("0100000000000000");
    QTest::newRow("not handled") << qint64(0) << QByteArray("MLCR") + QByteArray::fromHex("0000000000000000");
    QTest::newRow("negative") << qint64(-2) << QByteArray("MLCR") + QByteArray::fromHex("feffffffffffffff");
}

void TestCopyDataFrame::replyLayout()
{
    QFETCH(qint64, nResult);
    QFETCH(QByteArray, baWire);
    unsigned char aBytes[kReplyBytes];
    EncodeReply(nResult, aBytes);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(aBytes), sizeof(aBytes)).toHex(), baWire.toHex());
    std::int64_t nDecoded = 0;
    // Decodes the row's literal bytes, not the encoder's output. The comparison above has already
    // shown that they are kReplyBytes long, so the decoder gets a full buffer.
    QVERIFY(DecodeReply(reinterpret_cast<const unsigned char*>(baWire.constData()), nDecoded));
    QCOMPARE(nDecoded, nResult);
}

// Starts from valid encodings and damages just the magic, so a refusal can have no other cause.
void TestCopyDataFrame::badMagicRejected()
{
    unsigned char aHeader[kRequestHeaderBytes];
    EncodeRequestHeader({}, aHeader);
    aHeader[3] = 'X';
    CCopyDataHeader header;
    QVERIFY(!DecodeRequestHeader(aHeader, header));
    unsigned char aReply[kReplyBytes];
    EncodeReply(1, aReply);
    // MLCD is the request magic and differs from MLCR in one byte. A reply that carries it must be
    // refused, or the two kinds of message could be mistaken for each other.
    std::memcpy(aReply, "MLCD", 4);
    std::int64_t nResult = 0;
    QVERIFY(!DecodeReply(aReply, nResult));
}

// The number becomes part of a socket file name, so just the digits after the colon may pass:
// localhost:10.0 gives 10, and a slash ends the number.
void TestCopyDataFrame::displayNumber_data()
{
    QTest::addColumn<QByteArray>("baDisplay");
    // Tells an unset variable from an empty one. A null QByteArray cannot do that, because its
    // constData() points to an empty string and is never null.
    QTest::addColumn<bool>("bSet");
    QTest::addColumn<QString>("strNumber");
    QTest::newRow("screen suffix") << QByteArray(":99.0") << true << "99";
    QTest::newRow("plain") << QByteArray(":0") << true << "0";
    QTest::newRow("host name") << QByteArray("localhost:10.0") << true << "10";
    QTest::newRow("unset") << QByteArray() << false << "none";
    QTest::newRow("empty") << QByteArray("") << true << "none";
    QTest::newRow("no number") << QByteArray(":x/../../etc") << true << "none";
    QTest::newRow("path characters cut") << QByteArray(":7/../x") << true << "7";
}

void TestCopyDataFrame::displayNumber()
{
    QFETCH(QByteArray, baDisplay);
    QFETCH(bool, bSet);
    QFETCH(QString, strNumber);
    QCOMPARE(QString::fromStdString(DisplayNumber(bSet ? baDisplay.constData() : nullptr)), strNumber);
}

void TestCopyDataFrame::socketPath_data()
{
    // An @ stands for the temporary folder, whose path is unknown until socketPath() runs; an
    // empty array means that the variable is unset.
    QTest::addColumn<QByteArray>("baRuntime");
    QTest::addColumn<QByteArray>("baDisplay");
    QTest::addColumn<QString>("strFolder");
    QTest::addColumn<QString>("strFile");
    // The effective user id keeps the folders of different users apart under the shared /tmp.
    const QString strFallback = QString("/tmp/materiallib-%1").arg(::geteuid());
    QTest::newRow("runtime folder") << QByteArray("@") << QByteArray(":99.0") << "@/materiallib"
                                    << "copydata-99-4194311.sock";
    QTest::newRow("no display") << QByteArray("@") << QByteArray() << "@/materiallib"
                                << "copydata-none-4194311.sock";
    QTest::newRow("relative runtime ignored")
        << QByteArray("run") << QByteArray(":1") << strFallback << "copydata-1-4194311.sock";
    QTest::newRow("no runtime folder")
        << QByteArray() << QByteArray(":1") << strFallback << "copydata-1-4194311.sock";
}

void TestCopyDataFrame::socketPath()
{
    QFETCH(QByteArray, baRuntime);
    QFETCH(QByteArray, baDisplay);
    QFETCH(QString, strFolder);
    QFETCH(QString, strFile);
    QTemporaryDir tempDir;
    QVERIFY(tempDir.isValid());
    const QByteArray baOldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray baOldDisplay = qgetenv("DISPLAY");
    const QByteArray baTemp = QFile::encodeName(tempDir.path());
    baRuntime.isEmpty() ? qunsetenv("XDG_RUNTIME_DIR")
                        : qputenv("XDG_RUNTIME_DIR", baRuntime == "@" ? baTemp : baRuntime);
    baDisplay.isEmpty() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", baDisplay);
    // Turns @/materiallib into the real path; the fallback folder holds no @ and stays as it is.
    strFolder.replace("@", tempDir.path());

    // Both results are taken while the row's environment is in force and compared further down,
    // because a failing QCOMPARE returns at once and would leave the row's values to later tests.
    const QString strActualFolder = QString::fromStdString(CopyDataFolder());
    // Only the runtime-folder rows may create their folder; the fallback is shared with the user.
    const bool bInTemp = strFolder.startsWith(tempDir.path());
    const QString strPath = bInTemp ? QString::fromStdString(CopyDataSocketPath(4194311, true)) : QString();
    qputenv("XDG_RUNTIME_DIR", baOldRuntime);
    baOldDisplay.isEmpty() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", baOldDisplay);

    QCOMPARE(strActualFolder, strFolder);
    if (bInTemp)
    {
        QCOMPARE(strPath, strFolder + "/" + strFile);
        struct stat status
        {
        };
        QCOMPARE(::stat(QFile::encodeName(strFolder).constData(), &status), 0);
        // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
        // 0700 and nothing more.
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
    }
}

void TestCopyDataFrame::folderRules_data()
{
    // A setup that starts with 0 is an octal mode; the other words name a case in folderRules(),
    // where "missing" has no branch and leaves the path absent. The refused rows with an existing
    // path pass bCreate as true: leave to create must not make a bad folder acceptable.
    QTest::addColumn<QString>("strSetup");
    QTest::addColumn<bool>("bCreate");
    QTest::addColumn<bool>("bAccepted");
    QTest::newRow("missing, created") << "missing" << true << true;
    QTest::newRow("missing, not created") << "missing" << false << false;
    QTest::newRow("owner only") << "0700" << false << true;
    QTest::newRow("group bit") << "0750" << true << false;
    QTest::newRow("other bit") << "0701" << true << false;
    QTest::newRow("symbolic link") << "link" << true << false;
    QTest::newRow("plain file") << "file" << true << false;
    QTest::newRow("another owner") << "owner" << true << false;
}

void TestCopyDataFrame::folderRules()
{
    QFETCH(QString, strSetup);
    QFETCH(bool, bCreate);
    QFETCH(bool, bAccepted);
    QTemporaryDir tempDir;
    QVERIFY(tempDir.isValid());
    const QByteArray baFolder = QFile::encodeName(tempDir.filePath("materiallib"));
    const QByteArray baTarget = QFile::encodeName(tempDir.filePath("target"));
    if (strSetup.startsWith("0"))
    {
        QCOMPARE(::mkdir(baFolder.constData(), 0700), 0);
        // The umask can strip bits from the mode given to mkdir, so chmod sets the exact one.
        // Under umask 077, mkdir alone would turn 0750 into 0700 and the row would be accepted.
        QCOMPARE(::chmod(baFolder.constData(), static_cast<mode_t>(strSetup.toUInt(nullptr, 8))), 0);
    }
    else if (strSetup == "link")
    {
        // The link's target is a folder that would pass by itself, so the link is the sole reason
        // to refuse.
        QCOMPARE(::mkdir(baTarget.constData(), 0700), 0);
        QCOMPARE(::symlink(baTarget.constData(), baFolder.constData()), 0);
    }
    else if (strSetup == "file")
    {
        QFile file(QFile::decodeName(baFolder));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    else if (strSetup == "owner")
    {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        // Mode 0700 again, so that the owner is the one thing wrong with this folder.
        QCOMPARE(::mkdir(baFolder.constData(), 0700), 0);
        QCOMPARE(::chown(baFolder.constData(), 65534, 65534), 0);
    }
    QCOMPARE(CheckCopyDataFolder(baFolder.toStdString(), bCreate), bAccepted);
}

void TestCopyDataFrame::guidIsVersion4()
{
    unsigned char aFirst[16] = {};
    unsigned char aSecond[16] = {};
    QVERIFY(NewGuidBytes(aFirst));
    QVERIFY(NewGuidBytes(aSecond));
    // A version 4 GUID has 4 in the high half of byte 6 and the bits 10 at the top of byte 8, so
    // byte 8 lies between 0x80 and 0xBF.
    QCOMPARE(aFirst[6] & 0xF0, 0x40);
    QCOMPARE(aFirst[8] & 0xC0, 0x80);
    // Catches a generator that reports success but returns constant bytes.
    QVERIFY(std::memcmp(aFirst, aSecond, 16) != 0);
}

void TestCopyDataFrame::executableFolder()
{
    const QString strFolder = QString::fromStdString(ExecutableFolder());
    QVERIFY(!strFolder.endsWith('/'));
    // Canonical paths resolve symbolic links, so two spellings of one folder compare equal.
    QCOMPARE(QDir(strFolder).canonicalPath(), QDir(QCoreApplication::applicationDirPath()).canonicalPath());
}

// Creates a QCoreApplication without a GUI, which applicationDirPath() needs.
QTEST_GUILESS_MAIN(TestCopyDataFrame)
#include "tst_copydataframe.moc"
