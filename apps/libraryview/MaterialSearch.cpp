#include "MaterialSearch.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace ml::view
{
QString FoldForSearch(const QString& strText)
{
    // Plain ASCII needs no decomposition: the common case stays cheap for 50,000 names.
    bool bAscii = true;
    for (const QChar ch : strText)
    {
        if (ch.unicode() >= 0x80)
        {
            bAscii = false;
            break;
        }
    }
    if (bAscii)
    {
        return strText.toLower();
    }
    const QString strDecomposed = strText.normalized(QString::NormalizationForm_KD);
    QString strFolded;
    strFolded.reserve(strDecomposed.size());
    for (const QChar ch : strDecomposed)
    {
        const QChar::Category eCategory = ch.category();
        if (eCategory != QChar::Mark_NonSpacing && eCategory != QChar::Mark_Enclosing &&
            eCategory != QChar::Mark_SpacingCombining)
        {
            strFolded += ch;
        }
    }
    // Letters without a decomposition of their own (ß, ø, æ): their usual spelling.
    strFolded = strFolded.toCaseFolded();
    strFolded.replace(QChar(0x00f8), QLatin1Char('o'));
    strFolded.replace(QChar(0x00e6), QLatin1String("ae"));
    strFolded.replace(QChar(0x0153), QLatin1String("oe"));
    strFolded.replace(QChar(0x0131), QLatin1Char('i'));
    strFolded.replace(QChar(0x0142), QLatin1Char('l'));
    return strFolded;
}

CSearchKey SearchKeyOf(const QString& strName, const QString& strCategory, const QString& strId)
{
    return CSearchKey{FoldForSearch(strName), FoldForSearch(strCategory), FoldForSearch(strId)};
}

CSearchKey SearchKeyOf(const QJsonObject& jsonMaterial)
{
    return SearchKeyOf(jsonMaterial.value(QLatin1String("name")).toString(),
                       jsonMaterial.value(QLatin1String("category")).toString(),
                       jsonMaterial.value(QLatin1String("id")).toString());
}

namespace
{
// The shortest word that may match at one edit, and the shortest id prefix that counts: a hex id
// holds nearly every short text somewhere.
constexpr int kMinCloseWord = 4;
constexpr int kMinIdPrefix = 6;

bool IsWordChar(QChar ch)
{
    return ch.isLetterOrNumber();
}

// Where strWord first occurs in strText from nFrom on, -1 if nowhere. The texts are a few words
// long: a plain scan for the first character beats the general search's set-up per call.
int Find(QStringView svText, QStringView svWord, int nFrom = 0)
{
    const std::u16string_view svIn(svText.utf16(), size_t(svText.size()));
    const std::u16string_view svFor(svWord.utf16(), size_t(svWord.size()));
    const size_t nAt = svIn.find(svFor, size_t(nFrom));
    return nAt == std::u16string_view::npos ? -1 : int(nAt);
}

bool Contains(QStringView svText, QStringView svWord)
{
    return Find(svText, svWord) >= 0;
}

bool Equal(const QString& a, const QString& b)
{
    return a.size() == b.size() && a == b;
}

// Whether strText holds strWord at the start of one of its words.
bool HasWordPrefix(const QString& strText, const QString& strWord, int nFirst)
{
    for (int n = nFirst; n >= 0; n = Find(strText, strWord, n + 1))
    {
        if (n == 0 || !IsWordChar(strText.at(n - 1)))
        {
            return true;
        }
    }
    return false;
}

bool HasCloseWord(const QString& strText, const QString& strWord)
{
    // One edit leaves one half of the word whole: a text holding neither half has no word close
    // to it, and most texts are told so by two fast scans instead of a walk over their words.
    const int nHalf = strWord.size() / 2;
    if (!Contains(strText, QStringView(strWord).left(nHalf)) &&
        !Contains(strText, QStringView(strWord).mid(nHalf)))
    {
        return false;
    }
    const int nSize = strText.size();
    for (int nStart = 0; nStart < nSize;)
    {
        while (nStart < nSize && !IsWordChar(strText.at(nStart)))
        {
            ++nStart;
        }
        int nEnd = nStart;
        while (nEnd < nSize && IsWordChar(strText.at(nEnd)))
        {
            ++nEnd;
        }
        if (nEnd > nStart && WithinOneEdit(QStringView(strText).mid(nStart, nEnd - nStart), strWord))
        {
            return true;
        }
        nStart = nEnd;
    }
    return false;
}
} // namespace

bool WithinOneEdit(QStringView a, QStringView b)
{
    if (a.size() < b.size())
    {
        std::swap(a, b);
    }
    const auto nA = a.size();
    const auto nB = b.size();
    if (nA - nB > 1)
    {
        return false;
    }
    decltype(a.size()) i = 0;
    while (i < nB && a.at(i) == b.at(i))
    {
        ++i;
    }
    if (i == nB)
    {
        return true;
    }
    // The first difference: one replaced (the rests agree) or one more in a (a skips it).
    return nA == nB ? a.mid(i + 1) == b.mid(i + 1) : a.mid(i + 1) == b.mid(i);
}

CSearchQuery::CSearchQuery(const QString& strText)
{
    // Split at blanks only: "sys-oak" and "1/2" stay whole words.
    m_strText = FoldForSearch(strText).simplified();
    m_listWords = m_strText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool CSearchQuery::AllowsCloseMatches() const
{
    for (const QString& strWord : m_listWords)
    {
        if (strWord.size() >= kMinCloseWord)
        {
            return true;
        }
    }
    return false;
}

CSearchQuery CSearchQuery::WithCloseMatches() const
{
    CSearchQuery query = *this;
    query.m_bClose = true;
    query.m_bLibraryRanked = false;
    return query;
}

namespace
{
// Whether strText starts with strStart; the first letter first, as most texts differ there.
bool StartsWith(const QString& strText, const QString& strStart)
{
    return !strStart.isEmpty() && strText.size() >= strStart.size() && strText.at(0) == strStart.at(0) &&
           strText.startsWith(strStart);
}
} // namespace

const QVector<ESearchRank>& CSearchQuery::LibraryRanks(const QString& strFoldedLibrary) const
{
    // Asked for each material of a library with its one title: the same text, mostly the same data.
    if (!m_bLibraryRanked || (strFoldedLibrary.constData() != m_strRankedLibrary.constData() &&
                              !Equal(strFoldedLibrary, m_strRankedLibrary)))
    {
        m_strRankedLibrary = strFoldedLibrary;
        m_bLibraryRanked = true;
        m_vecLibraryRanks.clear();
        for (const QString& strWord : m_listWords)
        {
            m_vecLibraryRanks.push_back(Contains(strFoldedLibrary, strWord) ? ESearchRank::Substring
                                        : m_bClose && strWord.size() >= kMinCloseWord &&
                                                HasCloseWord(strFoldedLibrary, strWord)
                                            ? ESearchRank::CloseMatch
                                            : ESearchRank::None);
        }
    }
    return m_vecLibraryRanks;
}

ESearchRank CSearchQuery::WordRank(int nWord, const CSearchKey& key, const QString& strFoldedLibrary) const
{
    const QString& strWord = m_listWords.at(nWord);
    const int nAt = Find(key.strName, strWord);
    if (nAt == 0)
    {
        return ESearchRank::NamePrefix;
    }
    if (nAt > 0)
    {
        return HasWordPrefix(key.strName, strWord, nAt) ? ESearchRank::WordPrefix : ESearchRank::Substring;
    }
    const ESearchRank eLibrary = LibraryRanks(strFoldedLibrary).at(nWord);
    if (eLibrary == ESearchRank::Substring || Contains(key.strCategory, strWord) ||
        Equal(key.strId, strWord) || (strWord.size() >= kMinIdPrefix && StartsWith(key.strId, strWord)))
    {
        return ESearchRank::Substring;
    }
    if (m_bClose && strWord.size() >= kMinCloseWord &&
        (eLibrary == ESearchRank::CloseMatch || HasCloseWord(key.strName, strWord) ||
         HasCloseWord(key.strCategory, strWord)))
    {
        return ESearchRank::CloseMatch;
    }
    return ESearchRank::None;
}

ESearchRank CSearchQuery::Rank(const CSearchKey& key, const QString& strFoldedLibrary) const
{
    if (m_listWords.isEmpty() || StartsWith(key.strName, m_strText))
    {
        return ESearchRank::NamePrefix;
    }
    ESearchRank eWorst = ESearchRank::NamePrefix;
    for (int nWord = 0; nWord < m_listWords.size(); ++nWord)
    {
        const ESearchRank eRank = WordRank(nWord, key, strFoldedLibrary);
        if (eRank == ESearchRank::None)
        {
            return eRank;
        }
        eWorst = std::max(eWorst, eRank);
    }
    // Every word at the start of the name, but not the query as a whole: a word prefix.
    return m_listWords.size() > 1 ? std::max(eWorst, ESearchRank::WordPrefix) : eWorst;
}
} // namespace ml::view
