// The generated sample libraries: what the dialog, the view and the cloud handler read.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// A file that cannot be opened gives the same empty array as an empty file. Callers that need the
// file must therefore test the content, or the parse error that empty input causes.
QByteArray ReadAll(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Strict: a JSON error anywhere, or anything but an object, gives an empty object.
QJsonObject ReadObject(const QString& strPath, QString* pstrError = nullptr)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(ReadAll(strPath), &error);
    // Overwritten on every call, so one variable can serve a whole loop. Valid JSON that is not an
    // object leaves the error empty and shows only as missing fields in the result.
    if (pstrError != nullptr)
        *pstrError = error.error == QJsonParseError::NoError ? QString() : error.errorString();
    return doc.object();
}

bool IsUnit(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() >= 0.0 && value.toDouble() <= 1.0;
}

// A texture_file must stay inside its texture folder.
bool IsPlainFileName(const QString& strFile)
{
    // Only the exact names . and .. are refused; dots within a name, as in a..b, are fine. Cloud
    // material ids go through this too, because they become file names.
    return !strFile.isEmpty() && !strFile.contains(QLatin1Char('/')) &&
           !strFile.contains(QLatin1Char('\\')) && strFile != QLatin1String("..") &&
           strFile != QLatin1String(".");
}

// Relative path -> bytes of every file below strRoot.
QMap<QString, QByteArray> Snapshot(const QString& strRoot)
{
    // Keys are relative to the root, so snapshots of two different folders can be compared with
    // ==, which covers both the set of files and their bytes. Empty folders leave no trace in it.
    QMap<QString, QByteArray> mapFiles;
    QDirIterator it(strRoot, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString strPath = it.next();
        mapFiles.insert(QDir(strRoot).relativeFilePath(strPath), ReadAll(strPath));
    }
    return mapFiles;
}

// Returns the generator's exit code, or -1 if it could not start, crashed or ran longer than 60
// seconds. No test expects -1, so each of these shows up as a failure. pErrors is filled only
// after a normal exit.
int RunGenerator(const QStringList& lstArguments, QByteArray* pErrors = nullptr)
{
    QProcess process;
    // The arguments go over as a list, so an empty string still arrives as an argument of its own.
    process.start(qEnvironmentVariable("ML_SAMPLE_GENERATOR"), lstArguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
    {
        // Stops a process that ran out of time and gives it up to 5 seconds to end, before the
        // QProcess is destroyed at return.
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (pErrors != nullptr)
        *pErrors = process.readAllStandardError();
    return process.exitCode();
}
} // namespace

// Checks generated material libraries on disk and the generator program that writes them.
// initTestCase runs first, takes the paths from the environment and parses the system library
// once; the later tests share that result, and none of them runs if it fails. The library tests
// judge structure, field values, images and text encoding, with VerifyMaterial applied to system
// and cloud materials alike. The remaining tests run the generator in temporary folders, compare
// its output byte for byte with the build's files, or check how it fails.
class TestSampleData final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void systemLibrary();
    void systemMaterial_data();
    void systemMaterial();
    void systemLibraryText();
    void cloudLibrary();
    void generatorIsDeterministic();
    void copyInOtherFolder();
    void generatorFailure_data();
    void generatorFailure();

private:
    // Checks the fields every sample material has, and its texture entries against strTextures.
    void VerifyMaterial(const QJsonObject& objMaterial, const QString& strTextures);

    // Folder with the build's sample files. Every use adds its own leading slash.
    QString m_strBin;
    // Ends in a slash, so a texture file name can be appended directly.
    QString m_strTextures;
    // The parsed system library, set once in initTestCase and only read afterwards.
    // systemMaterial_data builds its rows from it.
    QJsonObject m_objSystem;
};

