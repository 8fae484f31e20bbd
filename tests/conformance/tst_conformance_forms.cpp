// The kit's reading of the protocol's message forms: a form check that passes a broken message
// makes every report that relies on it worthless.

#include "CRuleReport.h"
#include "MessageForms.h"

#include <QTemporaryDir>
#include <QTest>

using namespace ml::kit;

// Checks the kit's form checkers and its rule report against messages and verdicts with known
// outcomes. Messages go in as raw bytes, and a table row names a part of the error text it
// expects, or nothing for a sound message. Many faulty rows are a sound message with one thing
// spoiled, so that an error points at one rule. The report tests declare rules, give verdicts and
// look for whole lines in the text that comes out. Each row works on values of its own, so no
// state passes from one to the next.
class TestConformanceForms final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds a test's table by the _data suffix and runs the test once per row, so the two
    // names must change together.
    void requests_data();
    void requests();
    void dialogMessages_data();
    void dialogMessages();
    void dependentRules_data();
    void dependentRules();
    void reportKeepsFirstFailure();
};

void TestConformanceForms::requests_data()
{
    QTest::addColumn<QByteArray>("baDatum");
    QTest::addColumn<QString>("strEnvelopeError"); // substring; empty: sound
    // Filled only in rows whose envelope is sound: a fault inside the parameter text is reported
    // apart from one in the envelope.
    QTest::addColumn<QString>("strParameterError");
    // Three layers of JSON: ParameterStr is text holding an object, and its MaterialJson is text
    // holding another, hence the repeated escapes. The add rows below spoil copies of this
    // message.
    const QByteArray baAdd =
        R"({"MessageType":"AddMaterialToProject","ParameterStr":"{\"MaterialId\":\"m\",\"MaterialJson\":\"{\\\"id\\\":\\\"m\\\",\\\"name\\\":\\\"Oak\\\"}\",\"IsCloudMaterial\":false,\"LibType\":\"system\",\"LibId\":\"\"}"})";
    QTest::newRow("sound add") << baAdd << QString() << QString();
    QTest::newRow("config without parameter")
        << QByteArray(R"({"MessageType":"RequestConfigurationInfo"})") << QString() << QString();
    QTest::newRow("not an object") << QByteArray("[1]") << "not a JSON object" << QString();
    QTest::newRow("type not a string")
        << QByteArray(R"({"MessageType":1,"ParameterStr":""})") << "\"MessageType\"" << QString();
    // Type names are matched with case: "applymaterial" is unknown although ApplyMaterial is a
    // request type.
    QTest::newRow("type in other case") << QByteArray(R"({"MessageType":"applymaterial","ParameterStr":""})")
                                        << "unknown request type" << QString();
    // The parameter has to be text that holds JSON; the same object put in directly is already an
    // envelope fault.
    QTest::newRow("parameter as nested object")
        << QByteArray(R"({"MessageType":"CheckMaterialName","ParameterStr":{"MaterialName":"a"}})")
        << "\"ParameterStr\"" << QString();
    // The new quotes are escaped for the text inside ParameterStr, so the message still parses and
    // only the flag's type is wrong. replace() changes the array it is called on, hence the copy.
    QTest::newRow("add: cloud flag as text")
        << QByteArray(baAdd).replace("false", "\\\"false\\\"") << QString() << "\"IsCloudMaterial\"";
    QTest::newRow("add: unknown library type")
        << QByteArray(baAdd).replace("system", "cloud") << QString() << "\"LibType\"";
    // Cuts the id out of the innermost object only: MaterialJson becomes {"name":"Oak"} while
    // MaterialId stays "m", so the outer id must not make up for the missing one.
    QTest::newRow("add: material without id")
        << QByteArray(baAdd).replace("\\\\\\\"id\\\\\\\":\\\\\\\"m\\\\\\\",", "") << QString()
        << "\"MaterialJson\": no non-empty";
    // A delete request carries the bare id as its parameter, not an object around it.
    QTest::newRow("delete: id as an object")
        << QByteArray(R"({"MessageType":"DeleteProjectMaterial","ParameterStr":"{\"id\":\"m\"}"})")
        << QString() << "plain text";
    QTest::newRow("delete: empty id")
        << QByteArray(R"({"MessageType":"DeleteFavoriteMaterial","ParameterStr":""})") << QString()
        << "empty parameter";
    QTest::newRow("copy: not a material")
        << QByteArray(R"({"MessageType":"CopyProjectMaterial","ParameterStr":"{\"name\":\"x\"}"})")
        << QString() << "\"id\"";
    QTest::newRow("apply: no id")
        << QByteArray(R"({"MessageType":"ApplyMaterial","ParameterStr":"{\"OperateType\":\"apply\"}"})")
        << QString() << "\"MaterialId\"";
    QTest::newRow("name check: name a number")
        << QByteArray(
               R"({"MessageType":"CheckMaterialName","ParameterStr":"{\"MaterialName\":3,\"MaterialId\":\"m\"}"})")
        << QString() << "\"MaterialName\"";
}

