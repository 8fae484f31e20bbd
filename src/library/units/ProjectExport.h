#pragma once

// The project library text as the bytes that are sent, with the (id, name) of each material that
// the text holds, so that the registry is filled without parsing the text once more.

#include "bridge/units/MaterialScan.h"

#include <string>

namespace kvt
{
class CAppearanceLibraryManager;
}

namespace ml
{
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

} // namespace ml
