/*
 * Checks the name index against simpler references: the walk over the registry map, a std::set of
 * numbers, and Qt's own case-insensitive comparison. The registry tests change map and index
 * together through AddName, AddNames and DeleteName, then ask GenerateNoRepeatName with and
 * without the index and demand the same answer. Random names come from a small set of awkward
 * pieces, so that collisions are frequent. The generators start from fixed seeds, and the random
 * operations can take another from the environment, so a failing run can be repeated.
 */
#include "SanitizerShare.h"
#include "operations/units/NameIndex.h"
#include "operations/units/NameRules.h"

#include <random>
#include <set>

#include <QSet>
#include <QStringList>
#include <QtTest>

// The index against the walk over the registry (ml::GenerateNoRepeatName on the map), which stays
// as the reference. ML_NAME_OPERATIONS and ML_NAME_SEED give a longer run with another seed
// (tools/check-name-index).

namespace
{
using mltest::kSanitizerShare;

// An unset variable or text that is not wholly a number, such as "12x", gives the default. Zero is
// a valid number and is returned as it is.
qint64 EnvNumber(const char* pszName, qint64 nDefault)
{
    bool bOk = false;
    const qint64 nValue = qEnvironmentVariable(pszName).toLongLong(&bOk);
    return bOk ? nValue : nDefault;
}

// Takes text that ends in a zero unit. Writing the characters as escapes keeps the test
// independent of the encoding of the source file.
QString Utf16(const char16_t* psz)
{
    return QString::fromUtf16(psz);
}

// Pieces that make bases, numbers and spellings collide: case variants, characters that fold to
// ASCII (Kelvin sign, long s), final sigma, letters outside the BMP in both cases, lone surrogates,
// numbers with signs, blanks, leading zeros and at the ends of the int range.
const QStringList& Segments()
{
    // The empty piece matters: joined with underscores it gives names such as "_1" and "Oak_",
    // where the base or the number is missing.
    static const QStringList lst = {"",
                                    "a",
                                    "A",
                                    "oak",
                                    "OAK",
                                    "Oak",
                                    "0",
                                    "1",
                                    "2",
                                    "3",
                                    "01",
                                    "002",
                                    "-1",
                                    "+2",
                                    " 1",
                                    "1 ",
                                    "x",
                                    "k",
                                    "s",
                                    "%1",
                                    "2147483647",
                                    "2147483646",
                                    "2147483648",
                                    "-2147483648",
                                    "-2147483649",
                                    Utf16(u"\u212a"),
                                    Utf16(u"\u017f"),
                                    Utf16(u"\u00e4"),
                                    Utf16(u"\u00c4"),
                                    Utf16(u"\u03c3"),
                                    Utf16(u"\u03c2"),
                                    Utf16(u"\u03a3"),
                                    Utf16(u"\u00df"),
                                    Utf16(u"\U00010400"),
                                    Utf16(u"\U00010428"),
                                    Utf16(u"\u0661"),
                                    QString(QChar(0xd801)),
                                    QString(QChar(0xdc00)),
                                    QString(QChar(0xdc28))};
    return lst;
}

// Joins up to four pieces with underscores: "Oak", "" and "1" give "Oak__1", and no piece at all
// gives the empty name. The result depends only on the state of the generator, so a seed fixes the
// whole sequence of names.
QString RandomName(std::mt19937& rng)
{
    // The bounds are inclusive, hence the last index and not the size.
    std::uniform_int_distribution<int> pick(0, Segments().size() - 1);
    std::uniform_int_distribution<int> count(0, 4);
    QStringList lstParts;
    for (int n = count(rng); n > 0; --n)
    {
        lstParts << Segments().at(pick(rng));
    }
    return lstParts.join(QLatin1Char('_'));
}

// Brackets surround each name so that blanks at its ends and empty names stay visible in a failure
// message.
QString Context(const QString& strWanted, const QString& strIndex, const QString& strWalk)
{
    return QStringLiteral("wanted [%1] index [%2] walk [%3]").arg(strWanted, strIndex, strWalk);
}
} // namespace

class TestNameIndex final : public QObject
{
    Q_OBJECT

private slots:
    void foldKeyKeepsPlanes();
    void foldKeyMatchesCompare();
    void numberRunsMatchSet();
    void sameAnswersAsWalkOnRandomOperations();
    // Qt Test calls the function with the _data suffix first and then runs the test of the same
    // name once for each row.
    void sameAnswersAsWalkOnBadInput_data();
    void sameAnswersAsWalkOnBadInput();
    void mapChangedBehindIndexIsNoticed();
    void copiedIndexIsItsOwn();
    void manyAddedAsOneByOne_data();
    void manyAddedAsOneByOne();
};

