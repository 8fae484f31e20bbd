// Hashing and copying of texture images against the baselines of the same run:
// Qt's own hash of the same bytes, a plain read, and QFile::copy.
#include "quillon/Common.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace
{
constexpr int kRounds = 5;
// 64 * 1024 * 1024 is 67,108,864 bytes, which the fill loop in main writes as 64 blocks of 1 MiB.
// The heading main prints says "64 MiB" as fixed text, so it has to change together with this
// value.
constexpr qint64 kFileSize = 64 * 1024 * 1024;

// Best of several rounds: the figure the machine allows, not its noise.
double BestMs(const std::function<void()>& fnSetUp, const std::function<void()>& fnWork)
{
    // Starts above any real time, so the first round always replaces it.
    double dBest = 1e300;
    for (int i = 0; i < kRounds; ++i)
    {
        // Set-up runs before the clock starts, so touching or deleting files is not charged to the
        // work.
        fnSetUp();
        QElapsedTimer timer;
        timer.start();
        fnWork();
        dBest = std::min(dBest, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return dBest;
}

// The ratio divides the measured time by its baseline: 5 ms against 20 ms prints 0.2500, and a
// value above 1 means slower than the baseline.
void Line(const char* szWhat, double dMs, const char* szBase, double dBaseMs)
{
    std::printf("%-44s %9.2f ms   %-30s %9.2f ms   ratio %7.4f\n", szWhat, dMs, szBase, dBaseMs,
                dMs / dBaseMs);
}

// Results are added here because writes to a volatile must happen, which keeps the compiler from
// dropping the timed work as unused.
volatile qint64 g_nSink = 0;
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
    {
        return 1;
    }
    // The remembered hashes of this run only.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path() + QStringLiteral("/cache")));
    const QString strSource = dir.path() + QStringLiteral("/source.png");
    {
        // The inner scope closes the file, and so flushes what QFile still buffers, before
        // anything hashes or copies it.
        QFile file(strSource);
        if (!file.open(QIODevice::WriteOnly))
        {
            return 1;
        }
        // 2^18 values of 4 bytes make one block of 1 MiB.
        std::vector<quint32> block(1 << 18);
        for (qint64 nWritten = 0; nWritten < kFileSize; nWritten += block.size() * sizeof(quint32))
        {
            QRandomGenerator::global()->fillRange(block.data(), block.size());
            file.write(reinterpret_cast<const char*>(block.data()), block.size() * sizeof(quint32));
        }
    }
    const std::shared_ptr<quillon::CHashCache> pHashCache = Common::LoadHashCache();
    const QString strHash = Common::HashFile(strSource, *pHashCache); // also warms the page cache
    std::printf("64 MiB file, best of %d rounds\n", kRounds);

    const auto fnNothing = []() {};
    const double dRead = BestMs(fnNothing, [&]() {
        QFile file(strSource);
        file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        std::vector<char> buffer(1 << 20);
        qint64 n = 0;
        // Ends on 0 at the end of the file and on -1 after an error.
        while ((n = file.read(buffer.data(), buffer.size())) > 0)
        {
            g_nSink += buffer[0];
        }
    });
    // A new modification time is a new version of the file: hashed again, not remembered.
    int nTouch = 0;
    // ReadWrite opens the file without truncating it, so the bytes stay the same and strHash still
    // fits them. The offset grows by a second each round, from 1 s back to 5 s back.
    const auto fnTouch = [&]() {
        QFile file(strSource);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-(++nTouch)),
                         QFileDevice::FileModificationTime);
    };
    const double dHash =
        BestMs(fnTouch, [&]() { g_nSink += Common::HashFile(strSource, *pHashCache).size(); });
    // No set-up here: the file stays as the last touched round left it, already hashed with that
    // modification time.
    const double dRemembered =
        BestMs(fnNothing, [&]() { g_nSink += Common::HashFile(strSource, *pHashCache).size(); });
    // QFileInfo remembers what it has read, so each round builds a new one to reach the file
    // system again.
    const double dStat = BestMs(fnNothing, [&]() { g_nSink += QFileInfo(strSource).size(); });
    Line("HashFile, changed file (XXH3-128)", dHash, "plain read, 1 MiB chunks", dRead);
    Line("HashFile, unchanged file", dRemembered, "one stat (QFileInfo)", dStat);

    const QString strCopyFolder = dir.path() + QStringLiteral("/copies/");
    const QString strQtCopy = dir.path() + QStringLiteral("/qt-copy.png");
    // QFile::copy refuses to overwrite, so without this every round after the first would time a
    // refusal instead of a copy.
    const auto fnClear = [&]() {
        QDir(strCopyFolder).removeRecursively();
        QFile::remove(strQtCopy);
    };
    const double dFirstCopy = BestMs(fnClear, [&]() {
        g_nSink += Common::CopyFileToPath(strSource, strCopyFolder, strHash, false, *pHashCache).size();
    });
    const double dQtCopy = BestMs(fnClear, [&]() { g_nSink += QFile::copy(strSource, strQtCopy); });
    Line("CopyFileToPath, first copy", dFirstCopy, "QFile::copy", dQtCopy);

    // Starts from an empty state, then makes both copies untimed, one named by the hash and one
    // "named". The reuse rounds below clear nothing, so they find these copies in place.
    fnClear();
    Common::CopyFileToPath(strSource, strCopyFolder, strHash, false, *pHashCache);
    Common::CopyFileToPath(strSource, strCopyFolder, QStringLiteral("named"), false, *pHashCache);
    const double dReuseHashName = BestMs(fnNothing, [&]() {
        g_nSink += Common::CopyFileToPath(strSource, strCopyFolder, strHash, false, *pHashCache).size();
    });
    const double dReuseOtherName = BestMs(fnNothing, [&]() {
        g_nSink +=
            Common::CopyFileToPath(strSource, strCopyFolder, QStringLiteral("named"), false, *pHashCache)
                .size();
    });
    Line("CopyFileToPath, reuse (content name)", dReuseHashName, "one stat (QFileInfo)", dStat);
    Line("CopyFileToPath, reuse (other name)", dReuseOtherName, "one stat (QFileInfo)", dStat);
    return 0;
}