void TestSampleData::initTestCase()
{
    m_strBin = qEnvironmentVariable("MATERIALLIB_TEST_BIN");
    QVERIFY(!m_strBin.isEmpty());
    // Stops here if the generator is missing, so that later tests do not fail with a bare -1 from
    // RunGenerator.
    QVERIFY(QFileInfo(qEnvironmentVariable("ML_SAMPLE_GENERATOR")).isExecutable());
    m_strTextures = m_strBin + QStringLiteral("/MaterialLocal/textures/");
    QString strError;
    m_objSystem = ReadObject(m_strBin + QStringLiteral("/MaterialLocal/SystemMaterials.mlib"), &strError);
    // A missing file also ends up here, since empty input is a parse error.
    QVERIFY2(strError.isEmpty(), qPrintable(strError));
}

void TestSampleData::systemLibrary()
{
    QCOMPARE(m_objSystem.value(QStringLiteral("name")).toString(), QStringLiteral("System Library"));
    QCOMPARE(m_objSystem.value(QStringLiteral("id")).toString(), QStringLiteral("System Library"));
    const QJsonArray arrInstances = m_objSystem.value(QStringLiteral("instances")).toArray();
    // Both bounds are included: 35 and 50 materials pass, 34 and 51 fail.
    QVERIFY2(arrInstances.size() >= 35 && arrInstances.size() <= 50,
             qPrintable(QString::number(arrInstances.size())));

    QSet<QString> setIds;
    QSet<QString> setNames;
    // Shared by both texture kinds, so a file used as colour image and as normal map is caught as
    // well, even within one material.
    QSet<QString> setTextures;
    for (const QJsonValue& value : arrInstances)
    {
        const QJsonObject objMaterial = value.toObject();
        const QString strId = objMaterial.value(QStringLiteral("id")).toString();
        // A missing id reads as an empty string, so a second material without one counts as a
        // duplicate. A single one is left for VerifyMaterial to reject.
        QVERIFY2(!setIds.contains(strId), qPrintable(strId));
        setIds.insert(strId);
        const QString strName = objMaterial.value(QStringLiteral("name")).toString();
        QVERIFY2(!setNames.contains(strName), qPrintable(strName));
        setNames.insert(strName);
        // One image per material: a shared file would show one material's look on another.
        for (const char* pszKey : {"diffuse_texture", "normal_texture"})
        {
            const QString strFile = objMaterial.value(QLatin1String(pszKey))
                                        .toObject()
                                        .value(QStringLiteral("texture_file"))
                                        .toString();
            // Textures are optional. Without this skip, the second missing texture would be taken
            // for a reused file with an empty name.
            if (strFile.isEmpty())
                continue;
            QVERIFY2(!setTextures.contains(strFile), qPrintable(strFile));
            setTextures.insert(strFile);
        }
    }
}

// Makes one row per material, so a broken one is reported under its own id and the others are
// still checked. This works because initTestCase has filled m_objSystem before data functions run.
void TestSampleData::systemMaterial_data()
{
    QTest::addColumn<QJsonObject>("objMaterial");
    int nIndex = 0;
    for (const QJsonValue& value : m_objSystem.value(QStringLiteral("instances")).toArray())
    {
        const QString strId = value.toObject().value(QStringLiteral("id")).toString();
        // A material without an id is named by its position, counted from 0: the third one becomes
        // #2. An entry that is not an object becomes an empty one, which VerifyMaterial rejects.
        QTest::newRow(qPrintable(strId.isEmpty() ? QStringLiteral("#%1").arg(nIndex) : strId))
            << value.toObject();
        ++nIndex;
    }
}

void TestSampleData::systemMaterial()
{
    QFETCH(QJsonObject, objMaterial);
    VerifyMaterial(objMaterial, m_strTextures);
}

