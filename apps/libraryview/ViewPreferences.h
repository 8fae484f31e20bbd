#pragma once

// What the view keeps from one session to the next: the tiles' size, the grid's order and the
// materials used last (applied, added, edited), in a settings file of the user's. Without a file
// they last for the session.

#include <QHash>
#include <QString>
#include <QStringList>

class QSettings;

namespace ml::view
{
class CViewPreferences final
{
public:
    static constexpr int kMinTileSize = 64;
    static constexpr int kMaxTileSize = 192;
    static constexpr int kTileSizeStep = 16;
    static constexpr int kDefaultTileSize = 96;
    // The materials remembered as used: older ones are forgotten.
    static constexpr int kMaxRecent = 500;

    // strFile empty: nothing is read or written.
    explicit CViewPreferences(const QString& strFile);
    ~CViewPreferences();
    CViewPreferences(const CViewPreferences&) = delete;
    CViewPreferences& operator=(const CViewPreferences&) = delete;

    // The file of the user's settings where the program keeps them.
    static QString DefaultFile();

    int TileSize() const { return m_nTileSize; }
    // Clamped to the sizes offered, in steps; returns the size taken.
    int SetTileSize(int nSize);
    static int Stepped(int nSize);
    int SortOrder() const { return m_nSortOrder; }
    void SetSortOrder(int nOrder);

    // A material ("<library key>\n<id>") was used now: it comes first.
    void MarkUsed(const QString& strKey);
    // 0 for the one used last, then 1, ...; -1 for one not used (or long ago).
    int RecentRank(const QString& strKey) const { return m_hashRecent.value(strKey, -1); }
    const QStringList& Recent() const { return m_listRecent; }

private:
    void IndexRecent();
    void Save();

    QSettings* m_pSettings = nullptr;
    int m_nTileSize = kDefaultTileSize;
    int m_nSortOrder = 0;
    QStringList m_listRecent; // most recent first
    QHash<QString, int> m_hashRecent;
    bool m_bWarned = false; // a file that cannot be written is said once
};
} // namespace ml::view
