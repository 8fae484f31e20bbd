// Adding a material with large textures to the project through the real dialog and the fake view,
// against the floors of the same run: a plain copy of the bytes that are copied, one hash of them,
// and a stat of the texture files. Run under an X server (xvfb-run -a bench_copy).

#include "DialogFixture.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <quillon/Common.h>

namespace
{
constexpr int kRounds = 5;
constexpr qint64 kTextureSize = 64 * 1024 * 1024;
const QString kAddEvent = QStringLiteral("AddMaterialToProjectEvent");

volatile qint64 g_nSink = 0;

double BestMs(const std::function<void()>& fnSetUp, const std::function<bool()>& fnWork)
{
    double dBest = 1e300;
    for (int i = 0; i < kRounds; ++i)
    {
        fnSetUp();
        QElapsedTimer timer;
        timer.start();
        if (!fnWork())
        {
            std::fprintf(stderr, "a round failed\n");
            return -1;
        }
        dBest = std::min(dBest, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return dBest;
}

void Line(const char* szWhat, double dMs, const char* szBase, double dBaseMs, const char* szTarget)
{
    std::printf("%-34s %9.2f ms   %-34s %9.2f ms   ratio %6.3f  %s\n", szWhat, dMs, szBase, dBaseMs,
                dMs / dBaseMs, szTarget);
}

bool WriteRandomFile(const QString& strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly))
    {
        return false;
    }
    std::vector<quint32> block(1 << 18);
    for (qint64 nWritten = 0; nWritten < kTextureSize; nWritten += block.size() * sizeof(quint32))
    {
        QRandomGenerator::global()->fillRange(block.data(), block.size());
        file.write(reinterpret_cast<const char*>(block.data()), block.size() * sizeof(quint32));
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir root;
    if (!root.isValid())
    {
        return 1;
    }
    const QString strTemp = root.path() + QStringLiteral("/tmp");
    QDir().mkpath(strTemp);
    qputenv("TMPDIR", QFile::encodeName(strTemp));
    qputenv("MATERIALLIB_LOCAL_DIR", QFile::encodeName(root.path() + QStringLiteral("/local/")));

    // Three textures; copying takes the diffuse and the normal one, the third passes as it is.
    const QStringList listKeys{QStringLiteral("diffuse_texture"), QStringLiteral("normal_texture"),
                               QStringLiteral("specular_texture")};
    QStringList listSources;
    QJsonObject material{{QStringLiteral("id"), QStringLiteral("big")}, {QStringLiteral("name"), "Big"}};
    for (const QString& strKey : listKeys)
    {
        const QString strPath = root.path() + QStringLiteral("/src/") + strKey + QStringLiteral(".png");
        QDir().mkpath(QFileInfo(strPath).absolutePath());
        if (!WriteRandomFile(strPath))
        {
            return 1;
        }
        listSources << strPath;
        material.insert(strKey, QJsonObject{{QStringLiteral("texture_file"), strPath}});
    }
    const QStringList listCopied = listSources.mid(0, 2);
    QJsonObject request;
    request.insert(QStringLiteral("MaterialJson"),
                   QString::fromUtf8(QJsonDocument(material).toJson(QJsonDocument::Compact)));
    request.insert(QStringLiteral("LibType"), QStringLiteral("project"));
    QJsonObject bare = request;
    bare.insert(QStringLiteral("MaterialJson"), QStringLiteral("{\"id\":\"small\",\"name\":\"Small\"}"));

    CDialogFixture fixture;
    if (!fixture.Open())
    {
        std::fprintf(stderr, "the dialog did not embed the fake view (run under an X server)\n");
        return 1;
    }
    const auto fnAdd = [&fixture](const QJsonObject& parameter) {
        fixture.Request(QStringLiteral("AddMaterialToProject"), parameter);
        return fixture.WaitForEvent(kAddEvent, 60000).has_value();
    };
    const auto fnClearCopies = [&]() {
        for (const QString& strFile : QDir(strTemp).entryList({QStringLiteral("*.png")}, QDir::Files))
        {
            QFile::remove(strTemp + QLatin1Char('/') + strFile);
        }
    };
    const QString strPlainFolder = root.path() + QStringLiteral("/plain/");
    const auto fnClearPlain = [&]() { QDir(strPlainFolder).removeRecursively(); };
    const auto fnNothing = []() {};
    for (const QString& strSource : listSources)
    {
        g_nSink += Common::HashFile(strSource).size(); // warms the page cache like every later read
    }

    const double dPlainCopy = BestMs(fnClearPlain, [&]() {
        QDir().mkpath(strPlainFolder);
        bool bOk = true;
        for (const QString& strSource : listCopied)
        {
            bOk = QFile::copy(strSource, strPlainFolder + QFileInfo(strSource).fileName()) && bOk;
        }
        return bOk;
    });
    const double dHash = BestMs(fnNothing, [&]() {
        for (const QString& strSource : listCopied)
        {
            g_nSink += Common::HashFile(strSource).size();
        }
        return true;
    });
    const double dStat = BestMs(fnNothing, [&]() {
        for (const QString& strSource : listSources)
        {
            g_nSink += QFileInfo(strSource).size();
        }
        return true;
    });
    const double dBareAdd = BestMs(fnNothing, [&]() { return fnAdd(bare); });
    const double dFirstAdd = BestMs(fnClearCopies, [&]() { return fnAdd(request); });
    fnClearCopies();
    fnAdd(request);
    const double dSecondAdd = BestMs(fnNothing, [&]() { return fnAdd(request); });

    std::printf("material with 3 textures of 64 MiB (2 copied), best of %d rounds\n", kRounds);
    Line("first add", dFirstAdd, "plain copy of the 2 copied files", dPlainCopy, "(target <= 3)");
    Line("second add", dSecondAdd, "one hash of the 2 copied files", dHash, "(target <= 1.3)");
    Line("second add", dSecondAdd, "stat of the 3 files", dStat, "");
    Line("add without textures", dBareAdd, "one hash of the 2 copied files", dHash, "(request overhead)");
    return 0;
}
