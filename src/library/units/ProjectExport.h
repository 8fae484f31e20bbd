#pragma once

// The project library text as the bytes that are sent, with the (id, name) of each material that
// the text holds, so that the registry is filled without parsing the text once more.

#include <string>
#include <utility>
#include <vector>

#include <QString>

namespace kvt
{
class CAppearanceLibraryManager;
}

namespace ml
{
using CNamePairs = std::vector<std::pair<QString, QString>>;

struct CProjectExport
{
    // Head, the material texts joined by ",", tail: local 8-bit bytes, as the host gives them.
    std::string strText;
    // "id" and "name" of each element of "instances" that is an object, in order; valid only
    // when bPairsKnown (otherwise the text has to be parsed: see NamesOfProjectText).
    CNamePairs vecPairs;
    bool bPairsKnown = true;
};

// Exports the manager's "Customer Library" (none: an empty library) and reads the names of its
// materials on the way.
CProjectExport ExportProjectLibrary(const kvt::CAppearanceLibraryManager* pManager);

// The text as the handshake sends it: up to the first zero byte, decoded from the local 8-bit
// encoding.
QString ProjectTextOf(const std::string& strText);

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
} // namespace ml
