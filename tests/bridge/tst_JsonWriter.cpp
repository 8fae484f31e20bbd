// The direct JSON writer against QJsonDocument's compact rendering of the same objects, and the
// dialog message built on it against the QJsonObject route it replaces. (The configuration's
// streamed bytes are checked against that route in tst_library_configmessage.)

#include "bridge/units/JsonWriter.h"
#include "bridge/units/ViewRequest.h"

#include <random>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <quillon/Common.h>

namespace
{
// The size is passed on, so a zero byte in the output would not cut the copy short.
QByteArray Bytes(const std::vector<char>& vecBytes)
{
    return QByteArray(vecBytes.data(), static_cast<int>(vecBytes.size()));
}

QByteArray Compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds a text from raw UTF-16 units, because lone surrogates have no valid UTF-8 form that a
// literal could be decoded from.
QString Units(std::initializer_list<ushort> listUnits)
{
    QString strText;
    for (const ushort nUnit : listUnits)
    {
        strText += QChar(nUnit);
    }
    return strText;
}

// Texts weighted towards what needs care: escapes, controls, multi-byte forms and surrogates.
class CRandomText
{
public:
    // A fixed seed repeats the same texts on the same standard library, so a failing round can be
    // run again.
    explicit CRandomText(unsigned nSeed)
        : m_engine(nSeed)
    {
    }

    QString Next(int nMaxLength)
    {
        const int nLength = Pick(0, nMaxLength);
        QString strText;
        for (int nIndex = 0; nIndex < nLength; ++nIndex)
        {
            strText += QChar(static_cast<ushort>(NextUnit()));
        }
        return strText;
    }

private:
    int Pick(int nLow, int nHigh) { return std::uniform_int_distribution<int>(nLow, nHigh)(m_engine); }

    // Cases 0 to 6 each come up once in ten picks, and printable ASCII takes the remaining three.
    // High and low surrogates are drawn independently, so a valid pair appears when a low one
    // happens to follow a high one; the others stay alone.
    int NextUnit()
    {
        switch (Pick(0, 9))
        {
        case 0:
            return Pick(0, 0x1f);
        case 1:
            return QList<int>{'"', '\\', '/', 0x7f, 'u'}.at(Pick(0, 4));
        case 2:
            return Pick(0x80, 0x7ff);
        case 3:
            return Pick(0x800, 0xd7ff);
        case 4:
            return Pick(0xd800, 0xdbff);
        case 5:
            return Pick(0xdc00, 0xdfff);
        case 6:
            return Pick(0xe000, 0xffff);
        default:
            return Pick(0x20, 0x7e);
        }
    }

    std::mt19937 m_engine;
};
} // namespace

