#include "library/units/ProjectExport.h"

#include "operations/units/ProjectMaterial.h"

#include <cstring>
#include <orvane/AppearanceModel.h>

namespace ml
{
CProjectExport ExportProjectLibrary(const kvt::CAppearanceLibraryManager* pManager)
{
    CProjectExport result;
    result.strText = R"({ "name" : ")" + kProjectLibraryName + R"(", "id" : ")" + kProjectLibraryName +
                     R"(", "instances" : [)";
    if (pManager != nullptr)
    {
        if (const kvt::CAppearanceLibraryPtr pLibrary =
                pManager->FindUserAppearanceLibrary(kProjectLibraryName))
        {
            bool bFirst = true;
            for (const auto& entry : *pLibrary)
            {
                if (!bFirst)
                {
                    result.strText += ',';
                }
                bFirst = false;
                const std::size_t nStart = result.strText.size();
                result.strText += kvt::CAppearanceParser::AppearanceToString(entry.second);
                if (result.bPairsKnown &&
                    !NamesOfMaterialText(result.strText.data() + nStart, result.strText.size() - nStart,
                                         result.vecPairs))
                {
                    result.bPairsKnown = false;
                    result.vecPairs.clear();
                }
            }
        }
    }
    result.strText += "]}";
    return result;
}

QString ProjectTextOf(const std::string& strText)
{
    return QString::fromLocal8Bit(strText.c_str(), static_cast<int>(std::strlen(strText.c_str())));
}

} // namespace ml