// Goes through the whole Unicode range, because the folding key works on UTF-16 units and relies
// on properties of the folding tables that Qt brings along; another Qt could bring other tables.
void TestNameIndex::foldKeyKeepsPlanes()
{
    // The key of a surrogate pair is the pair of its folded code point: that needs folding to keep
    // a code point's high surrogate, and BMP characters never to fold to surrogates.
    for (uint c = 0; c <= 0x10ffff; ++c)
    {
        // For example U+10400 folds to U+10428. Both have the high surrogate 0xD801 and differ
        // only in the low one, 0xDC00 against 0xDC28, so folding leaves the first half of the pair
        // alone.
        const uint f = QChar::toCaseFolded(c);
        if (c < 0x10000)
        {
            // Surrogate code points lie inside this range but are no characters, so they are left
            // out. What remains must fold to one unit that is no surrogate either.
            if (!QChar::isSurrogate(c) && (f >= 0x10000 || QChar::isSurrogate(f)))
            {
                QFAIL(qPrintable(QStringLiteral("U+%1 folds to U+%2").arg(c, 0, 16).arg(f, 0, 16)));
            }
        }
        else if (f < 0x10000 || QChar::highSurrogate(f) != QChar::highSurrogate(c))
        {
            QFAIL(qPrintable(QStringLiteral("U+%1 folds to U+%2").arg(c, 0, 16).arg(f, 0, 16)));
        }
    }
}

// The key must be equal exactly when Qt calls two names equal without regard to case. A key that
// is too coarse fails this just as one that is too fine does.
void TestNameIndex::foldKeyMatchesCompare()
{
    std::mt19937 rng(11);
    // The share divides the number of rounds, so that a build with sanitizers can do less work.
    for (int nRound = 0; nRound < 200000 / kSanitizerShare; ++nRound)
    {
        const QString strA = RandomName(rng);
        const QString strB = RandomName(rng);
        const bool bEqual = strA.compare(strB, Qt::CaseInsensitive) == 0;
        if (bEqual != (ml::FoldedBaseKey(strA) == ml::FoldedBaseKey(strB)))
        {
            QFAIL(qPrintable(QStringLiteral("[%1] [%2]").arg(strA, strB)));
        }
    }
}

// Plays random inserts and erases on the runs and on a plain set, and asks both after each step.
void TestNameIndex::numberRunsMatchSet()
{
    std::mt19937 rng(5);
    // With few numbers the same one comes up again and again, so inserting a number already
    // present and erasing an absent one are covered, as are runs that join and split.
    std::uniform_int_distribution<int> pick(0, 40);
    std::uniform_int_distribution<int> op(0, 2);
    ml::CNumberRuns runs;
    std::set<int> setUsed;
    for (int nRound = 0; nRound < 200000 / kSanitizerShare; ++nRound)
    {
        const int n = pick(rng);
        switch (op(rng))
        {
        case 0:
            runs.Insert(n);
            setUsed.insert(n);
            break;
        case 1:
            runs.Erase(n);
            setUsed.erase(n);
            break;
        default:
            break;
        }
        QCOMPARE(runs.Contains(n), setUsed.count(n) == 1);
        const int nFrom = pick(rng);
        // The reference simply counts upwards from the start. With 0, 1 and 3 in use, starting at
        // 0 gives 2 and starting at 3 gives 4.
        qint64 nFree = nFrom;
        while (setUsed.count(static_cast<int>(nFree)) != 0)
        {
            ++nFree;
        }
        QCOMPARE(runs.LowestFreeFrom(nFrom), nFree);
    }
    // At the top of the int range nothing overflows.
    runs.Insert(std::numeric_limits<int>::max());
    runs.Insert(std::numeric_limits<int>::max() - 1);
    // With the two highest int values in use the answer is 2147483648, which no int can hold; this
    // is why the result is a qint64.
    QCOMPARE(runs.LowestFreeFrom(std::numeric_limits<int>::max() - 1),
             qint64(std::numeric_limits<int>::max()) + 1);
    // Taking away the end of the run must shorten it, so the answer falls back to 2147483647.
    runs.Erase(std::numeric_limits<int>::max());
    QCOMPARE(runs.LowestFreeFrom(std::numeric_limits<int>::max() - 1),
             qint64(std::numeric_limits<int>::max()));
}

