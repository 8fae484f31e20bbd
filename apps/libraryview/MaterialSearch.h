#pragma once

// What the search field matches: a material's name, category and id, ignoring letter case and
// accents ("Öl" finds "ol", "oak" finds "Oak" and "sys-oak").

#include <QJsonObject>
#include <QString>

namespace ml::view
{
// Case-folded, decomposed, combining marks dropped: the form both sides are compared in.
QString FoldForSearch(const QString& strText);
// The folded text a material is searched in: name, category and id, one per line.
QString SearchKeyOf(const QJsonObject& jsonMaterial);
// strFoldedNeedle from FoldForSearch; the empty needle matches everything.
inline bool MatchesSearch(const QString& strKey, const QString& strFoldedNeedle)
{
    return strFoldedNeedle.isEmpty() || strKey.contains(strFoldedNeedle);
}
} // namespace ml::view