// The QVERIFY macros return only from this function. A caller with more to do must ask
// QTest::currentTestFailed() afterwards, as cloudLibrary does.
void TestSampleData::VerifyMaterial(const QJsonObject& objMaterial, const QString& strTextures)
{
    QVERIFY(objMaterial.value(QStringLiteral("id")).isString());
    QVERIFY(!objMaterial.value(QStringLiteral("id")).toString().isEmpty());
    QVERIFY(objMaterial.value(QStringLiteral("name")).isString());
    QVERIFY(!objMaterial.value(QStringLiteral("name")).toString().trimmed().isEmpty());
    static const QStringList s_lstCategories = {"Wood",    "Metal",   "Stone", "Masonry", "Fabric",
                                                "Leather", "Plastic", "Glass", "Paint"};
    QVERIFY2(s_lstCategories.contains(objMaterial.value(QStringLiteral("category")).toString()),
             qPrintable(objMaterial.value(QStringLiteral("category")).toString()));
    const QJsonArray arrColour = objMaterial.value(QStringLiteral("base_color")).toArray();
    // Must come before the loop: a missing or empty colour array would give the loop nothing to
    // reject.
    QCOMPARE(arrColour.size(), 3);
    for (const QJsonValue& value : arrColour)
        QVERIFY(IsUnit(value));
    QVERIFY(IsUnit(objMaterial.value(QStringLiteral("roughness"))));
    QVERIFY(IsUnit(objMaterial.value(QStringLiteral("metallic"))));

    const QJsonValue valDiffuse = objMaterial.value(QStringLiteral("diffuse_texture"));
    const QJsonValue valNormal = objMaterial.value(QStringLiteral("normal_texture"));
    // A normal map without its colour image is a half-written material.
    QVERIFY(valNormal.isUndefined() || valDiffuse.isObject());
    for (const QJsonValue& valTexture : {valDiffuse, valNormal})
    {
        // Only an absent key counts as no texture. An explicit null is not undefined and fails the
        // object test that follows.
        if (valTexture.isUndefined())
            continue;
        QVERIFY(valTexture.isObject());
        const QString strFile = valTexture.toObject().value(QStringLiteral("texture_file")).toString();
        // Checked before the name is joined to the folder, so the image below is not looked up
        // elsewhere.
        QVERIFY2(IsPlainFileName(strFile), qPrintable(strFile));
        const QImage img(strTextures + strFile);
        // A null image means that the file is missing or that Qt cannot decode it.
        QVERIFY2(!img.isNull(), qPrintable(strTextures + strFile));
        QCOMPARE(img.size(), QSize(128, 128));
    }
    if (valDiffuse.isObject())
    {
        // Only the diffuse texture must carry a scale, and it must be a number above 0.
        const QJsonValue valScale = valDiffuse.toObject().value(QStringLiteral("scale"));
        QVERIFY(valScale.isDouble() && valScale.toDouble() > 0.0);
    }
    if (valNormal.isObject())
    {
        // Normals face out of the surface: blue stays high, where a colour image would not.
        const QImage img =
            QImage(strTextures + valNormal.toObject().value(QStringLiteral("texture_file")).toString())
                .convertToFormat(QImage::Format_RGB32);
        qint64 nBlue = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                nBlue += qBlue(img.pixel(x, y));
        // Mean blue over the image, in whole numbers. With 128 x 128 = 16384 pixels the sum must
        // reach 201 * 16384 = 3293184, as 200.9 is cut to 200 and fails. The size check above
        // rules out a division by zero.
        QVERIFY(nBlue / (img.width() * img.height()) > 200);
    }
}

