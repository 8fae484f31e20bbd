// Adding a material with large textures to the project through the real dialog and the fake
// view (the request handler runs the copies before it answers), against floors of the same run:
// `cp` of the same bytes for a first add, and for a re-add the same request for a material
// without textures. A re-add is also timed in a fresh process, to show the hashes outlive it.
// Run under an X server (xvfb-run -a bench_copy).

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
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <quillon/Common.h>

namespace
{
// Each first add and each cp round moves two 100 MiB textures, 200 MiB in all, so 7 rounds already
// write 1400 MiB per series. Re-adds get more rounds, and restarts few, since each one starts a
// whole process.
constexpr int kFirstRounds = 7;
constexpr int kReAddRounds = 60;
constexpr int kRestarts = 5;
// 104857600 bytes per texture. The summary printed at the end of main spells out "2 textures of
// 100 MiB" as plain text, so change the two together.
constexpr qint64 kTextureSize = 100 * 1024 * 1024;
const QString kAddEvent = QStringLiteral("AddMaterialToProjectEvent");

// Both values are in milliseconds and stay 0 when there were no samples.
struct CFigures
{
    double dMedian = 0;
    double dP99 = 0;
};

// Takes the samples by value because it sorts them, so callers keep their own round order, which
// main needs to pair re-adds with bare adds.
CFigures Figures(std::vector<double> vecMs)
{
    std::sort(vecMs.begin(), vecMs.end());
    CFigures figures;
    if (vecMs.empty())
    {
        return figures;
    }
    // For an even count this is the upper of the two middle samples: 60 samples give index 30, 7
    // samples give index 3.
    figures.dMedian = vecMs[vecMs.size() / 2];
    // The index is truncated and capped at the last element. 60 samples give 59.4, so index 59,
    // and 7 give 6.93, so index 6; at these round counts the p99 is simply the slowest round.
    figures.dP99 = vecMs[std::min(vecMs.size() - 1, static_cast<std::size_t>(vecMs.size() * 0.99))];
    return figures;
}

// fnSetUp runs before the timer starts, so its cost never enters a sample. The first failing round
// discards the earlier samples and returns an empty vector.
std::vector<double> Times(int nRounds, const std::function<void()>& fnSetUp,
                          const std::function<bool()>& fnWork)
{
    std::vector<double> vecMs;
    for (int i = 0; i < nRounds; ++i)
    {
        fnSetUp();
        QElapsedTimer timer;
        timer.start();
        if (!fnWork())
        {
            std::fprintf(stderr, "a round failed\n");
            return {};
        }
        vecMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return vecMs;
}

void Line(const char* szWhat, const CFigures& measured, const char* szFloor, const CFigures& floor,
          const char* szTarget)
{
    // The ratio compares medians only; the p99 is shown for the measured side alone. The target is
    // printed as text next to the ratio and is not checked.
    std::printf("%-30s median %9.3f ms p99 %9.3f ms | %-26s median %9.3f ms | ratio %6.3f %s\n", szWhat,
                measured.dMedian, measured.dP99, szFloor, floor.dMedian, measured.dMedian / floor.dMedian,
                szTarget);
}

bool WriteRandomFile(const QString& strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly))
    {
        return false;
    }
    // 262144 values of 4 bytes make a 1 MiB block, so the loop runs 100 times and ends exactly on
    // kTextureSize. A different size that is not a multiple of 1 MiB would be rounded up.
    std::vector<quint32> block(1 << 18);
    for (qint64 nWritten = 0; nWritten < kTextureSize; nWritten += block.size() * sizeof(quint32))
    {
        // Refilled for every block, so the two textures differ in content and a copy made by
        // content cannot treat one as the other.
        QRandomGenerator::global()->fillRange(block.data(), block.size());
        file.write(reinterpret_cast<const char*>(block.data()), block.size() * sizeof(quint32));
    }
    return true;
}

QJsonObject AddRequest(const QJsonObject& material)
{
    // The material travels as a string of compact JSON inside the request, not as a nested object.
    return QJsonObject{{QStringLiteral("MaterialJson"),
                        QString::fromUtf8(QJsonDocument(material).toJson(QJsonDocument::Compact))},
                       {QStringLiteral("LibType"), QStringLiteral("project")}};
}

