/*
 * Turns the project library into its JSON text in two steps. SnapshotProjectLibrary walks the
 * manager's library and keeps shared pointers to its materials; the later steps work from that
 * snapshot and no longer touch the library. ForEachProjectPiece alone makes the text, piece by
 * piece, and ExportProjectSnapshot only joins those pieces, so a streamed and a whole export have
 * the same bytes.
 */
#include "library/units/ProjectExport.h"

#include "operations/units/ProjectMaterial.h"

#include <cstring>
#include <orvane/AppearanceModel.h>

namespace ml
{
namespace
{
std::string ExportHead()
{
    return R"({ "name" : ")" + kProjectLibraryName + R"(", "id" : ")" + kProjectLibraryName +
           R"(", "instances" : [)";
}
} // namespace

CProjectSnapshot SnapshotProjectLibrary(const kvt::CAppearanceLibraryManager* pManager)
{
    CProjectSnapshot snapshot;
    const kvt::CAppearanceLibraryPtr pLibrary =
        pManager != nullptr ? pManager->FindUserAppearanceLibrary(kProjectLibraryName) : nullptr;
    if (pLibrary)
    {
        snapshot.vecInstances.reserve(pLibrary->size());
        for (const auto& entry : *pLibrary)
        {
            snapshot.vecInstances.push_back(entry.second);
            // One byte is added for the comma after each material, the last too, and a null entry
            // counts as 1: texts of 100 and 200 bytes count as 301 + 1 = 302.
            snapshot.nApproximateBytes += entry.second ? entry.second->GetJson().size() + 1 : 1;
        }
    }
    snapshot.nApproximateBytes += ExportHead().size() + 2;
    return snapshot;
}

bool ForEachProjectPiece(const CProjectSnapshot& snapshot, const FnProjectPiece& fn, CProjectExport* pPairs)
{
    const std::string strHead = ExportHead();
    if (!fn(strHead.data(), strHead.size()))
    {
        return false;
    }
    bool bFirst = true;
    for (const auto& pInstance : snapshot.vecInstances)
    {
        if (!bFirst && !fn(",", 1))
        {
            return false;
        }
        bFirst = false;
        const std::string strText = kvt::CAppearanceParser::AppearanceToString(pInstance);
        if (pPairs != nullptr && pPairs->bPairsKnown &&
            !NamesOfMaterialText(strText.data(), strText.size(), pPairs->vecPairs))
        {
            // One text whose names cannot be read makes the whole list unusable, so it is emptied
            // and later texts are not scanned. The pieces still go out in full.
            pPairs->bPairsKnown = false;
            pPairs->vecPairs.clear();
        }
        if (!fn(strText.data(), strText.size()))
        {
            return false;
        }
    }
    return fn("]}", 2);
}

CProjectExport ExportProjectSnapshot(const CProjectSnapshot& snapshot)
{
    CProjectExport result;
    result.strText.reserve(snapshot.nApproximateBytes);
    ForEachProjectPiece(
        snapshot,
        [&result](const char* pData, std::size_t nSize) {
            result.strText.append(pData, nSize);
            // This receiver takes every piece, so the result of ForEachProjectPiece needs no
            // check.
            return true;
        },
        &result);
    return result;
}

CProjectExport ExportProjectLibrary(const kvt::CAppearanceLibraryManager* pManager)
{
    return ExportProjectSnapshot(SnapshotProjectLibrary(pManager));
}

CNamePairs NamesOfProjectExport(const CProjectExport& project)
{
    return project.bPairsKnown ? project.vecPairs : NamesOfProjectText(ProjectTextOf(project.strText));
}

QString ProjectTextOf(const std::string& strText)
{
    return FromModelString(strText);
}

} // namespace ml