void TestSampleData::systemLibraryText()
{
    // Reads the raw bytes again, because the parsed object no longer shows how the text was
    // encoded.
    const QByteArray baText = ReadAll(m_strBin + QStringLiteral("/MaterialLocal/SystemMaterials.mlib"));
    QVERIFY(!baText.isEmpty());
    // The dialog reads the file as local 8-bit text and cuts it at a zero byte; a byte order
    // mark would end up in front of the text.
    QVERIFY(!baText.startsWith("\xEF\xBB\xBF"));
    QVERIFY(!baText.contains('\0'));
    // Valid UTF-8 comes back byte for byte; a bad sequence would come back as U+FFFD.
    const QString strText = QString::fromUtf8(baText);
    QVERIFY(strText.toUtf8() == baText);
    // Local 8-bit decoding has to give the same text as UTF-8. For anything beyond ASCII, that
    // depends on the local encoding of the machine running the test.
    QCOMPARE(QString::fromLocal8Bit(baText), strText);

    QSet<QString> setNames;
    for (const QJsonValue& value : m_objSystem.value(QStringLiteral("instances")).toArray())
        setNames.insert(value.toObject().value(QStringLiteral("name")).toString());
    // The names are compared after JSON parsing, so Chinese characters match whether the file
    // holds them directly or as escapes.
    for (const QString& strName :
         {QStringLiteral("橡木"), QStringLiteral("胡桃木"), QStringLiteral("大理石"),
          QStringLiteral("拉丝不锈钢"), QStringLiteral("红砖"), QStringLiteral("Cherry Wood")})
        QVERIFY2(setNames.contains(strName), qPrintable(strName));
}

// Follows the listing in library.json to each material file and preview image. The two sources
// must agree on id and name, and the material must meet the same rules as a system material.
void TestSampleData::cloudLibrary()
{
    const QString strLibrary = m_strBin + QStringLiteral("/cloud-sample/libraries/cloud-demo/");
    QString strError;
    const QJsonObject objLibrary = ReadObject(strLibrary + QStringLiteral("library.json"), &strError);
    QVERIFY2(strError.isEmpty(), qPrintable(strError));
    QCOMPARE(objLibrary.value(QStringLiteral("id")).toString(), QStringLiteral("cloud-demo"));
    QVERIFY(!objLibrary.value(QStringLiteral("name")).toString().isEmpty());
    const QJsonArray arrListing = objLibrary.value(QStringLiteral("materials")).toArray();
    QVERIFY(arrListing.size() >= 8);
    QSet<QString> setIds;
    for (const QJsonValue& value : arrListing)
    {
        const QJsonObject objEntry = value.toObject();
        const QString strId = objEntry.value(QStringLiteral("id")).toString();
        // The id is used below to build the path materials/<id>.json, so it must be a plain file
        // name as well as unique.
        QVERIFY2(IsPlainFileName(strId) && !setIds.contains(strId), qPrintable(strId));
        setIds.insert(strId);
        const QString strPreview = objEntry.value(QStringLiteral("preview")).toString();
        QVERIFY2(IsPlainFileName(strPreview), qPrintable(strPreview));
        QVERIFY2(!QImage(strLibrary + QStringLiteral("textures/") + strPreview).isNull(),
                 qPrintable(strPreview));

        const QJsonObject objMaterial = ReadObject(
            strLibrary + QStringLiteral("materials/") + strId + QStringLiteral(".json"), &strError);
        QVERIFY2(strError.isEmpty(), qPrintable(strId + QStringLiteral(": ") + strError));
        QCOMPARE(objMaterial.value(QStringLiteral("id")).toString(), strId);
        QCOMPARE(objMaterial.value(QStringLiteral("name")).toString(),
                 objEntry.value(QStringLiteral("name")).toString());
        VerifyMaterial(objMaterial, strLibrary + QStringLiteral("textures/"));
        // VerifyMaterial can only leave itself, so its failure has to be picked up here. Stopping
        // at once also adds the id of the broken material to the output.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(strId));
    }
}

