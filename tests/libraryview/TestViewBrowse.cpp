#include "CLibraryView.h"
#include "MessageText.h"

#include <QJsonDocument>
#include <QtTest>

using namespace ml::view;

// Browsing a library at scale: the messages that carry it, the tiles' size and the order of
// recently used materials, kept from one session to the next.
class TestViewBrowse final : public QObject
{
    Q_OBJECT

private slots:
    void messageTextsReadAsTheParserReadsThem_data();
    void messageTextsReadAsTheParserReadsThem();
};

void TestViewBrowse::messageTextsReadAsTheParserReadsThem_data()
{
    QTest::addColumn<QByteArray>("bytesMessage");
    const auto row = [](const char* szName, const char* szMessage) {
        QTest::newRow(szName) << QByteArray(szMessage);
    };
    row("plain", R"({"MessageType":"SendCustomizedEvent","Parameter1":"E","Parameter2":"{\"a\":1}"})");
    row("spaces around", " \n{ \"Parameter2\" :\t\"x\" , \"n\" : [1, {\"Parameter2\": 3}] }\r\n");
    row("every escape", R"({"Parameter2":"q\" b\\ s\/ \b\f\n\r\t end"})");
    row("unicode escapes", R"({"Parameter2":"\u00e9 \u4e2d \ud83d\ude00 \u0041"})");
    row("raw UTF-8", "{\"Parameter2\":\"cr\xc3\xa8me \xe7\xba\xa2\xe7\xa0\x96\"}");
    row("a lone high surrogate", R"({"Parameter2":"a\ud83d b"})");
    row("a lone low surrogate", R"({"Parameter2":"a\ude00"})");
    row("an escape JSON has not", R"({"Parameter2":"a\x41"})");
    row("a short unicode escape", R"({"Parameter2":"a\u00"})");
    row("a raw line break", "{\"Parameter2\":\"a\nb\"}");
    row("no string", R"({"Parameter2":{"SysJsonString":"x"},"b":true})");
    row("nested only", R"({"a":{"Parameter2":"inner"},"b":["Parameter2","x"]})");
    row("taken twice", R"({"Parameter2":"one","Parameter2":"two"})");
    row("an escaped key", R"({"Param\u0065ter2":"x"})");
    row("empty text", R"({"Parameter2":""})");
    row("escaped quotes at the end", R"({"Parameter2":"\\\"","c":"\\"})");
    row("trailing text", R"({"Parameter2":"x"} y)");
    row("unterminated", R"({"Parameter2":"x)");
    row("a comma too many", R"({"Parameter2":"x",})");
    row("an array", R"(["Parameter2","x"])");
    row("nothing", "");
}

// The fast way and the JSON parser agree on every form: what the parser refuses is refused, and
// a taken text is the parser's string in UTF-8.
void TestViewBrowse::messageTextsReadAsTheParserReadsThem()
{
    QFETCH(QByteArray, bytesMessage);
    const QLatin1String taken("Parameter2");
    const QJsonDocument document = QJsonDocument::fromJson(bytesMessage);
    QJsonObject jsonExpected = document.object();
    QHash<QString, QByteArray> hashExpected;
    if (jsonExpected.value(taken).isString())
    {
        hashExpected.insert(taken, jsonExpected.value(taken).toString().toUtf8());
        jsonExpected.remove(taken);
    }
    QJsonObject jsonRead;
    QHash<QString, QByteArray> hashRead;
    QCOMPARE(ReadObjectTakingTexts(bytesMessage, {taken}, jsonRead, hashRead), document.isObject());
    QCOMPARE(jsonRead, jsonExpected);
    QCOMPARE(hashRead, hashExpected);
}

QTEST_MAIN(TestViewBrowse)
#include "TestViewBrowse.moc"
