#pragma once

// The project library text as the bytes that are sent, with the (id, name) of each material that
// the text holds, so that the registry is filled without parsing the text once more.

#include "bridge/units/MaterialScan.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvt
{
class CAppearanceLibraryManager;
class CAppearanceInstance;
} // namespace kvt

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

// The materials of the manager's "Customer Library" (none: an empty library) in its order. An
// instance never changes (an edit makes a new one), so their texts can be made on a worker while
// the host goes on with its library.
struct CProjectSnapshot
{
    std::vector<std::shared_ptr<kvt::CAppearanceInstance>> vecInstances;
    // About the bytes of the text, for the sender's bound before it is made.
    std::size_t nApproximateBytes = 0;
};
CProjectSnapshot SnapshotProjectLibrary(const kvt::CAppearanceLibraryManager* pManager);

// The text in its pieces, made as they are handed on: head, each material text with "," between,
// tail; fn returns false to stop. When pPairs is given, the names of the materials are read on
// the way (bPairsKnown as in CProjectExport). False when fn stopped it.
using FnProjectPiece = std::function<bool(const char*, std::size_t)>;
bool ForEachProjectPiece(const CProjectSnapshot& snapshot, const FnProjectPiece& fn,
                         CProjectExport* pPairs = nullptr);

// The whole export of a snapshot (pieces joined, names read).
CProjectExport ExportProjectSnapshot(const CProjectSnapshot& snapshot);
// Exports the manager's "Customer Library" and reads the names of its materials on the way.
CProjectExport ExportProjectLibrary(const kvt::CAppearanceLibraryManager* pManager);
// The names of the export: read on the way where that is certain, else parsed from the text.
CNamePairs NamesOfProjectExport(const CProjectExport& project);

// The text as the handshake sends it: up to the first zero byte, decoded from the local 8-bit
// encoding.
QString ProjectTextOf(const std::string& strText);

} // namespace ml
