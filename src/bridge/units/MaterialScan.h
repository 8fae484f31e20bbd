#pragma once

// Reading the (id, name) of material texts without a full parse where that is certain to give
// the parser's answer; the project export and the favourites reload both use it.

#include <cstddef>
#include <utility>
#include <vector>

#include <QString>

namespace ml
{
using CNamePairs = std::vector<std::pair<QString, QString>>;

// What parsing the text gives: the pairs of the "instances" objects; none when it is no object.
CNamePairs NamesOfProjectText(const QString& strText);

// The pairs of one material text as it stands inside the "instances" array: true with the pairs
// of its object elements (a text may hold several values, or one that is no object) when that
// is certain; false when only parsing the whole library text can tell.
bool NamesOfMaterialText(const char* pData, std::size_t nSize, CNamePairs& vecPairs);

struct CMaterialMembers
{
    QString strId;
    bool bIdIsString = false;
    QString strName;
    bool bNameIsString = false;
};

// For UTF-8 text that is one JSON object and nothing else: its "id" and "name", when the reading
// is certain to be the parser's; false leaves it to the parser (also for text that is no object).
bool ScanMaterialMembers(const char* pData, std::size_t nSize, CMaterialMembers& members);
// Length of the well-formed UTF-8 sequence at p (lead byte 0x80 or more), 0 for anything that
// decoding would replace or that is a noncharacter.
std::size_t KeptUtf8SequenceLength(const unsigned char* p, const unsigned char* pEnd);
} // namespace ml
