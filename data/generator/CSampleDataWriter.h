#pragma once

#include "SampleMaterials.h"

#include <QJsonObject>
#include <QString>

// Writes the sample system library (MaterialLocal/) and the sample cloud library
// (cloud-sample/) below one output folder. Existing files are replaced whole, never in part.
class CSampleDataWriter
{
public:
    explicit CSampleDataWriter(const QString& strRoot);

    bool WriteSystemLibrary();
    bool WriteCloudLibrary();
    // What failed, for the build log.
    QString ErrorString() const { return m_strError; }

    static constexpr int s_nTextureSize = 128;
    static constexpr int s_nPreviewSize = 64;
    static constexpr const char* s_pszCloudLibraryId = "cloud-demo";

private:
    // Draws the material's images into strTextureFolder and returns its material JSON.
    bool WriteMaterial(const CSampleMaterial& material, const QString& strTextureFolder,
                       QJsonObject& objMaterial, QImage& imgDiffuse);
    bool MakeFolder(const QString& strPath);
    bool WriteImage(const QString& strPath, const QImage& img);
    bool WriteJson(const QString& strPath, const QJsonObject& obj);

    QString m_strRoot;
    QString m_strError;
};
