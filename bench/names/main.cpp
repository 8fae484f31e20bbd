// One name check (GenerateNoRepeatName, then registering the result) against one walk over the
// registry's names, at several registry sizes. Prints the ratio of the two.

#include "operations/units/Guid.h"
#include "operations/units/NameRules.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>

namespace
{
const QStringList g_lstBases = {"Dark Oak",        "Light Oak",     "Walnut",        "Brushed Steel",
                                "Polished Steel",  "Marble_White",  "Marble_Black",  "Concrete",
                                "Glass Clear",     "Glass Frosted", "Leather_Brown", "Fabric_Linen",
                                "Tile_Ceramic_01", "Brick Red",     "Copper",        "Plastic Matte",
                                "Rubber",          "Paint_Blue",    "Paint_Red",     "Stone Slate"};

QString NewId(std::mt19937& rng)
{
    unsigned char aBytes[16];
    for (unsigned char& c : aBytes)
    {
        c = static_cast<unsigned char>(rng());
    }
    return ml::FormatGuid32(aBytes);
}

// Names as a project collects them: shared bases, most with a suffix, a few copies of the same suffix.
QMap<QString, QString> MakeRegistry(int nCount, std::mt19937& rng)
{
    QMap<QString, QString> mapNames;
    std::uniform_int_distribution<int> pickBase(0, g_lstBases.size() - 1);
    std::uniform_int_distribution<int> pickSuffix(0, nCount / g_lstBases.size() + 1);
    while (mapNames.size() < nCount)
    {
        const int nSuffix = pickSuffix(rng);
        const QString& strBase = g_lstBases.at(pickBase(rng));
        mapNames.insert(NewId(rng),
                        nSuffix == 0 ? strBase : strBase + QLatin1Char('_') + QString::number(nSuffix));
    }
    return mapNames;
}

qint64 WalkOnce(const QMap<QString, QString>& mapNames)
{
    qint64 nSum = 0;
    for (const QString& strName : mapNames)
    {
        nSum += strName.size() + (strName.isEmpty() ? 0 : strName.at(strName.size() - 1).unicode());
    }
    return nSum;
}
} // namespace

int main()
{
    std::mt19937 rng(42);
    std::printf("%10s %14s %14s %8s\n", "names", "walk (us)", "check (us)", "ratio");
    bool bWithinTarget = true;
    for (const int nCount : {1000, 10000, 100000})
    {
        QMap<QString, QString> mapNames = MakeRegistry(nCount, rng);
        const int nRepeats = std::max(20, 1000000 / nCount);
        std::uniform_int_distribution<int> pickBase(0, g_lstBases.size() - 1);

        double dBestWalk = 1e300;
        double dBestCheck = 1e300;
        volatile qint64 nSink = 0;
        for (int nRun = 0; nRun < 5; ++nRun)
        {
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < nRepeats; ++i)
            {
                nSink = nSink + WalkOnce(mapNames);
            }
            dBestWalk = std::min(dBestWalk, timer.nsecsElapsed() / 1000.0 / nRepeats);

            // Wanted names whose base is in use, so that every check counts for a free number.
            QStringList lstWanted;
            QStringList lstIds;
            for (int i = 0; i < nRepeats; ++i)
            {
                lstWanted << g_lstBases.at(pickBase(rng)) + QStringLiteral("_1");
                lstIds << NewId(rng);
            }
            // Each check is undone untimed, so that the registry keeps its size.
            qint64 nCheckNs = 0;
            for (int i = 0; i < nRepeats; ++i)
            {
                timer.restart();
                mapNames.insert(lstIds.at(i), ml::GenerateNoRepeatName(lstWanted.at(i), mapNames));
                nCheckNs += timer.nsecsElapsed();
                mapNames.remove(lstIds.at(i));
            }
            dBestCheck = std::min(dBestCheck, nCheckNs / 1000.0 / nRepeats);
        }
        const double dRatio = dBestCheck / dBestWalk;
        bWithinTarget = bWithinTarget && dRatio <= 3.0;
        std::printf("%10d %14.2f %14.2f %8.2f\n", nCount, dBestWalk, dBestCheck, dRatio);
    }
    std::printf("target: check within 3x of one walk at every size: %s\n", bWithinTarget ? "met" : "missed");
    return 0;
}