void TestSampleData::generatorIsDeterministic()
{
    QTemporaryDir dirFirst;
    QTemporaryDir dirSecond;
    QVERIFY(dirFirst.isValid() && dirSecond.isValid());
    // A folder that does not exist yet, several levels down.
    const QString strFirst = dirFirst.path() + QStringLiteral("/a/b");
    // The generator has to create both missing levels, a and b, itself.
    QCOMPARE(RunGenerator({strFirst}), 0);
    QCOMPARE(RunGenerator({dirSecond.path()}), 0);
    const QMap<QString, QByteArray> mapFirst = Snapshot(strFirst);
    // Guards the comparisons that follow: two empty snapshots would be equal and prove nothing.
    QVERIFY(mapFirst.contains(QStringLiteral("MaterialLocal/SystemMaterials.mlib")));
    QVERIFY(mapFirst == Snapshot(dirSecond.path()));

    // The build's copy comes from the current generator, not an older one.
    for (auto it = mapFirst.cbegin(); it != mapFirst.cend(); ++it)
        QVERIFY2(ReadAll(m_strBin + QLatin1Char('/') + it.key()) == it.value(), qPrintable(it.key()));

    // A second run over existing output replaces it with the same bytes.
    QCOMPARE(RunGenerator({strFirst}), 0);
    // Compares whole snapshots, so a file that the second run added or dropped is noticed too, not
    // just changed bytes.
    QVERIFY(Snapshot(strFirst) == mapFirst);
}

// Every file in the copy must equal the build's file at the same relative path. The comparison
// runs from the copy's side only, so apart from the system library, a file absent from the copy is
// not reported.
void TestSampleData::copyInOtherFolder()
{
    const QString strCopy = qEnvironmentVariable("ML_SAMPLE_COPY");
    QVERIFY(QFileInfo::exists(strCopy + QStringLiteral("/MaterialLocal/SystemMaterials.mlib")));
    const QMap<QString, QByteArray> mapCopy = Snapshot(strCopy);
    QVERIFY(!mapCopy.isEmpty());
    for (auto it = mapCopy.cbegin(); it != mapCopy.cend(); ++it)
        QVERIFY2(ReadAll(m_strBin + QLatin1Char('/') + it.key()) == it.value(), qPrintable(it.key()));
}

// Expected exit codes: 2 for a wrong number of arguments or an empty folder name, 1 for a folder
// that cannot be used because a file is in the way.
void TestSampleData::generatorFailure_data()
{
    QTest::addColumn<QStringList>("lstArguments");
    QTest::addColumn<int>("nExitCode");
    QTest::newRow("no folder") << QStringList() << 2;
    QTest::newRow("two folders") << QStringList{QStringLiteral("x"), QStringLiteral("y")} << 2;
    QTest::newRow("empty folder name") << QStringList{QString()} << 2;
    // %file% stands in for a path that is not known yet: the temporary folder is made only when
    // the row runs.
    QTest::newRow("folder is a file") << QStringList{QStringLiteral("%file%")} << 1;
    QTest::newRow("folder below a file") << QStringList{QStringLiteral("%file%/out")} << 1;
}

void TestSampleData::generatorFailure()
{
    QFETCH(QStringList, lstArguments);
    QFETCH(int, nExitCode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString strFile = dir.filePath(QStringLiteral("plain-file"));
    QFile file(strFile);
    // Opening for writing creates the file, and closing it at once leaves it with 0 bytes.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Changes the fetched copy of the arguments, not the table. For example, %file%/out becomes
    // the path of plain-file followed by /out.
    for (QString& strArgument : lstArguments)
        strArgument.replace(QStringLiteral("%file%"), strFile);
    QByteArray baErrors;
    // A failure must fail the build step, never pass as success.
    QCOMPARE(RunGenerator(lstArguments, &baErrors), nExitCode);
    // The exit code alone is not enough; the generator must also say something on its error
    // output.
    QVERIFY(!baErrors.trimmed().isEmpty());
    // The file was empty before the run, so any other size means the generator wrote into it.
    QCOMPARE(QFileInfo(strFile).size(), 0);
}

// A QCoreApplication is enough here: QProcess and QImage need no window system.
QTEST_GUILESS_MAIN(TestSampleData)
#include "TestSampleData.moc"
