#pragma once

#include "quillon/QuillonExport.h"

#include <QJsonObject>
#include <QString>

// JSON, file and folder helpers of the material client.
class QUILLON_EXPORT Common
{
public:
    // True and the object filled when the text is a JSON object; false otherwise.
    static bool QStringToQJsonObject(const QString& strText, QJsonObject& jsonObject);
    // The object as compact JSON text.
    static QString QJsonObjectToQString(const QJsonObject& jsonObject);
    // Writes the text as UTF-8; atomic: the file holds either the old or the whole new text.
    static bool WriteFile(const QString& strContent, const QString& strFilePath);
    // A name for the file's content: 64 lower-case hex digits of its SHA-256; empty when unreadable.
    static QString HashFile(const QString& strFilePath);
    // Copies the file into the folder (created when missing) as strFileName plus the source's
    // extension (unless strFileName already ends with it). An existing copy of the same content
    // is reused; bOverwrite replaces a different one. Returns the copy's path, or empty.
    static QString CopyFileToPath(const QString& strSrcPath, const QString& strDstFolder,
                                  const QString& strFileName, bool bOverwrite);
    // The per-user local material folder, ending in "/"; MATERIALLIB_LOCAL_DIR overrides it.
    static QString GetMaterialLocalDir();
};
