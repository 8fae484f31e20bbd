// The host project's user library (ml::kProjectLibraryName) rendered as one JSON text.

#include "CMaterialLibApplication.h"
#include "operations/units/ProjectMaterial.h"

#include <cstring>
#include <orvane/AppearanceModel.h>

void CMaterialLibApplication::LoadProjectLibrary(QString& strProJsonString)
{
    std::string strText = R"({ "name" : ")" + ml::kProjectLibraryName + R"(", "id" : ")" +
                          ml::kProjectLibraryName + R"(", "instances" : [)";
    if (m_pLibraryManager != nullptr)
    {
        if (const kvt::CAppearanceLibraryPtr pLibrary =
                m_pLibraryManager->FindUserAppearanceLibrary(ml::kProjectLibraryName))
        {
            bool bFirst = true;
            for (const auto& entry : *pLibrary)
            {
                if (!bFirst)
                {
                    strText += ',';
                }
                bFirst = false;
                strText += kvt::CAppearanceParser::AppearanceToString(entry.second);
            }
        }
    }
    strText += "]}";
    strProJsonString =
        QString::fromLocal8Bit(strText.c_str(), static_cast<int>(std::strlen(strText.c_str())));
}
