#pragma once

// What the search field finds. The words of the query are matched on their own (all must match)
// against a material's name, its category and its library's name, ignoring letter case and
// accents ("Öl" finds "ol"); an id matches only whole or by a prefix of six or more characters,
// so that a letter does not find every material through its hex id. When nothing matches, words
// of four or more letters may match a word at one edit ("cooper" finds "Copper").

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>

namespace ml::view
{
// Case-folded, decomposed, combining marks dropped: the form both sides are compared in.
QString FoldForSearch(const QString& strText);

// A material's texts as the search compares them, folded.
struct CSearchKey
{
    QString strName;
    QString strCategory;
    QString strId;
};
CSearchKey SearchKeyOf(const QString& strName, const QString& strCategory, const QString& strId);
CSearchKey SearchKeyOf(const QJsonObject& jsonMaterial);

// How well a material matches, best first; the grid shows matches in this order.
enum class ESearchRank
{
    NamePrefix,
    WordPrefix,
    Substring,
    CloseMatch,
    None,
};

// True when a and b differ by at most one inserted, removed or replaced character.
bool WithinOneEdit(QStringView a, QStringView b);

class CSearchQuery
{
public:
    CSearchQuery() = default;
    explicit CSearchQuery(const QString& strText);

    bool IsEmpty() const { return m_listWords.isEmpty(); }
    // The folded query, its words separated by one blank.
    const QString& Text() const { return m_strText; }
    // Whether a word is long enough to match at one edit.
    bool AllowsCloseMatches() const;
    // The same query, matching words of four or more letters at one edit.
    CSearchQuery WithCloseMatches() const;
    bool IsClose() const { return m_bClose; }

    // The material's rank; every material for the empty query. strFoldedLibrary: the library's
    // name, folded.
    ESearchRank Rank(const CSearchKey& key, const QString& strFoldedLibrary) const;
    bool Matches(const CSearchKey& key, const QString& strFoldedLibrary) const
    {
        return Rank(key, strFoldedLibrary) != ESearchRank::None;
    }

    friend bool operator==(const CSearchQuery& a, const CSearchQuery& b)
    {
        return a.m_strText == b.m_strText && a.m_bClose == b.m_bClose;
    }
    friend bool operator!=(const CSearchQuery& a, const CSearchQuery& b) { return !(a == b); }

private:
    ESearchRank WordRank(int nWord, const CSearchKey& key, const QString& strFoldedLibrary) const;
    // How each word matches the library's name: the same for all its materials, so found once
    // per library (the cache is the query's own; a query is used on the GUI thread only).
    const QVector<ESearchRank>& LibraryRanks(const QString& strFoldedLibrary) const;

    QString m_strText;
    QStringList m_listWords;
    bool m_bClose = false;
    mutable QString m_strRankedLibrary;
    mutable QVector<ESearchRank> m_vecLibraryRanks;
    mutable bool m_bLibraryRanked = false;
};
} // namespace ml::view
