#pragma once

#include <QJsonObject>
#include <QString>

namespace ml
{
// What the host may be handed for a texture whose copy could not be made: the source's full
// canonical path when it is a non-empty regular file the user can read; empty otherwise (a
// device, a FIFO, a folder, an empty or kernel file, a relative or missing path). Decided
// without opening the file.
QString SourceForHost(const QString& strSourcePath);

// Puts strPath into the texture's "texture_file", or removes that member when strPath is empty,
// with a log line that says why (strWhy).
void HandTextureOver(QJsonObject& texture, const QString& strPath, const char* szWhy);

// A material the host takes as it is: every texture's "texture_file" becomes the canonical path
// of a regular readable file, or is removed.
void KeepHostTextures(QJsonObject& material);
} // namespace ml