void TestNameIndex::sameAnswersAsWalkOnRandomOperations()
{
    // An explicit count from the environment is used as it is; only the default is divided by the
    // share.
    const qint64 nOperations = EnvNumber("ML_NAME_OPERATIONS", 1000000 / kSanitizerShare);
    const auto nSeed = static_cast<std::mt19937::result_type>(EnvNumber("ML_NAME_SEED", 20261224));
    std::mt19937 rng(nSeed);
    // Few ids, so that renames (AddName of a known id) and deletions of known ids are common.
    std::uniform_int_distribution<int> pickId(0, 250);
    // Out of a hundred steps, about 30 add or rename, 15 delete and 55 ask for a name. Of those
    // that ask, the ones below 75 also register the answer, and the rest leave the registry alone.
    std::uniform_int_distribution<int> pickOp(0, 99);

    QMap<QString, QString> mapNames;
    ml::CNameIndex index;
    for (qint64 nOp = 0; nOp < nOperations; ++nOp)
    {
        const QString strId = QString::number(pickId(rng));
        const int nOp100 = pickOp(rng);
        if (nOp100 < 30)
        {
            ml::AddName(strId, RandomName(rng), mapNames, index);
        }
        else if (nOp100 < 45)
        {
            // The id is drawn at random and may be unknown, so this also checks that such a
            // deletion leaves map and index in step.
            ml::DeleteName(strId, mapNames, index);
        }
        else
        {
            // A name check: ask, compare with the walk, and from time to time register the answer.
            const QString strWanted = RandomName(rng);
            // The overload without an index is the reference. It runs on the same map state as the
            // call below, since neither answer is registered before they are compared.
            const QString strWalk = ml::GenerateNoRepeatName(strWanted, mapNames);
            const QString strIndex = ml::GenerateNoRepeatName(strWanted, mapNames, index);
            if (strIndex != strWalk)
            {
                QFAIL(qPrintable(QStringLiteral("operation %1 seed %2: ").arg(nOp).arg(nSeed) +
                                 Context(strWanted, strIndex, strWalk)));
            }
            if (nOp100 < 75)
            {
                ml::AddName(strId, strIndex, mapNames, index);
            }
        }
        // The index must count one entry for each id, even when two ids carry the same name; a
        // rename that forgot the old name would show here at once.
        QCOMPARE(index.Size(), mapNames.size());
    }
}

void TestNameIndex::sameAnswersAsWalkOnBadInput_data()
{
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QStringList>("wanted");

    // 1 << 20 is 1048576 characters. One registered name adds a number of 524288 digits, far
    // beyond what an int can hold.
    const QString strHuge = QString(1 << 20, QLatin1Char('w'));
    QTest::newRow("names of a megabyte")
        << QStringList{strHuge, strHuge + "_1", strHuge + "_" + QString(1 << 19, QLatin1Char('7')),
                       strHuge.toUpper() + "_2"}
        << QStringList{strHuge, strHuge + "_1", strHuge.toUpper(), strHuge + "_x"};

    // Every spelling of "oakoakoak..." in upper and lower case by the bits of its index.
    QStringList lstCase;
    // The word has 13 letters and so 8192 spellings, which means that spellings repeat among the
    // hundred thousand names. Index 5 has bits 0 and 2 set and gives "OaKmaplebirch".
    for (int i = 0; i < 100000; ++i)
    {
        QString strName = QStringLiteral("oakmaplebirch");
        for (int nBit = 0; nBit < 13; ++nBit)
        {
            if ((i >> nBit) & 1)
            {
                strName[nBit] = strName.at(nBit).toUpper();
            }
        }
        // The first half has no number. The second half is numbered from 1 at index 50000 up to
        // 50000 at index 99999, so 50001, which one of the wanted names carries, is the first
        // unused number.
        lstCase << (i < 50000 ? strName : strName + QStringLiteral("_%1").arg(i - 49999));
    }
    QTest::newRow("a hundred thousand case variants")
        << lstCase
        << QStringList{"OAKMAPLEBIRCH", "oakmaplebirch_1", "OakMapleBirch_50001", "oakmaplebirch_0"};

    // Numbers on both sides of the int limits, with a base and with an empty one. The registered
    // names take the two highest values, so counting up from there leaves the range.
    QTest::newRow("suffixes at the int limit")
        << QStringList{"Oak_2147483647", "Oak_2147483646", "Oak", "Oak_1", "Oak_-2147483648",
                       "Oak_2147483648", "_2147483647",    "_1",  ""}
        << QStringList{"Oak_2147483647",
                       "Oak_2147483648",
                       "Oak_-2147483648",
                       "Oak_-2147483647",
                       "Oak_2147483648_2147483647",
                       "",
                       "_2147483647"};

    // These are the two halves of U+10400. Alone or in reverse order they form no character, yet
    // put together they become a valid pair, which is what the mixed names below test.
    const QString strLoneHigh = QString(QChar(0xd801));
    const QString strLoneLow = QString(QChar(0xdc00));
    QTest::newRow("invalid UTF-16") << QStringList{strLoneHigh, strLoneHigh + "_1", strLoneLow + strLoneHigh,
                                                   Utf16(u"\U00010400_1"),
                                                   strLoneHigh + strLoneHigh + strLoneLow}
                                    << QStringList{strLoneHigh, Utf16(u"\U00010428"), Utf16(u"\U00010428_1"),
                                                   strLoneLow + strLoneHigh + "_0",
                                                   strLoneHigh + Utf16(u"\U00010428")};
}

