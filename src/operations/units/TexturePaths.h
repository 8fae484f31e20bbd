#pragma once

#include <QString>

namespace ml
{
// A "texture_file" that is meant to lie inside a folder: not absolute and without a ".."
// step, so prefixing the folder cannot lead outside it.
bool IsContainedRelativePath(const QString& strPath);

// strPath relative to strFolder when it lies below it (plain prefix, either separator), with "/"
// separators; otherwise unchanged.
QString RelativeToFolder(const QString& strPath, const QString& strFolder);
} // namespace ml