void TestConformanceForms::requests()
{
    QFETCH(QByteArray, baDatum);
    QFETCH(QString, strEnvelopeError);
    QFETCH(QString, strParameterError);
    const CRequestCheck check = CheckRequest(baDatum);
    if (strEnvelopeError.isEmpty())
    {
        // Sound rows need this branch of their own: contains() is true for an empty substring, so
        // the other branch would let any error pass.
        QVERIFY2(check.strEnvelopeError.isEmpty(), qPrintable(check.strEnvelopeError));
    }
    else
    {
        QVERIFY2(check.strEnvelopeError.contains(strEnvelopeError), qPrintable(check.strEnvelopeError));
    }
    if (strParameterError.isEmpty())
    {
        // For rows with a broken envelope this also demands that no parameter error comes with it.
        QVERIFY2(check.strParameterError.isEmpty(), qPrintable(check.strParameterError));
    }
    else
    {
        QVERIFY2(check.strParameterError.contains(strParameterError), qPrintable(check.strParameterError));
    }
}

void TestConformanceForms::dialogMessages_data()
{
    QTest::addColumn<QByteArray>("baDatum");
    QTest::addColumn<QString>("strError");
    auto event = [](const char* pEvent, const QJsonObject& payload) {
        return DialogMessage(QStringLiteral("SendCustomizedEvent"), QLatin1String(pEvent), Compact(payload));
    };
    // The row below expects no error from this: ApplyBtnStatus is a real boolean, CacheDir ends
    // with a separator, ProJsonString is JSON text with an instances array, and the empty strings
    // are allowed.
    const QJsonObject config{{"UserToken", ""},        {"EngineType", ""},
                             {"LibIdList", ""},        {"SysJsonString", ""},
                             {"TexturePath", ""},      {"ProJsonString", R"({"instances":[]})"},
                             {"ApplyBtnStatus", true}, {"CacheDir", "/c/"}};
    QTest::newRow("sound configuration") << event("ConfigMaterialLibViewEvent", config) << QString();
    QJsonObject broken = config;
    broken.insert("ApplyBtnStatus", "true");
    QTest::newRow("apply status as text")
        << event("ConfigMaterialLibViewEvent", broken) << "\"ApplyBtnStatus\"";
    // Back to the sound configuration first, or the text flag of the row above would still be in
    // and the message would have two faults.
    broken = config;
    broken.insert("CacheDir", "/c");
    QTest::newRow("cache folder without separator")
        << event("ConfigMaterialLibViewEvent", broken) << "\"CacheDir\"";
    broken = config;
    broken.insert("ProJsonString", R"({"instances":[{"name":"no id"}]})");
    QTest::newRow("project material without id")
        << event("ConfigMaterialLibViewEvent", broken) << "\"ProJsonString\"";
    // DeleteFlag must not be a boolean, the reverse of ApplyBtnStatus above, which must be one.
    QTest::newRow("delete flag as boolean") << DialogMessage("SendCustomizedEvent", "DeleteConfirmEvent",
                                                             R"({"MaterialId":"m","DeleteFlag":true})")
                                            << "\"DeleteFlag\"";
    QTest::newRow("material as nested object")
        << DialogMessage("SendCustomizedEvent", "AddMaterialToProjectEvent",
                         R"({"MaterialJson":{"id":"m","name":"a"}})")
        << "\"MaterialJson\"";
    QTest::newRow("payload as nested object")
        << QByteArray(
               R"({"MessageType":"SendCustomizedEvent","Parameter1":"DeleteConfirmEvent","Parameter2":{"a":1}})")
        << "\"Parameter2\"";
    // A parameter without content has to be absent; present but empty is a fault.
    QTest::newRow("empty parameter present")
        << QByteArray(R"({"MessageType":"SendCustomizedEvent","Parameter1":""})") << "\"Parameter1\"";
    QTest::newRow("sound DeleteWindow") << DialogMessage("DeleteWindow") << QString();
    QTest::newRow("DeleteWindow with members")
        << QByteArray(R"({"MessageType":"DeleteWindow","Parameter1":"x"})") << "besides";
}

void TestConformanceForms::dialogMessages()
{
    QFETCH(QByteArray, baDatum);
    QFETCH(QString, strError);
    const CDialogMessageCheck check = CheckDialogMessage(baDatum);
    if (strError.isEmpty())
    {
        QVERIFY2(check.strError.isEmpty(), qPrintable(check.strError));
    }
    else
    {
        QVERIFY2(check.strError.contains(strError), qPrintable(check.strError));
    }
}

