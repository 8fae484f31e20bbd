#pragma once

#include <QString>

namespace quillon
{
// True for a single file or folder name that, appended to a folder, stays inside it: not empty,
// not "." or "..", and without "/", "\", ":" or NUL. Ids and file names from the view or the
// cloud pass here before they become part of a path.
bool IsPlainName(const QString& strName);
} // namespace quillon
