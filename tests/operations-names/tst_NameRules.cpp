/*
 * Checks how a name splits into base and number and how a wanted name is moved to a free one,
 * using fixed tables and slow reference code. SlowSeparate and SlowGenerate spell out the rules
 * with Qt's own number parsing, and random texts from fixed seeds go through both sides. IsFree
 * judges an answer independently: no registered name may have both its base and its number. An
 * answer's spelling can itself read as a different name, so the reference result counts just where
 * it is free.
 */
#include "operations/units/NameRules.h"

#include <random>

#include <QStringList>
#include <QtTest>

namespace
{
QMap<QString, QString> Registry(const QStringList& lstNames)
{
    QMap<QString, QString> mapNames;
    int nId = 0;
    for (const QString& strName : lstNames)
    {
        // The running number keeps ids apart, so a name listed twice gives two entries.
        mapNames.insert(QStringLiteral("id%1").arg(nId++), strName);
    }
    return mapNames;
}

// The length is drawn once, from 0 to nMaxLength inclusive, so empty texts occur. The alphabet
// must not be empty, as the distribution needs a valid range. A character that stands in it twice
// is drawn twice as often.
QString RandomText(std::mt19937& rng, const QString& strAlphabet, int nMaxLength)
{
    std::uniform_int_distribution<int> pick(0, strAlphabet.size() - 1);
    QString strText;
    for (int n = std::uniform_int_distribution<int>(0, nMaxLength)(rng); n > 0; --n)
    {
        strText += strAlphabet.at(pick(rng));
    }
    return strText;
}

// QString::toInt as Qt 5 reads numbers: under Qt 6 the Unicode minus sign is mapped first, so
// that names split the same under both.
int Qt5ToInt(const QString& strText, bool* pOk)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QString strMapped = strText;
    strMapped.replace(QChar(0x2212), QLatin1Char('-'));
    return strMapped.toInt(pOk, 10);
#else
    return strText.toInt(pOk, 10);
#endif
}

// Straight from the rules, with QString::toInt and no shortcuts: what the fast code must agree with.
void SlowSeparate(const QString& strName, QString& strBase, int& nNumber)
{
    // Both results are set first, so a name without a readable number comes back whole with the
    // number 0.
    strBase = strName;
    nNumber = 0;
    const int nPos = strName.lastIndexOf(QLatin1Char('_'));
    // -1 means there is no underscore. At 0 the base would be empty, so "_7" stays a name of its
    // own and is not number 7 of nothing.
    if (nPos <= 0)
    {
        return;
    }
    bool bOk = false;
    // In "Dark_Oak_12" the last underscore is at 8, which leaves "12" to parse. An empty suffix,
    // as in "Oak_", fails to parse and keeps the name whole.
    const int nValue = Qt5ToInt(strName.mid(nPos + 1), &bOk);
    // The flag decides, not the value: toInt also returns 0 on failure, and "Oak_0" has to lose
    // its suffix while "Oak_x" keeps it.
    if (bOk)
    {
        strBase = strName.left(nPos);
        nNumber = nValue;
    }
}

// Names clash by what they read as, not by spelling: "Oak_01" and "oak_1" are both base oak with
// number 1.
bool SameKey(const QString& strA, const QString& strB)
{
    QString strBaseA, strBaseB;
    int nA = 0, nB = 0;
    SlowSeparate(strA, strBaseA, nA);
    SlowSeparate(strB, strBaseB, nB);
    return nA == nB && strBaseA.compare(strBaseB, Qt::CaseInsensitive) == 0;
}

bool IsFree(const QString& strName, const QMap<QString, QString>& mapNames)
{
    // Iterating a QMap this way yields the values, that is the names; the ids play no part.
    for (const QString& strRegistered : mapNames)
    {
        if (SameKey(strName, strRegistered))
        {
            return false;
        }
    }
    return true;
}

