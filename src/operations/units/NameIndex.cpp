/*
 * Finds a free name without walking the whole registry. A name is split into a base and a number;
 * the case-folded base leads to the counts of its numbers, and runs of consecutive taken numbers
 * give the lowest free one. The free functions at the end change map and index together. A
 * registry has to be changed through them, because Sync notices a difference in size alone.
 */
#include "NameIndex.h"

#include "NameRules.h"

#include <iterator>
#include <limits>

namespace ml
{
namespace
{
// Number 0 stands for the bare base: "Oak" with 0 stays "Oak", with 2 it becomes "Oak_2". The
// number has 64 bits because the one after the largest int may be asked for.
QString WithNumber(QStringView base, qint64 nNumber)
{
    if (nNumber == 0)
    {
        return base.toString();
    }
    // Concatenated, not formatted: a "%1" inside the base must stand unchanged.
    QString strResult = base.toString();
    strResult += QLatin1Char('_');
    strResult += QString::number(nNumber);
    return strResult;
}
} // namespace

// Each entry maps a run's first number to its last. Runs never overlap or touch: with 1-3 and 5-6
// present, inserting 4 leaves the single run 1-6.
void CNumberRuns::Insert(int nNumber)
{
    auto itNext = m_mapRuns.upper_bound(nNumber);
    // Compared in 64 bits, since nNumber + 1 would overflow at the largest int.
    const bool bJoinNext = itNext != m_mapRuns.end() && qint64(itNext->first) == qint64(nNumber) + 1;
    if (itNext != m_mapRuns.begin())
    {
        const auto itPrev = std::prev(itNext);
        if (itPrev->second >= nNumber)
        {
            return;
        }
        if (qint64(itPrev->second) + 1 == nNumber)
        {
            // The next run's end is read before that run is erased.
            itPrev->second = bJoinNext ? itNext->second : nNumber;
            if (bJoinNext)
            {
                m_mapRuns.erase(itNext);
            }
            return;
        }
    }
    if (bJoinNext)
    {
        // A run's first number is its map key and cannot be changed in place, so the run is
        // entered anew.
        const int nLast = itNext->second;
        m_mapRuns.erase(itNext);
        m_mapRuns.emplace(nNumber, nLast);
        return;
    }
    m_mapRuns.emplace(nNumber, nNumber);
}

// Taking 4 out of the run 1-6 leaves 1-3 and 5-6; a number in no run changes nothing.
void CNumberRuns::Erase(int nNumber)
{
    auto it = m_mapRuns.upper_bound(nNumber);
    if (it == m_mapRuns.begin())
    {
        return;
    }
    --it;
    // Both ends are copied because the entry may be erased before the upper part is entered.
    const int nFirst = it->first;
    const int nLast = it->second;
    if (nLast < nNumber)
    {
        return;
    }
    if (nFirst == nNumber)
    {
        m_mapRuns.erase(it);
    }
    else
    {
        it->second = nNumber - 1;
    }
    if (nLast > nNumber)
    {
        m_mapRuns.emplace(nNumber + 1, nLast);
    }
}

bool CNumberRuns::Contains(int nNumber) const
{
    auto it = m_mapRuns.upper_bound(nNumber);
    return it != m_mapRuns.begin() && std::prev(it)->second >= nNumber;
}

// As runs never touch, the number after a run's end is free. With 1-3 and 5-6, a search from 1
// gives 4 and a search from 5 gives 7.
qint64 CNumberRuns::LowestFreeFrom(int nFrom) const
{
    auto it = m_mapRuns.upper_bound(nFrom);
    if (it == m_mapRuns.begin())
    {
        return nFrom;
    }
    --it;
    return it->second >= nFrom ? qint64(it->second) + 1 : nFrom;
}

QString FoldedBaseKey(QStringView base)
{
    // Folded one UTF-16 unit at a time, as Qt compares: a low surrogate after a high one stands
    // for the whole code point. Folding keeps a code point in its plane and block, so the key of
    // a pair is the pair of its folded code point.
    QString strKey(base.size(), Qt::Uninitialized);
    QChar* pOut = strKey.data();
    char16_t chLast = 0;
    for (qsizetype i = 0; i < base.size(); ++i)
    {
        const char16_t ch = base.at(i).unicode();
        char16_t chFolded = ch;
        if (ch < 0x80)
        {
            if (ch >= u'A' && ch <= u'Z')
            {
                chFolded = static_cast<char16_t>(ch + (u'a' - u'A'));
            }
        }
        else if (QChar::isLowSurrogate(ch) && QChar::isHighSurrogate(chLast))
        {
            // Only the low half changes here; the high half was already written as it stood.
            chFolded = QChar::lowSurrogate(QChar::toCaseFolded(QChar::surrogateToUcs4(chLast, ch)));
        }
        else
        {
            chFolded = static_cast<char16_t>(QChar::toCaseFolded(static_cast<uint>(ch)));
        }
        pOut[i] = QChar(chFolded);
        // The unfolded unit is kept, since the next one may need it to form the code point.
        chLast = ch;
    }
    return strKey;
}

// The table has one owner, so a copy gets a table of its own and later counts stay apart.
CNumberCounts::CNumberCounts(const CNumberCounts& other)
    : m_nOnlyNumber(other.m_nOnlyNumber)
    , m_nOnlyCount(other.m_nOnlyCount)
    , m_pMany(other.m_pMany ? std::make_unique<SMany>(*other.m_pMany) : nullptr)
{
}

CNumberCounts& CNumberCounts::operator=(const CNumberCounts& other)
{
    if (this != &other)
    {
        *this = CNumberCounts(other);
    }
    return *this;
}

// True only when the number was absent before, which lets the caller record a name's first
// appearance once. A single number needs no table: "Oak" twice is number 0 with count 2, and
// adding "Oak_1" moves both to the table, with the run 0-1.
bool CNumberCounts::Increment(int nNumber)
{
    if (!m_pMany)
    {
        if (m_nOnlyCount == 0 || m_nOnlyNumber == nNumber)
        {
            m_nOnlyNumber = nNumber;
            return ++m_nOnlyCount == 1;
        }
        // A second number: from here on the table holds them all.
        m_pMany = std::make_unique<SMany>();
        m_pMany->hashCounts.insert(m_nOnlyNumber, m_nOnlyCount);
        if (m_nOnlyNumber >= 0)
        {
            m_pMany->runs.Insert(m_nOnlyNumber);
        }
        m_nOnlyCount = 0;
    }
    int& nCount = m_pMany->hashCounts[nNumber];
    if (++nCount > 1)
    {
        return false;
    }
    // Negative numbers are counted but get no run; Decrement makes the same test, so counts and
    // runs stay in step.
    if (nNumber >= 0)
    {
        m_pMany->runs.Insert(nNumber);
    }
    return true;
}

// True only when the last use of the number went. Once made, the table stays, even if one number
// or none is left.
bool CNumberCounts::Decrement(int nNumber)
{
    if (!m_pMany)
    {
        return m_nOnlyCount > 0 && m_nOnlyNumber == nNumber && --m_nOnlyCount == 0;
    }
    const auto it = m_pMany->hashCounts.find(nNumber);
    // Looked up with find, because the index operator would add an entry for an absent number.
    if (it == m_pMany->hashCounts.end() || --it.value() > 0)
    {
        return false;
    }
    m_pMany->hashCounts.erase(it);
    if (nNumber >= 0)
    {
        m_pMany->runs.Erase(nNumber);
    }
    return true;
}

bool CNumberCounts::Contains(int nNumber) const
{
    return m_pMany ? m_pMany->hashCounts.contains(nNumber) : m_nOnlyCount > 0 && m_nOnlyNumber == nNumber;
}

bool CNumberCounts::IsEmpty() const
{
    return m_pMany ? m_pMany->hashCounts.isEmpty() : m_nOnlyCount == 0;
}

qint64 CNumberCounts::LowestFreeFrom(int nFrom) const
{
    if (m_pMany)
    {
        return m_pMany->runs.LowestFreeFrom(nFrom);
    }
    // With one number taken, only a search that starts on it has to move on, by one.
    return m_nOnlyCount > 0 && m_nOnlyNumber == nFrom ? qint64(nFrom) + 1 : nFrom;
}

bool CNameIndex::Contains(const QString& strKey, int nNumber) const
{
    const auto it = m_hashBases.constFind(strKey);
    return it != m_hashBases.cend() && it->Contains(nNumber);
}

void CNameIndex::Insert(const QString& strName)
{
    int nNumber = 0;
    const QStringView base = QStringView(strName).left(BaseNameLength(strName, nNumber));
    const QString strKey = FoldedBaseKey(base);
    // A name such as "_3" is a base of its own with number 0. Its 3 is noted separately, so that
    // Generate can number the empty name.
    if (m_hashBases[strKey].Increment(nNumber) && nNumber == 0)
    {
        if (const int nUnderscore = UnderscoreNumber(strKey, std::numeric_limits<int>::max()))
        {
            m_runsUnderscore.Insert(nUnderscore);
        }
    }
    // Duplicates count too, as Sync compares this with the number of map entries.
    ++m_nSize;
}

void CNameIndex::Erase(const QString& strName)
{
    int nNumber = 0;
    const QStringView base = QStringView(strName).left(BaseNameLength(strName, nNumber));
    const QString strKey = FoldedBaseKey(base);
    const auto itBase = m_hashBases.find(strKey);
    // A name that is not indexed must not lower the size.
    if (itBase == m_hashBases.end() || !itBase->Contains(nNumber))
    {
        return;
    }
    --m_nSize;
    // Another id still bears this name, so its number stays taken.
    if (!itBase->Decrement(nNumber))
    {
        return;
    }
    if (nNumber == 0)
    {
        if (const int nUnderscore = UnderscoreNumber(strKey, std::numeric_limits<int>::max()))
        {
            m_runsUnderscore.Erase(nUnderscore);
        }
    }
    if (itBase->IsEmpty())
    {
        m_hashBases.erase(itBase);
    }
}

void CNameIndex::Rebuild(const QMap<QString, QString>& mapNames)
{
    m_hashBases.clear();
    m_runsUnderscore = CNumberRuns();
    m_nSize = 0;
    for (const QString& strName : mapNames)
    {
        Insert(strName);
    }
}

// Tries the wanted spelling, then the bare base, then the lowest free number from 1. With only
// "Oak_1" taken, "Oak_1" gives "Oak"; with "Oak" taken as well, it gives "Oak_2". Taken names are
// matched by folded base, while the answer keeps the caller's spelling.
QString CNameIndex::Generate(const QString& strName) const
{
    int nWanted = 0;
    const QStringView base = QStringView(strName).left(BaseNameLength(strName, nWanted));
    if (base.isEmpty())
    {
        // Only the empty name has the empty base; its numbered forms are the names "_1", "_2", ...
        if (!Contains(QString(), 0))
        {
            return QString();
        }
        return WithNumber(base, m_runsUnderscore.LowestFreeFrom(1));
    }

    const auto itBase = m_hashBases.constFind(FoldedBaseKey(base));
    const CNumberCounts* pBase = itBase == m_hashBases.cend() ? nullptr : &itBase.value();
    // The base alone may itself read as a suffixed name ("Oak_1" from "Oak_1_2"); then the bare
    // spelling stands for that other name, and number 0 is taken when that name is.
    int nBareNumber = 0;
    const QStringView bareBase = base.left(BaseNameLength(base, nBareNumber));
    const bool bBareTaken = bareBase.size() != base.size() && Contains(FoldedBaseKey(bareBase), nBareNumber);
    const bool bZeroTaken = bBareTaken || (pBase != nullptr && pBase->Contains(0));
    const bool bWantedTaken = nWanted == 0 ? bZeroTaken : pBase != nullptr && pBase->Contains(nWanted);

    if (!bWantedTaken)
    {
        return WithNumber(base, nWanted);
    }
    if (!bZeroTaken)
    {
        return base.toString();
    }
    // With "Oak_1" and "Oak_1_2" taken, "Oak_1_2" has the base "Oak_1", whose bare form is taken
    // and whose number 1 is free: the answer is "Oak_1_1".
    return WithNumber(base, pBase != nullptr ? pBase->LowestFreeFrom(1) : 1);
}

namespace
{
void Sync(const QMap<QString, QString>& mapNames, CNameIndex& index)
{
    if (index.Size() != mapNames.size())
    {
        index.Rebuild(mapNames);
    }
}
} // namespace

void AddName(const QString& strId, const QString& strName, QMap<QString, QString>& mapNames,
             CNameIndex& index)
{
    // Before the map changes: a rebuild after the insertion would already count the new name, and
    // the Insert below would count it twice.
    Sync(mapNames, index);
    // One descent: where the id is, or where it goes.
    const auto it = mapNames.lowerBound(strId);
    if (it != mapNames.end() && it.key() == strId)
    {
        // Each handshake registers every project name again; most stand as they were.
        if (it.value() == strName)
        {
            return;
        }
        // The index needs the old name, so it is erased there before the map entry is overwritten.
        index.Erase(it.value());
        it.value() = strName;
    }
    else
    {
        mapNames.insert(it, strId, strName);
    }
    index.Insert(strName);
}

// Gives the same result in any order of ids, but is quickest when they come in map order. If an id
// occurs twice, its later name stands.
void AddNames(const std::vector<std::pair<QString, QString>>& vecNames, QMap<QString, QString>& mapNames,
              CNameIndex& index)
{
    Sync(mapNames, index);
    auto itNext = mapNames.end();
    for (const auto& name : vecNames)
    {
        // A first handshake fills an empty registry in id order: each id then goes after the last.
        if (itNext == mapNames.end() && (mapNames.isEmpty() || std::prev(mapNames.end()).key() < name.first))
        {
            mapNames.insert(mapNames.cend(), name.first, name.second);
            index.Insert(name.second);
            continue;
        }
        // Ids repeated in map order are found at the entry after the previous one; only others
        // cost a search.
        auto it = itNext != mapNames.end() && itNext.key() == name.first ? itNext : mapNames.find(name.first);
        if (it == mapNames.end())
        {
            it = mapNames.insert(name.first, name.second);
            index.Insert(name.second);
        }
        else if (it.value() != name.second)
        {
            index.Erase(it.value());
            it.value() = name.second;
            index.Insert(name.second);
        }
        itNext = std::next(it);
    }
}

void DeleteName(const QString& strId, QMap<QString, QString>& mapNames, CNameIndex& index)
{
    Sync(mapNames, index);
    const auto it = mapNames.find(strId);
    if (it != mapNames.end())
    {
        // The name is read from the map entry, so the index comes first.
        index.Erase(it.value());
        mapNames.erase(it);
    }
}

// The name returned is not reserved: until AddName registers it, the same question gets the same
// answer.
QString GenerateNoRepeatName(const QString& strName, const QMap<QString, QString>& mapNames,
                             CNameIndex& index)
{
    Sync(mapNames, index);
    return index.Generate(strName);
}
} // namespace ml
