// The name check at several registry sizes: GenerateNoRepeatName through the registry's index (the
// dialog's path), the walk over every name that it replaced, and the floor, one hashed lookup of
// the wanted base name in a table of the registry's size. Prints median and p99 of each, the
// ratio to the floor and the growth from the smallest registry to the largest.

#include "operations/units/Guid.h"
#include "operations/units/NameIndex.h"
#include "operations/units/NameRules.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include <QElapsedTimer>
#include <QHash>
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

struct SStats
{
    double dMedian;
    double dP99;
};

SStats Stats(std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    const size_t nP99 = std::min(vec.size() - 1, static_cast<size_t>(vec.size() * 0.99));
    return {vec[vec.size() / 2], vec[nP99]};
}
} // namespace

int main()
{
    std::mt19937 rng(42);
    std::printf("%8s | %21s | %21s | %21s | %12s\n", "names", "index check us med/p99", "walk us med/p99",
                "floor us med/p99", "check/floor");
    double dSmallest = 0;
    double dLargest = 0;
    for (const int nCount : {100, 1000, 10000, 100000})
    {
        // Names as a project collects them: shared bases, most numbered, the low numbers dense,
        // a few copies of the same number; registered as the dialog does, through the index.
        QMap<QString, QString> mapNames;
        ml::CNameIndex index;
        QHash<QString, int> hashFloor;
        std::uniform_int_distribution<int> pickBase(0, g_lstBases.size() - 1);
        std::uniform_int_distribution<int> pickSuffix(0, nCount / g_lstBases.size() + 1);
        while (mapNames.size() < nCount)
        {
            const int nSuffix = pickSuffix(rng);
            const QString& strBase = g_lstBases.at(pickBase(rng));
            const QString strName =
                nSuffix == 0 ? strBase : strBase + QLatin1Char('_') + QString::number(nSuffix);
            ml::AddName(NewId(rng), strName, mapNames, index);
            hashFloor.insert(strName.toLower(), nSuffix);
        }

        // Wanted names whose number is taken, so that every check looks for the lowest free one.
        QStringList lstWanted;
        for (int i = 0; i < 1000; ++i)
        {
            lstWanted << g_lstBases.at(pickBase(rng)) + QStringLiteral("_1");
        }
        const int nWalkBatch = std::max(1, 100000 / nCount);
        std::vector<double> vecCheck, vecWalk, vecFloor;
        volatile qint64 nSink = 0;
        QElapsedTimer timer;
        for (int nRun = 0; nRun < 101; ++nRun)
        {
            timer.start();
            for (const QString& strWanted : lstWanted)
            {
                nSink = nSink + ml::GenerateNoRepeatName(strWanted, mapNames, index).size();
            }
            vecCheck.push_back(timer.nsecsElapsed() / 1000.0 / lstWanted.size());

            timer.restart();
            for (int i = 0; i < nWalkBatch; ++i)
            {
                nSink = nSink + ml::GenerateNoRepeatName(lstWanted.at(i), mapNames).size();
            }
            vecWalk.push_back(timer.nsecsElapsed() / 1000.0 / nWalkBatch);

            // The floor: the wanted name's base folded and looked up once in a hash of this size.
            timer.restart();
            for (const QString& strWanted : lstWanted)
            {
                nSink = nSink + hashFloor.value(strWanted.left(strWanted.size() - 2).toLower());
            }
            vecFloor.push_back(timer.nsecsElapsed() / 1000.0 / lstWanted.size());
        }
        const SStats check = Stats(vecCheck);
        const SStats walk = Stats(vecWalk);
        const SStats floor = Stats(vecFloor);
        (nCount == 100 ? dSmallest : dLargest) = check.dMedian;
        std::printf("%8d | %10.3f %10.3f | %10.2f %10.2f | %10.3f %10.3f | %12.2f\n", nCount, check.dMedian,
                    check.dP99, walk.dMedian, walk.dP99, floor.dMedian, floor.dP99,
                    check.dMedian / floor.dMedian);
    }
    std::printf("check at 100000 names: %.3f us (goal <= 5 us): %s\n", dLargest,
                dLargest <= 5 ? "met" : "missed");
    std::printf("check at 100000 names / at 100 names: %.2f (goal <= 1.5): %s\n", dLargest / dSmallest,
                dLargest / dSmallest <= 1.5 ? "met" : "missed");
    return 0;
}
