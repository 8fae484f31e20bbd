/*
 * Checks the text form of GUIDs against QUuid and runs a generator over byte sources that work,
 * fail, repeat themselves or are absent. A source is a plain function that fills 16 bytes and
 * reports success, so a data row can hand one to the generator. Whatever the source does, 10000
 * ids in a row must be well formed and differ from one another.
 */
#include "operations/units/Guid.h"
#include "platform/CopyDataCore.h"

#include <cstring>

#include <QRegularExpression>
#include <QSet>
#include <QUuid>
#include <QtTest>

namespace
{
bool FailingSource(unsigned char*)
{
    return false;
}

// Succeeds with the same GUID every time.
bool StuckSource(unsigned char aBytes[16])
{
    for (int i = 0; i < 16; ++i)
    {
        aBytes[i] = static_cast<unsigned char>(0xa0 + i);
    }
    return true;
}

// Reports success, and its 32 zeros pass the format check, so the count of distinct ids is what
// tells here.
bool NilSource(unsigned char aBytes[16])
{
    std::memset(aBytes, 0, 16);
    return true;
}

bool RandomSource(unsigned char aBytes[16])
{
    // The temporary byte array lives until the end of this statement, long enough for the copy.
    std::memcpy(aBytes, QUuid::createUuid().toRfc4122().constData(), 16);
    return true;
}

bool IsWellFormed(const QString& strId)
{
    static const QRegularExpression s_reId(QStringLiteral("^[0-9a-f]{32}$"));
    return s_reId.match(strId).hasMatch();
}
} // namespace

// QTest keeps a column's values as a metatype, so the function pointer type has to be declared
// before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(ml::GuidBytesSource)

class TestGuid final : public QObject
{
    Q_OBJECT

private slots:
    void formatMatchesStandardText_data();
    void formatMatchesStandardText();
    void freshIdsAreWellFormedAndUnique_data();
    void freshIdsAreWellFormedAndUnique();
    void sourceIdIsUsedWhenFresh();
};

void TestGuid::formatMatchesStandardText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascending") << QByteArray::fromHex("00112233445566778899aabbccddeeff");
    QTest::newRow("high bits") << QByteArray::fromHex("fedcba9876543210f0e1d2c3b4a59687");
    QTest::newRow("all set") << QByteArray::fromHex("ffffffffffffffffffffffffffffffff");
    QTest::newRow("nil") << QByteArray(16, '\0');
    QTest::newRow("random") << QUuid::createUuid().toRfc4122();
}

void TestGuid::formatMatchesStandardText()
{
    // FormatGuid32 gets a bare pointer without a length, so a row must hold 16 bytes.
    QFETCH(QByteArray, bytes);
    const QString strId = ml::FormatGuid32(reinterpret_cast<const unsigned char*>(bytes.constData()));
    QVERIFY(IsWellFormed(strId));

    const QString strGrouped = strId.left(8) + QLatin1Char('-') + strId.mid(8, 4) + QLatin1Char('-') +
                               strId.mid(12, 4) + QLatin1Char('-') + strId.mid(16, 4) + QLatin1Char('-') +
                               strId.mid(20);
    QCOMPARE(strGrouped, QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toLower());
}

void TestGuid::freshIdsAreWellFormedAndUnique_data()
{
    QTest::addColumn<ml::GuidBytesSource>("source");
    QTest::newRow("platform source") << &ml::platform::NewGuidBytes;
    QTest::newRow("working source") << &RandomSource;
    QTest::newRow("no source") << ml::GuidBytesSource(nullptr);
    QTest::newRow("failing source") << &FailingSource;
    QTest::newRow("stuck source") << &StuckSource;
    QTest::newRow("nil source") << &NilSource;
}

void TestGuid::freshIdsAreWellFormedAndUnique()
{
    QFETCH(ml::GuidBytesSource, source);
    // One generator serves the whole loop, as repeats show up between calls on the same object.
    ml::CGuidGenerator generator(source);
    QSet<QString> setIds;
    for (int i = 0; i < 10000; ++i)
    {
        const QString strId = generator.NewGuid32();
        QVERIFY2(IsWellFormed(strId), qPrintable(strId));
        setIds.insert(strId);
    }
    QCOMPARE(setIds.size(), 10000);
}

void TestGuid::sourceIdIsUsedWhenFresh()
{
    // The first answer is the source's bytes a0 to af as text; the second call gets the same bytes
    // and must still give another id.
    ml::CGuidGenerator generator(&StuckSource);
    const QString strId = generator.NewGuid32();
    QCOMPARE(strId, QStringLiteral("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"));
    QVERIFY(generator.NewGuid32() != strId);
}

QTEST_APPLESS_MAIN(TestGuid)
#include "tst_Guid.moc"