void TestNameIndex::sameAnswersAsWalkOnBadInput()
{
    QFETCH(QStringList, registered);
    QFETCH(QStringList, wanted);

    QMap<QString, QString> mapNames;
    ml::CNameIndex index;
    for (int i = 0; i < registered.size(); ++i)
    {
        // Each name gets an id of its own, so equal names stay registered side by side instead of
        // replacing one another.
        ml::AddName(QString::number(i), registered.at(i), mapNames, index);
    }
    for (const QString& strWanted : wanted)
    {
        const QString strWalk = ml::GenerateNoRepeatName(strWanted, mapNames);
        const QString strIndex = ml::GenerateNoRepeatName(strWanted, mapNames, index);
        // Only the first 40 characters are printed, as some rows have names of a million.
        QVERIFY2(strIndex == strWalk,
                 qPrintable(Context(strWanted.left(40), strIndex.left(40), strWalk.left(40))));
        // Granting the answer and asking again moves on to the next free name in both.
        ml::AddName(QStringLiteral("granted"), strIndex, mapNames, index);
        // The grants of all wanted names share one id, so each grant renames that entry and
        // releases the name granted in the round before.
        QCOMPARE(ml::GenerateNoRepeatName(strWanted, mapNames, index),
                 ml::GenerateNoRepeatName(strWanted, mapNames));
    }
    // Deleting every name leaves an empty index.
    for (const QString& strId : mapNames.keys())
    {
        // keys() returns a list of its own, so entries can be taken out of the map while the loop
        // runs.
        ml::DeleteName(strId, mapNames, index);
    }
    QCOMPARE(index.Size(), 0);
    // With nothing registered the wanted name comes back unchanged; its number is not lowered to
    // the first free one.
    QCOMPARE(ml::GenerateNoRepeatName(QStringLiteral("Oak_2"), mapNames, index), QStringLiteral("Oak_2"));
}

void TestNameIndex::mapChangedBehindIndexIsNoticed()
{
    QMap<QString, QString> mapNames;
    ml::CNameIndex index;
    ml::AddName(QStringLiteral("a"), QStringLiteral("Oak"), mapNames, index);
    // Written to the map alone, so the index still knows just "Oak". On its own it would offer
    // "Oak_1"; the expected "Oak_2" needs the difference to be seen.
    mapNames.insert(QStringLiteral("b"), QStringLiteral("Oak_1"));
    QCOMPARE(ml::GenerateNoRepeatName(QStringLiteral("Oak"), mapNames, index), QStringLiteral("Oak_2"));
}