// The rules as written, for wanted numbers of 0 or more.
QString SlowGenerate(const QString& strName, const QMap<QString, QString>& mapNames)
{
    QString strBase;
    int nWanted = 0;
    SlowSeparate(strName, strBase, nWanted);
    QSet<int> setUsed;
    for (const QString& strRegistered : mapNames)
    {
        QString strRegBase;
        int nNumber = 0;
        SlowSeparate(strRegistered, strRegBase, nNumber);
        if (strRegBase.compare(strBase, Qt::CaseInsensitive) == 0)
        {
            // Numbers are gathered for names whose base matches regardless of case. Negative ones
            // go in too, but the search below starts at 0 and never meets them.
            setUsed.insert(nNumber);
        }
    }
    int nResult = nWanted;
    if (setUsed.contains(nWanted))
    {
        // A taken number sends the search back to 0, not on from the wanted one: with "Oak" and
        // "Oak_2" registered, "Oak_2" becomes "Oak_1".
        nResult = 0;
        while (setUsed.contains(nResult))
        {
            ++nResult;
        }
    }
    // Number 0 is written as the bare base. The letters come from the wanted name, so "OAK_1"
    // against a registered "oak_1" gives "OAK".
    return nResult == 0 ? strBase : strBase + QLatin1Char('_') + QString::number(nResult);
}
} // namespace

class TestNameRules final : public QObject
{
    Q_OBJECT

private slots:
    void separateName_data();
    void separateName();
    void parseMatchesToInt_data();
    void parseMatchesToInt();
    void parseMatchesToIntOnRandomTexts();
    void separateMatchesRulesOnRandomNames();
    void generate_data();
    void generate();
    void generateLeavesRegistryUnchanged();
    void generateGivesFreeNamesOnRandomRegistries();
};

void TestNameRules::separateName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("number");

    QTest::newRow("numbered") << "Dark_Oak_12"
                              << "Dark_Oak" << 12;
    QTest::newRow("text after last underscore") << "Dark_Oak"
                                                << "Dark_Oak" << 0;
    QTest::newRow("underscore first") << "_7"
                                      << "_7" << 0;
    QTest::newRow("empty suffix") << "Oak_"
                                  << "Oak_" << 0;
    QTest::newRow("leading zeros") << "Oak_012"
                                   << "Oak" << 12;
    QTest::newRow("no underscore") << "Oak"
                                   << "Oak" << 0;
    QTest::newRow("empty name") << ""
                                << "" << 0;
    QTest::newRow("zero suffix") << "Oak_0"
                                 << "Oak" << 0;
    QTest::newRow("plus sign") << "Oak_+5"
                               << "Oak" << 5;
    QTest::newRow("minus sign") << "Oak_-3"
                                << "Oak" << -3;
    QTest::newRow("unicode minus sign") << QString::fromUtf16(u"Oak_\u22123") << "Oak" << -3;
    QTest::newRow("blanks around the number") << "Oak_ 5 "
                                              << "Oak" << 5;
    QTest::newRow("largest int") << "Oak_2147483647"
                                 << "Oak" << 2147483647;
    // 2147483648 does not fit an int, so the minus is applied to a long long and the result
    // converted back. The cell has to be an int to match its column.
    QTest::newRow("smallest int") << "Oak_-2147483648"
                                  << "Oak" << int(-2147483648LL);
    // One past the largest int fails to parse, so the digits remain part of the base.
    QTest::newRow("above int") << "Oak_2147483648"
                               << "Oak_2147483648" << 0;
    QTest::newRow("below int") << "Oak_-2147483649"
                               << "Oak_-2147483649" << 0;
    QTest::newRow("exponent") << "Oak_1e3"
                              << "Oak_1e3" << 0;
    // U+FF15 looks like a 5 but is not read as a digit, so the suffix is plain text.
    QTest::newRow("fullwidth digit") << QString::fromUtf16(u"Oak_\uff15") << QString::fromUtf16(u"Oak_\uff15")
                                     << 0;
    QTest::newRow("underscore only") << "_"
                                     << "_" << 0;
    // The split is at the last underscore, which leaves the first one at the end of the base.
    QTest::newRow("double underscore") << "Oak__3"
                                       << "Oak_" << 3;
}

void TestNameRules::separateName()
{
    QFETCH(QString, name);
    QFETCH(QString, base);
    QFETCH(int, number);

    // The values set beforehand show up if SeparateName leaves a result unwritten, for instance
    // for a name without an underscore.
    QString strBase = QStringLiteral("stale");
    int nNumber = -99;
    ml::SeparateName(name, strBase, nNumber);
    QCOMPARE(strBase, base);
    QCOMPARE(nNumber, number);
}