// Each comparison feeds the same members to the writer and to a QJsonObject and compares the
// bytes, so member order and the spelling of escapes count, not just the meaning of the JSON.
class TestJsonWriter final : public QObject
{
    Q_OBJECT

private slots:
    void stringsAsQtWritesThem_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("plain") << QStringLiteral("Customer Library");
        QTest::newRow("quotes and backslashes") << QStringLiteral("a\"b\\c\\\"d");
        QTest::newRow("slash stays") << QStringLiteral("C:\\Apps\\Host/MaterialLocal/textures/");
        QString strControls;
        // All 32 controls go into one string, starting with U+0000, which a QString holds like any
        // other unit.
        for (ushort nUnit = 0; nUnit < 0x20; ++nUnit)
        {
            strControls += QChar(nUnit);
        }
        QTest::newRow("every control character") << strControls;
        QTest::newRow("DEL") << Units({'a', 0x7f, 'b'});
        QTest::newRow("latin-1") << Units({0x80, 0xa0, 0xe9, 0xff});
        QTest::newRow("chinese") << QString::fromUtf8("\xe6\x9c\xa8\xe7\xba\xb9 wood");
        QTest::newRow("line and paragraph separators") << Units({0x2028, 0x2029});
        // The two units make one character: 0x3d x 0x400 + 0x200 + 0x10000 is U+1F600.
        QTest::newRow("surrogate pair") << Units({'x', 0xd83d, 0xde00, 'y'});
        QTest::newRow("last pair") << Units({0xdbff, 0xdfff});
        QTest::newRow("lone high surrogate") << Units({0xd800, 'a'});
        QTest::newRow("high surrogate at the end") << Units({'a', 0xdbff});
        QTest::newRow("lone low surrogate") << Units({0xdc00, 'a'});
        QTest::newRow("low before high") << Units({0xdc00, 0xd800});
        // The first high surrogate stays alone, while the second joins the low one as U+10401. A
        // writer that gave up on the pair after the first mismatch would fail here.
        QTest::newRow("two highs then a low") << Units({0xd800, 0xd801, 0xdc01});
        QTest::newRow("noncharacters") << Units({0xfdd0, 0xfffe, 0xffff});
        QTest::newRow("JSON text") << QStringLiteral("{\"instances\":[{\"id\":\"a\",\"name\":\"b\\n\"}]}\n");
    }

    void stringsAsQtWritesThem()
    {
        QFETCH(QString, text);
        QJsonObject reference;
        reference.insert(QStringLiteral("Key"), text);
        ml::CFlatJsonWriter writer;
        writer.AddString(QStringLiteral("Key"), text);
        QCOMPARE(Bytes(writer.Write()), Compact(reference));
        // Size has to agree with the bytes that Write really gave, escapes included, not with the
        // length of the unescaped text.
        QCOMPARE(writer.Size(), static_cast<std::size_t>(Compact(reference).size()));

        // The same text once more, given as UTF-8 (as the payload is to its envelope).
        const QByteArray baUtf8 = Compact(reference);
        // The inner JSON is already escaped, so its quotes and backslashes are escaped a second
        // time: the text a"b is a\"b inside the first object and a\\\"b inside the outer one.
        QJsonObject outer;
        outer.insert(QStringLiteral("Outer"), QString::fromUtf8(baUtf8));
        ml::CFlatJsonWriter utf8Writer;
        utf8Writer.AddUtf8String(QStringLiteral("Outer"), baUtf8.constData(),
                                 static_cast<std::size_t>(baUtf8.size()));
        QCOMPARE(Bytes(utf8Writer.Write()), Compact(outer));
    }

    void objectsAsQtWritesThem()
    {
        ml::CFlatJsonWriter empty;
        QCOMPARE(Bytes(empty.Write()), QByteArray("{}"));

        // Keys in any order come out in QJsonObject's order; a repeated key keeps the last value.
        ml::CFlatJsonWriter writer;
        QJsonObject reference;
        // U+E000 and the surrogate pair tell two sort orders apart: by UTF-16 unit 0xd83d comes
        // before 0xe000, by code point U+1F600 comes after it. The quoted key needs escaping
        // itself, and the last key is empty.
        const QStringList listKeys = {
            QStringLiteral("b"), QStringLiteral("B"),     QStringLiteral("ab"),    QStringLiteral("a"),
            Units({0xe000}),     Units({0xd83d, 0xde00}), QStringLiteral("\"q\""), QString()};
        for (int nIndex = 0; nIndex < listKeys.size(); ++nIndex)
        {
            writer.AddString(listKeys.at(nIndex), QString::number(nIndex));
            reference.insert(listKeys.at(nIndex), QString::number(nIndex));
        }
        // The key "ab" already holds the string "2", so the later value replaces one of another
        // type.
        writer.AddBool(QStringLiteral("ab"), true);
        reference.insert(QStringLiteral("ab"), true);
        writer.AddBool(QStringLiteral("flag"), false);
        reference.insert(QStringLiteral("flag"), false);
        QCOMPARE(Bytes(writer.Write()), Compact(reference));
        QCOMPARE(writer.Size(), static_cast<std::size_t>(Compact(reference).size()));
    }

    void randomObjectsAsQtWritesThem()
    {
        CRandomText random(20240611);
        for (int nRound = 0; nRound < 3000; ++nRound)
        {
            ml::CFlatJsonWriter writer;
            QJsonObject reference;
            // Gives 0 to 4 members, so every fifth round, from round 0 on, compares an empty
            // object.
            const int nMembers = nRound % 5;
            for (int nMember = 0; nMember < nMembers; ++nMember)
            {
                // Keys have at most four units and may be empty, so one object can get the same
                // key twice and the last value has to win.
                const QString strKey = random.Next(4);
                const QString strValue = random.Next(40);
                // Mixes both ways of adding a value within one object: in round 4 members 0, 1 and
                // 3 go in as UTF-16 and member 2 as UTF-8.
                if ((nRound + nMember) % 3 == 0)
                {
                    const QByteArray baUtf8 = strValue.toUtf8();
                    writer.AddUtf8String(strKey, baUtf8.constData(), static_cast<std::size_t>(baUtf8.size()));
                    // The reference is decoded from the same bytes the writer gets, not taken from
                    // strValue: toUtf8 replaces a lone surrogate, so the original text may differ
                    // from what the bytes hold.
                    reference.insert(strKey, QString::fromUtf8(baUtf8.constData(), baUtf8.size()));
                    // The copy in the list shares its buffer with baUtf8, so the pointer given to
                    // the writer stays valid after baUtf8 goes out of scope.
                    m_listKeepAlive << baUtf8;
                }
                else
                {
                    writer.AddString(strKey, strValue);
                    reference.insert(strKey, strValue);
                }
            }
            const QByteArray baWritten = Bytes(writer.Write());
            if (baWritten != Compact(reference))
            {
                // Both sides are shown in hex because controls and broken surrogates would not be
                // readable in the test log.
                QFAIL(qPrintable(QStringLiteral("round %1: %2 instead of %3")
                                     .arg(nRound)
                                     .arg(QString::fromLatin1(baWritten.toHex()),
                                          QString::fromLatin1(Compact(reference).toHex()))));
            }
            QCOMPARE(writer.Size(), static_cast<std::size_t>(baWritten.size()));
            // The buffers may go now that Write and Size have run for this round.
            m_listKeepAlive.clear();
        }
    }

    void dialogMessageAsQtWritesIt_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("parameter1");
        QTest::addColumn<QString>("parameter2");
        QTest::newRow("type only") << "DeleteWindow" << QString() << QString();
        QTest::newRow("empty first parameter left out") << "SendCustomizedEvent" << QString() << "{\"a\":1}";
        QTest::newRow("empty second parameter left out") << "SendCustomizedEvent"
                                                         << "Event" << QString();
        QTest::newRow("event with payload")
            << "SendCustomizedEvent"
            << "ModifyMaterialNameEvent"
            << QString::fromUtf8("{\"MaterialName\":\"\xe6\x9c\xa8\\\"1\\\"\",\"p\":\"C:\\\\x\"}");
        QTest::newRow("lone surrogate in payload") << "SendCustomizedEvent"
                                                   << "E" << Units({'{', 0xd800, '}'});
    }

    void dialogMessageAsQtWritesIt()
    {
        QFETCH(QString, type);
        QFETCH(QString, parameter1);
        QFETCH(QString, parameter2);
        QJsonObject reference;
        reference.insert(QStringLiteral("MessageType"), type);
        // An empty parameter is left out of the reference altogether, so a message that carried it
        // as "" would fail the comparison.
        if (!parameter1.isEmpty())
        {
            reference.insert(QStringLiteral("Parameter1"), parameter1);
        }
        if (!parameter2.isEmpty())
        {
            reference.insert(QStringLiteral("Parameter2"), parameter2);
        }
        QCOMPARE(ml::EncodeDialogMessage(type, parameter1, parameter2),
                 Common::QJsonObjectToQString(reference));
    }

private:
    // The writer only points at UTF-8 values: they must outlive its Write.
    QList<QByteArray> m_listKeepAlive;
};

// No application object is made, as nothing here needs an event loop or a window. The moc output
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestJsonWriter)
#include "tst_JsonWriter.moc"