// A base with one number in use and one with several: a copy changed afterwards leaves the
// original as it was.
void TestNameIndex::copiedIndexIsItsOwn()
{
    ml::CNameIndex original;
    for (const char* psz : {"Oak", "Oak_1", "Oak_2", "Ash"})
    {
        original.Insert(QString::fromLatin1(psz));
    }
    ml::CNameIndex copy = original;
    copy.Erase(QStringLiteral("Oak_1"));
    copy.Erase(QStringLiteral("Ash"));
    // In the copy 1 is free again between "Oak" and "Oak_2", and "Ash" is free altogether. The
    // original still holds 1 and 2 and must go on to 3.
    QCOMPARE(copy.Generate(QStringLiteral("Oak")), QStringLiteral("Oak_1"));
    QCOMPARE(copy.Generate(QStringLiteral("Ash")), QStringLiteral("Ash"));
    QCOMPARE(original.Generate(QStringLiteral("Oak")), QStringLiteral("Oak_3"));
    QCOMPARE(original.Generate(QStringLiteral("Ash")), QStringLiteral("Ash_1"));
    // Assignment has to replace the old state completely: had the original kept its own "Oak_1",
    // the answer would not be "Oak_1".
    original = copy;
    QCOMPARE(original.Generate(QStringLiteral("Oak")), QStringLiteral("Oak_1"));
}

// Crosses two properties of the input, the order of the ids and repeated ids, because a bulk
// insert may treat sorted input differently from unsorted input.
void TestNameIndex::manyAddedAsOneByOne_data()
{
    QTest::addColumn<bool>("bInIdOrder");
    QTest::addColumn<bool>("bDuplicateIds");
    QTest::newRow("in the map's id order") << true << false;
    QTest::newRow("in any order") << false << false;
    QTest::newRow("in id order, an id twice") << true << true;
    QTest::newRow("in any order, ids twice") << false << true;
}

// Feeds the same pairs to AddNames in one go and to AddName one at a time, and expects equal maps,
// equal sizes and equal answers after each round.
void TestNameIndex::manyAddedAsOneByOne()
{
    QFETCH(bool, bInIdOrder);
    QFETCH(bool, bDuplicateIds);
    std::mt19937 rng(17);
    // 300 draws from 401 ids make repeated ids within one round all but certain.
    std::uniform_int_distribution<int> pickId(0, 400);
    QMap<QString, QString> mapOneByOne;
    ml::CNameIndex indexOneByOne;
    QMap<QString, QString> mapMany;
    ml::CNameIndex indexMany;
    // Rounds as handshakes: most names as they were, some renamed, some new, some gone since.
    for (int nRound = 0; nRound < 40; ++nRound)
    {
        std::vector<std::pair<QString, QString>> vecNames;
        for (int i = 0; i < 300; ++i)
        {
            const QString strId = QString::number(pickId(rng));
            const auto itKnown = mapOneByOne.constFind(strId);
            // A known id keeps its name three times out of four and is otherwise given a random
            // one. Unknown ids get a random name as well.
            vecNames.emplace_back(strId, itKnown != mapOneByOne.constEnd() && rng() % 4 != 0
                                             ? itKnown.value()
                                             : RandomName(rng));
        }
        if (bInIdOrder)
        {
            // Ids are compared as text, as the map orders them, so "10" comes before "2". The sort
            // must be stable: pairs with the same id keep their order, and the last one is the one
            // that counts.
            std::stable_sort(vecNames.begin(), vecNames.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        if (!bDuplicateIds)
        {
            // The last pair of an id counts in both ways; keep one pair per id.
            std::vector<std::pair<QString, QString>> vecUnique;
            QSet<QString> setSeen;
            for (const auto& name : vecNames)
            {
                if (!setSeen.contains(name.first))
                {
                    setSeen.insert(name.first);
                    vecUnique.push_back(name);
                }
            }
            vecNames.swap(vecUnique);
        }
        for (const auto& name : vecNames)
        {
            ml::AddName(name.first, name.second, mapOneByOne, indexOneByOne);
        }
        ml::AddNames(vecNames, mapMany, indexMany);
        QCOMPARE(mapMany, mapOneByOne);
        QCOMPARE(indexMany.Size(), indexOneByOne.Size());
        for (int i = 0; i < 20; ++i)
        {
            const QString strWanted = RandomName(rng);
            // These questions register nothing, so both registries are still equal when the
            // deletions start.
            QCOMPARE(ml::GenerateNoRepeatName(strWanted, mapMany, indexMany),
                     ml::GenerateNoRepeatName(strWanted, mapOneByOne, indexOneByOne));
        }
        for (int i = 0; i < 30; ++i)
        {
            const QString strId = QString::number(pickId(rng));
            // Removes the same ids from both sides, known or not, so that the next round also
            // meets ids that have gone.
            ml::DeleteName(strId, mapOneByOne, indexOneByOne);
            ml::DeleteName(strId, mapMany, indexMany);
        }
    }
}

// No application object is created, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestNameIndex)
#include "tst_NameIndex.moc"