void TestNameRules::parseMatchesToInt_data()
{
    QTest::addColumn<QString>("text");
    const char16_t* aTexts[] = {u"5",
                                u"+5",
                                u"-5",
                                u" 5",
                                u"5\t",
                                u"--5",
                                u"+-5",
                                u"5-",
                                u"1,000",
                                u"1.0",
                                u"0x10",
                                u"-0",
                                u"+",
                                u"-",
                                u"",
                                u" ",
                                u"00",
                                u"+ 5",
                                u"5 5",
                                u"\u00a05",
                                u"\u30005",
                                u"\u20285",
                                u"\x1c"
                                u"5",
                                u"99999999999999999999",
                                u"-000",
                                u"\u0663",
                                u"0000000000000000000000000002147483647",
                                u"-2147483648"};
    for (const char16_t* pText : aTexts)
    {
        const QString strText = QString::fromUtf16(pText);
        // The brackets make blanks and the empty text visible in the row's name.
        QTest::newRow(qPrintable(QLatin1Char('[') + strText + QLatin1Char(']'))) << strText;
    }
}

void TestNameRules::parseMatchesToInt()
{
    QFETCH(QString, text);
    bool bOk = false;
    const int nExpected = Qt5ToInt(text, &bOk);
    // A failed parse must leave the caller's number alone, so 12345 has to survive it.
    int nNumber = 12345;
    QCOMPARE(ml::ParseSuffixNumber(text, nNumber), bOk);
    QCOMPARE(nNumber, bOk ? nExpected : 12345);
}

void TestNameRules::parseMatchesToIntOnRandomTexts()
{
    std::mt19937 rng(20240611);
    // Digits, signs, blanks and near misses such as separators and exponents are mixed. With up to
    // 14 characters some texts run past the ten digits of the largest int.
    const QString strAlphabet = QString::fromUtf16(u"0123456789+- \t.,eE_x\u2212\u00a09");
    for (int i = 0; i < 200000; ++i)
    {
        const QString strText = RandomText(rng, strAlphabet, 14);
        bool bOk = false;
        const int nExpected = Qt5ToInt(strText, &bOk);
        int nNumber = 0;
        const bool bParsed = ml::ParseSuffixNumber(strText, nNumber);
        // The number is compared just when toInt accepted the text; after a failure the flag alone
        // counts.
        if (bParsed != bOk || (bOk && nNumber != nExpected))
        {
            QFAIL(qPrintable(QStringLiteral("differs from toInt for [%1]").arg(strText)));
        }
    }
}

void TestNameRules::separateMatchesRulesOnRandomNames()
{
    std::mt19937 rng(99);
    // Underscores make up 3 of the 16 characters, so many names have something to split. Nine
    // characters are too few for a number outside the int range; the fixed rows cover that.
    const QString strAlphabet = QString::fromUtf16(u"01239+-_ _\t_xK\u2212\u00a0");
    for (int i = 0; i < 200000; ++i)
    {
        const QString strName = RandomText(rng, strAlphabet, 9);
        QString strExpectedBase, strBase;
        int nExpected = 0, nNumber = 0;
        SlowSeparate(strName, strExpectedBase, nExpected);
        ml::SeparateName(strName, strBase, nNumber);
        if (strBase != strExpectedBase || nNumber != nExpected)
        {
            // Chained arg calls do no harm here, as the alphabet has no percent sign that could
            // read as a placeholder.
            QFAIL(qPrintable(QStringLiteral("differs for [%1]: [%2] %3").arg(strName, strBase).arg(nNumber)));
        }
    }
}

