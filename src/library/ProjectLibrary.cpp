// The host project's user library (ml::kProjectLibraryName) rendered as one JSON text.

#include "CMaterialLibApplication.h"
#include "library/units/ProjectExport.h"

void CMaterialLibApplication::LoadProjectLibrary(QString& strProJsonString)
{
    strProJsonString = ml::ProjectTextOf(ml::ExportProjectLibrary(m_pLibraryManager).strText);
}