void TestConformanceForms::dependentRules_data()
{
    // Rules: a; b needs a; c needs b; d on its own. Steps: "fail:x", "pass:x", "skip:x".
    QTest::addColumn<QStringList>("listSteps");
    // Rules without a line here are not checked by line, such as d in the row with "pass:b".
    QTest::addColumn<QStringList>("listLines");
    // b fails as well, but after a did, so it stays a skip. c needs only b, yet its reason names
    // a, the failure at the root. Two FAIL lines are left, a and d, so Failures() must be 2.
    QTest::newRow("a failure skips what needs it, directly and through a skipped rule")
        << QStringList{"fail:a", "fail:b", "fail:d"}
        << QStringList{"FAIL a: first (broke)", "SKIP b: second (because a failed)",
                       "SKIP c: third (because a failed)", "FAIL d: fourth (broke)"};
    // b keeps the verdict it had before a failed, and c names b, the failed rule it needs
    // directly, not a.
    QTest::newRow("a failure before the dependency's stands")
        << QStringList{"fail:b", "fail:a"}
        << QStringList{"FAIL a: first (broke)", "FAIL b: second (broke)", "SKIP c: third (because b failed)",
                       "SKIP d: fourth (not reached)"};
    // c needs b, which passed, so a's later failure does not reach c through it.
    QTest::newRow("a pass before the dependency failed stands")
        << QStringList{"pass:b", "fail:a"}
        << QStringList{"FAIL a: first (broke)", "PASS b: second", "SKIP c: third (not reached)"};
    // b's own reason is not overwritten, but the failure of a still passes through b to c, whose
    // later "fail:c" leaves it skipped.
    QTest::newRow("a skip for its own reason stays")
        << QStringList{"skip:b", "fail:a", "fail:c"}
        << QStringList{"SKIP b: second (own reason)", "SKIP c: third (because a failed)"};
    QTest::newRow("nothing failed") << QStringList{"pass:a"}
                                    << QStringList{"PASS a: first", "SKIP b: second (not reached)"};
}

void TestConformanceForms::dependentRules()
{
    QFETCH(QStringList, listSteps);
    QFETCH(QStringList, listLines);
    CRuleReport report;
    report.Declare("a", "first");
    report.Declare("b", "second", {"a"});
    report.Declare("c", "third", {"b"});
    report.Declare("d", "fourth");
    for (const QString& strStep : listSteps)
    {
        // Takes all that follows the first colon: "fail:a" gives "a".
        const QString strRule = strStep.section(QLatin1Char(':'), 1);
        if (strStep.startsWith(QLatin1String("fail:")))
        {
            report.Fail(strRule, "broke");
        }
        else if (strStep.startsWith(QLatin1String("pass:")))
        {
            report.Pass(strRule);
        }
        else
        {
            report.Skip(strRule, "own reason");
        }
    }
    // Comes after the last step and before the text and the count are read.
    report.Conclude();
    // The count at the end looks for "FAIL " with case, so "(because a failed)" in a skipped line
    // does not add to it.
    const QString strText = report.Text();
    for (const QString& strLine : listLines)
    {
        // The added newline makes the match run to the end of the line, so extra text after the
        // reason is caught. The order of the lines is not checked.
        QVERIFY2(strText.contains(strLine + QLatin1Char('\n')), qPrintable(strText));
    }
    // A skipped rule is never counted as a failure.
    QCOMPARE(report.Failures(), int(strText.count(QLatin1String("FAIL "))));
}

void TestConformanceForms::reportKeepsFirstFailure()
{
    CRuleReport report;
    report.Declare("a", "first");
    report.Declare("b", "second");
    report.Declare("c", "third");
    report.Fail("a", "broke");
    // Neither this pass nor the second failure may replace the first verdict and its reason
    // "broke".
    report.Pass("a", "later fine");
    report.Fail("a", "second fault");
    report.Pass("b");
    const QString strText = report.Text();
    QVERIFY2(strText.contains("FAIL a: first (broke)\n"), qPrintable(strText));
    QVERIFY2(strText.contains("PASS b: second\n"), qPrintable(strText));
    // Conclude() is not called here, and a rule without a verdict must still show as not reached.
    QVERIFY2(strText.contains("SKIP c: third (not reached)\n"), qPrintable(strText));
    // The summary counts rules, not calls: a got three verdicts and counts as one failure. It must
    // also be the last line.
    QVERIFY2(strText.endsWith("summary: 1 passed, 1 failed, 1 skipped\n"), qPrintable(strText));
}

QTEST_APPLESS_MAIN(TestConformanceForms)
#include "tst_conformance_forms.moc"