void TestNameRules::generate_data()
{
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QString>("result");

    QTest::newRow("empty registry") << "Oak" << QStringList{} << "Oak";
    QTest::newRow("bare taken") << "Oak" << QStringList{"Oak"} << "Oak_1";
    QTest::newRow("bare and 1 taken") << "Oak" << QStringList{"Oak", "Oak_1"} << "Oak_2";
    // Numbers 0 and 2 are in use, so the search from 0 stops at 1 and does not append after the
    // highest.
    QTest::newRow("gap is filled") << "Oak" << QStringList{"Oak", "Oak_2"} << "Oak_1";
    QTest::newRow("case-insensitive base") << "Oak" << QStringList{"oak"} << "Oak_1";
    QTest::newRow("case-insensitive beyond ASCII")
        << QString::fromUtf16(u"\u00c4pfel") << QStringList{QString::fromUtf16(u"\u00e4PFEL")}
        << QString::fromUtf16(u"\u00c4pfel_1");
    QTest::newRow("Kelvin sign folds to k")
        << "Kiln" << QStringList{QString::fromUtf16(u"\u212ailn")} << "Kiln_1";
    QTest::newRow("taken suffix falls back") << "Oak_1" << QStringList{"Oak", "Oak_1", "Oak_2"} << "Oak_3";
    QTest::newRow("free suffix kept") << "Oak_3" << QStringList{"Oak"} << "Oak_3";
    // "Oak" itself is not registered, so the search finds 0 free at once and the suffix goes away.
    QTest::newRow("fallback to bare") << "Oak_2" << QStringList{"Oak_2"} << "Oak";
    QTest::newRow("fallback to lowest") << "Oak_2" << QStringList{"Oak", "Oak_2"} << "Oak_1";
    QTest::newRow("wanted letter case kept") << "OAK_1" << QStringList{"oak_1"} << "OAK";
    QTest::newRow("zero suffix is bare") << "Oak_0" << QStringList{} << "Oak";
    QTest::newRow("leading zeros dropped") << "Oak_01" << QStringList{} << "Oak_1";
    QTest::newRow("text suffix gets a number") << "Oak_x" << QStringList{"Oak_x"} << "Oak_x_1";
    QTest::newRow("leading underscore") << "_7" << QStringList{"_7"} << "_7_1";
    QTest::newRow("longer base differs") << "Dark_Oak" << QStringList{"Dark_Oak", "Dark"} << "Dark_Oak_1";
    // The empty base with number 1 is written "_1". Read back, that is a base named "_1" with
    // number 0, which matters for the last rows of this table.
    QTest::newRow("empty name") << "" << QStringList{""} << "_1";
    QTest::newRow("percent signs and digits kept") << "a%1%2" << QStringList{"a%1%2"} << "a%1%2_1";
    QTest::newRow("ids and other bases ignored") << "Oak" << QStringList{"Oaks", "Oa", "Pine"} << "Oak";
    QTest::newRow("plus sign dropped") << "Oak_+4" << QStringList{} << "Oak_4";
    QTest::newRow("blanks dropped") << "Oak_ 4" << QStringList{"Oak"} << "Oak_4";

    // Negative wanted numbers: kept when free, else the lowest free number.
    QTest::newRow("free negative kept") << "Oak_-3" << QStringList{"Oak"} << "Oak_-3";
    QTest::newRow("taken negative to bare") << "Oak_-3" << QStringList{"oak_-3"} << "Oak";
    QTest::newRow("taken negative to lowest") << "Oak_-3" << QStringList{"Oak_-3", "Oak"} << "Oak_1";
    QTest::newRow("negative zero is bare") << "Oak_-0" << QStringList{} << "Oak";

    // Counting on from the largest int would overflow; starting again from 0 finds 1.
    QTest::newRow("largest wanted taken")
        << "Oak_2147483647" << QStringList{"Oak_2147483647", "Oak"} << "Oak_1";
    QTest::newRow("largest wanted free") << "Oak_2147483647" << QStringList{"Oak"} << "Oak_2147483647";

    // Spellings that read as another name: the result must still be free.
    QTest::newRow("bare spelling of taken name") << "Oak_1_2" << QStringList{"Oak_1_2", "Oak_1"} << "Oak_1_1";
    // The wanted name is base "Oak_1" with number 2. That is taken, so it falls back to the bare
    // base, whose spelling reads as number 1 of "Oak" and is free.
    QTest::newRow("bare spelling free") << "Oak_1_2" << QStringList{"Oak_1_2"} << "Oak_1";
    // Base "Oak_1" with number 0 has no user, yet its spelling "Oak_1" reads as "Oak" number 1,
    // which "oak_1" holds. The answer moves on to "Oak_1_1".
    QTest::newRow("zero suffix of taken name") << "Oak_1_0" << QStringList{"oak_1"} << "Oak_1_1";
    // "_1" and "_3" are registered as bases of their own, so the empty base shows no use of 1 or
    // 3. Checking the finished spelling is what rules out "_1".
    QTest::newRow("numbered empty name taken") << "" << QStringList{"", "_1", "_3"} << "_2";
    // "_1_0" reads as base "_1" with number 0, the same as "_1", so that spelling is taken
    // although it is not registered letter for letter.
    QTest::newRow("numbered empty name via suffix") << "" << QStringList{"", "_1_0"} << "_2";
}

