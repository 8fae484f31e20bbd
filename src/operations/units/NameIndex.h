#pragma once

// An index of the names in a registry by case-folded base name, so that the free name for a wanted
// one is found without walking the registry. It answers exactly as GenerateNoRepeatName on the map.

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringView>

namespace ml
{
// Non-negative numbers in use, kept as sorted runs: the lowest free one in O(log n).
class CNumberRuns
{
public:
    void Insert(int nNumber);
    void Erase(int nNumber);
    bool Contains(int nNumber) const;
    // The smallest number of nFrom or more that is not in use.
    qint64 LowestFreeFrom(int nFrom) const;
    bool IsEmpty() const { return m_mapRuns.empty(); }

private:
    std::map<int, int> m_mapRuns; // first -> last of each run
};

// How many names of one base are registered with each suffix number. Most bases have one number
// in use (one name, or copies of it): that one is kept inline, without a table of its own.
class CNumberCounts
{
public:
    CNumberCounts() = default;
    CNumberCounts(const CNumberCounts& other);
    CNumberCounts& operator=(const CNumberCounts& other);
    CNumberCounts(CNumberCounts&&) noexcept = default;
    CNumberCounts& operator=(CNumberCounts&&) noexcept = default;

    // One more name with nNumber; true when none had it before.
    bool Increment(int nNumber);
    // One name with nNumber less; true when that was the last one. Nothing when none has it.
    bool Decrement(int nNumber);
    bool Contains(int nNumber) const;
    bool IsEmpty() const;
    // The smallest non-negative number of nFrom (>= 0) or more that is not in use.
    qint64 LowestFreeFrom(int nFrom) const;

private:
    struct SMany
    {
        QHash<int, int> hashCounts; // suffix number -> names registered with it
        CNumberRuns runs;           // the non-negative ones among them
    };
    int m_nOnlyNumber = 0;
    int m_nOnlyCount = 0; // names with m_nOnlyNumber while m_pMany is null
    std::unique_ptr<SMany> m_pMany;
};

// The base name as QString::compare with Qt::CaseInsensitive sees it: two bases compare equal
// exactly when their keys are equal.
QString FoldedBaseKey(QStringView base);

class CNameIndex
{
public:
    // A registered name (one occurrence; the same name may be registered many times).
    void Insert(const QString& strName);
    // Removes one occurrence of a registered name; nothing when it is not there.
    void Erase(const QString& strName);
    void Rebuild(const QMap<QString, QString>& mapNames);
    int Size() const { return m_nSize; }

    // What GenerateNoRepeatName gives for strName on a map that holds the names inserted here.
    QString Generate(const QString& strName) const;

private:
    bool Contains(const QString& strKey, int nNumber) const;

    QHash<QString, CNumberCounts> m_hashBases;
    // R of the names "_R" (no suffix of their own, R from 1 without leading zeros): the numbered
    // forms of the empty name.
    CNumberRuns m_runsUnderscore;
    int m_nSize = 0;
};

// The registry operations on a map and its index together. The index is rebuilt when its size
// shows that the map was changed behind it.
void AddName(const QString& strId, const QString& strName, QMap<QString, QString>& mapNames,
             CNameIndex& index);
// AddName of each pair in turn. Pairs in the map's id order, as a handshake registers the same
// names again, find their entries next to each other instead of searching the map for each.
void AddNames(const std::vector<std::pair<QString, QString>>& vecNames, QMap<QString, QString>& mapNames,
              CNameIndex& index);
void DeleteName(const QString& strId, QMap<QString, QString>& mapNames, CNameIndex& index);
QString GenerateNoRepeatName(const QString& strName, const QMap<QString, QString>& mapNames,
                             CNameIndex& index);
} // namespace ml