// The request's handling (which copies before it answers), then the answer taken outside the time.
bool TimedAdd(CDialogFixture& fixture, const QJsonObject& request, double* pMs)
{
    QElapsedTimer timer;
    timer.start();
    fixture.Request(QStringLiteral("AddMaterialToProject"), request);
    const double dMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (pMs != nullptr)
    {
        *pMs = dMs;
    }
    // Waiting here, for up to 60 seconds, also keeps this answer from being mistaken for that of
    // the next request. The time is stored even if no answer comes, so use it only when the result
    // is true.
    return fixture.WaitForEvent(kAddEvent, 60000).has_value();
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList listArgs = app.arguments();
    // Child mode: one re-add in a fresh process; prints its time.
    if (listArgs.size() == 3 && listArgs.at(1) == QLatin1String("--readd"))
    {
        QJsonObject material;
        if (!Common::QStringToQJsonObject(listArgs.at(2), material))
        {
            return 1;
        }
        // The copies' own part first, while the remembered hashes are not yet loaded.
        QElapsedTimer copyTimer;
        copyTimer.start();
        // Loading the cache is inside the timed part, because a fresh process has to pay for it
        // before its first copy.
        const std::shared_ptr<quillon::CHashCache> pHashCache = Common::LoadHashCache();
        const QString strFolder = Common::GetProjectTextureDir();
        for (const QString& strKey : {QStringLiteral("diffuse_texture"), QStringLiteral("normal_texture")})
        {
            const QString strSource =
                material.value(strKey).toObject().value(QStringLiteral("texture_file")).toString();
            if (Common::CopyFileByContent(strSource, strFolder, false, *pHashCache).isEmpty())
            {
                return 1;
            }
        }
        const double dCopyMs = static_cast<double>(copyTimer.nsecsElapsed()) / 1e6;
        // Opened only after the copy time is taken, so building the dialog does not count towards
        // it.
        CDialogFixture fixture;
        if (!fixture.Open())
        {
            return 1;
        }
        double dMs = 0;
        double dBareMs = 0;
        // The textured add runs first and the bare one second; both go through the same fixture,
        // so their difference leaves out the common cost of a request.
        if (!TimedAdd(fixture, AddRequest(material), &dMs) ||
            !TimedAdd(
                fixture,
                AddRequest(QJsonObject{{QStringLiteral("id"), "small"}, {QStringLiteral("name"), "Big"}}),
                &dBareMs))
        {
            return 1;
        }
        // The parent splits this line at single spaces and reads the values by position: textured
        // add, bare add, copies. Keep the order and the separators in step with the parsing in
        // main.
        std::printf("%.6f %.6f %.6f\n", dMs, dBareMs, dCopyMs);
        return 0;
    }

    // Created only in the parent. The child returns before this point and works in the parent's
    // directories, which it knows through the inherited environment.
    QTemporaryDir root;
    if (!root.isValid())
    {
        return 1;
    }
    const QString strTemp = root.path() + QStringLiteral("/tmp");
    QDir().mkpath(strTemp);
    // These variables must be set before the fixture opens and before the project texture
    // directory is asked for. Child processes inherit them, which lets a restart find the copies
    // and hashes left by this process.
    qputenv("TMPDIR", QFile::encodeName(strTemp));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.path() + QStringLiteral("/cache")));
    qputenv("MATERIALLIB_LOCAL_DIR", QFile::encodeName(root.path() + QStringLiteral("/local/")));

    QStringList listSources;
    QJsonObject material{{QStringLiteral("id"), QStringLiteral("big")}, {QStringLiteral("name"), "Big"}};
    for (const QString& strKey : {QStringLiteral("diffuse_texture"), QStringLiteral("normal_texture")})
    {
        const QString strPath = root.path() + QStringLiteral("/src/") + strKey + QStringLiteral(".png");
        QDir().mkpath(QFileInfo(strPath).absolutePath());
        if (!WriteRandomFile(strPath))
        {
            return 1;
        }
        listSources << strPath;
        // The child reads the source paths back through the same keys and the same texture_file
        // member.
        material.insert(strKey, QJsonObject{{QStringLiteral("texture_file"), strPath}});
    }
    const QJsonObject request = AddRequest(material);
    const QJsonObject bare =
        AddRequest(QJsonObject{{QStringLiteral("id"), "small"}, {QStringLiteral("name"), "Small"}});

    CDialogFixture fixture;
    if (!fixture.Open())
    {
        std::fprintf(stderr, "the dialog did not embed the fake view (run under an X server)\n");
        return 1;
    }
    const QString strCopies = Common::GetProjectTextureDir();
    const QString strCache = root.path() + QStringLiteral("/cache");
    // A first add: neither the copies nor the remembered hashes are there.
    const auto fnForget = [&]() {
        QDir(strCopies).removeRecursively();
        QDir(strCache).removeRecursively();
    };
    const QString strPlain = root.path() + QStringLiteral("/plain");
    const auto fnClearPlain = [&]() { QDir(strPlain).removeRecursively(); };
    // Warm the page cache like every later read.
    for (const QString& strSource : listSources)
    {
        QFile file(strSource);
        file.open(QIODevice::ReadOnly);
        // Reads in 1 MiB pieces and drops them, since only the side effect on the page cache
        // matters.
        while (!file.read(1 << 20).isEmpty())
        {
        }
    }

    // Removing the old target is set-up and untimed; creating the directory and starting the cp
    // process are part of the floor.
    const std::vector<double> vecCp = Times(kFirstRounds, fnClearPlain, [&]() {
        QDir().mkpath(strPlain);
        return QProcess::execute(QStringLiteral("cp"), listSources + QStringList{strPlain}) == 0;
    });
    std::vector<double> vecFirst;
    // Does not go through Times, because TimedAdd stops its own clock before it waits for the
    // answer.
    for (int i = 0; i < kFirstRounds; ++i)
    {
        fnForget();
        double dMs = 0;
        if (!TimedAdd(fixture, request, &dMs))
        {
            return 1;
        }
        vecFirst.push_back(dMs);
    }
    std::vector<double> vecReAdd;
    std::vector<double> vecBare;
    // fnForget is not called any more, so the copies and hashes of the last first add are still
    // there. Textured and bare adds alternate so that a drift in machine load affects both series
    // alike.
    for (int i = 0; i < kReAddRounds; ++i)
    {
        double dMs = 0;
        if (!TimedAdd(fixture, request, &dMs))
        {
            return 1;
        }
        vecReAdd.push_back(dMs);
        if (!TimedAdd(fixture, bare, &dMs))
        {
            return 1;
        }
        vecBare.push_back(dMs);
    }
    std::vector<double> vecReAddExtra;
    for (std::size_t i = 0; i < vecReAdd.size(); ++i)
    {
        // Subtracted round by round: 12.0 ms with textures and 11.4 ms without give 0.6 ms. Noise
        // can make a single difference negative. Both vectors have equal length, as a failed add
        // ends the program.
        vecReAddExtra.push_back(vecReAdd[i] - vecBare[i]);
    }
    std::vector<double> vecRestart;
    std::vector<double> vecRestartBare;
    std::vector<double> vecRestartExtra;
    std::vector<double> vecRestartCopies;
    const QString strMaterial = QString::fromUtf8(QJsonDocument(material).toJson(QJsonDocument::Compact));
    for (int i = 0; i < kRestarts; ++i)
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--readd"), strMaterial});
        // Covers a child that does not start, one that runs longer than two minutes, and one that
        // reports failure through its exit code.
        if (!child.waitForFinished(120000) || child.exitCode() != 0)
        {
            std::fprintf(stderr, "the re-add in a fresh process failed\n");
            return 1;
        }
        // For example "12.5 11.9 0.4" gives a re-add of 12.5 ms, a bare add of 11.9 ms, an extra
        // of 0.6 ms and copies of 0.4 ms.
        const QList<QByteArray> listTimes = child.readAllStandardOutput().trimmed().split(' ');
        vecRestart.push_back(listTimes.value(0).toDouble());
        vecRestartBare.push_back(listTimes.value(1).toDouble());
        vecRestartExtra.push_back(vecRestart.back() - vecRestartBare.back());
        vecRestartCopies.push_back(listTimes.value(2).toDouble());
    }

    std::printf(
        "material with 2 textures of 100 MiB; %d first adds, %d re-adds, %d re-adds after a restart\n",
        kFirstRounds, kReAddRounds, kRestarts);
    Line("first add", Figures(vecFirst), "cp of the same files", Figures(vecCp), "(target <= 1.3)");
    Line("re-add", Figures(vecReAdd), "add without textures", Figures(vecBare), "");
    Line("re-add after a restart", Figures(vecRestart), "add without textures", Figures(vecRestartBare), "");
    // The median of the paired differences, which need not equal the difference of the two medians
    // printed above.
    const CFigures extra = Figures(vecReAddExtra);
    const CFigures restartExtra = Figures(vecRestartExtra);
    const CFigures restartCopies = Figures(vecRestartCopies);
    std::printf("textures' share of a re-add (re-add minus add without textures): median %.3f ms p99 %.3f ms "
                "(target <= 1 ms)\n",
                extra.dMedian, extra.dP99);
    std::printf(
        "after a restart: re-add minus add without textures median %.3f ms; the two copies as the first "
        "calls of a fresh process (hashes loaded from the cache) median %.3f ms p99 %.3f ms "
        "(target <= 1 ms)\n",
        restartExtra.dMedian, restartCopies.dMedian, restartCopies.dP99);
    return 0;
}