void TestNameRules::generate()
{
    QFETCH(QString, wanted);
    QFETCH(QStringList, registered);
    QFETCH(QString, result);

    const QMap<QString, QString> mapNames = Registry(registered);
    const QString strResult = ml::GenerateNoRepeatName(wanted, mapNames);
    QCOMPARE(strResult, result);
    // Tests the answer against the rules as well, so an expected value in the table that clashes
    // with a registered name fails too.
    QVERIFY(IsFree(strResult, mapNames));
}

void TestNameRules::generateLeavesRegistryUnchanged()
{
    const QMap<QString, QString> mapNames = Registry({"Oak", "Oak_1"});
    const QMap<QString, QString> mapBefore = mapNames;
    QCOMPARE(ml::GenerateNoRepeatName(QStringLiteral("Oak"), mapNames), QStringLiteral("Oak_2"));
    // The same question gives the same answer, because asking does not reserve a name: it is taken
    // once somebody registers it.
    QCOMPARE(ml::GenerateNoRepeatName(QStringLiteral("Oak"), mapNames), QStringLiteral("Oak_2"));
    QCOMPARE(mapNames, mapBefore);
}

void TestNameRules::generateGivesFreeNamesOnRandomRegistries()
{
    // Names of a few short segments joined by "_", so that bases, numbers and spellings collide often.
    std::mt19937 rng(7);
    const QStringList lstSegments = {"",
                                     "a",
                                     "A",
                                     "0",
                                     "1",
                                     "2",
                                     "01",
                                     "-1",
                                     "+2",
                                     " 1",
                                     "x",
                                     QString::fromUtf16(u"\u212a"),
                                     "k",
                                     QString::fromUtf16(u"\u00e4"),
                                     QString::fromUtf16(u"\u00c4")};
    std::uniform_int_distribution<int> pick(0, lstSegments.size() - 1);
    std::uniform_int_distribution<int> segmentCount(0, 3);
    std::uniform_int_distribution<int> registrySize(0, 30);
    // The lambda captures the generator and distributions by reference, so each call draws on from
    // where the last one stopped.
    const auto randomName = [&]() {
        QStringList lstParts;
        for (int n = segmentCount(rng); n > 0; --n)
        {
            lstParts << lstSegments.at(pick(rng));
        }
        return lstParts.join(QLatin1Char('_'));
    };

    for (int nRound = 0; nRound < 20000; ++nRound)
    {
        QMap<QString, QString> mapNames;
        for (int n = registrySize(rng); n > 0; --n)
        {
            // The countdown gives distinct ids, while the names may repeat or be empty.
            mapNames.insert(QString::number(n), randomName());
        }
        const QString strWanted = randomName();
        const QString strResult = ml::GenerateNoRepeatName(strWanted, mapNames);
        const QString strContext =
            QStringLiteral("wanted [%1] registered [%2] gave [%3]")
                .arg(strWanted, QStringList(mapNames.values()).join(QStringLiteral("] [")), strResult);
        // This must hold in all rounds, negative wanted numbers included.
        if (!IsFree(strResult, mapNames))
        {
            QFAIL(qPrintable(QStringLiteral("taken: ") + strContext));
        }
        // Where the plain rules give a free name, that is the answer.
        QString strBase;
        int nWanted = 0;
        // Needed just for the wanted number, since SlowGenerate covers 0 and above.
        SlowSeparate(strWanted, strBase, nWanted);
        const QString strExpected = SlowGenerate(strWanted, mapNames);
        // The reference ignores how its result reads back. For "a_1_0" with "a_1" registered it
        // gives "a_1", which is taken; such rounds rest on the IsFree check above.
        if (nWanted >= 0 && IsFree(strExpected, mapNames) && strResult != strExpected)
        {
            QFAIL(qPrintable(QStringLiteral("expected [%1]: ").arg(strExpected) + strContext));
        }
    }
}

QTEST_APPLESS_MAIN(TestNameRules)
#include "tst_NameRules.moc"
