#pragma once

// The real dialog for the fuzz targets: a host project with a few materials whose textures are
// real files, a delete callback, favourites in a scratch folder, no view program.

#include "CMaterialLibApplication.h"

#include <orvane/AppearanceModel.h>

#include <QByteArray>
#include <QMap>
#include <QStringList>

namespace mlfuzz
{
// Records the host's calls; removes a deleted material as a real host does.
class CFuzzHost final : public kvt::CMaterialLibrary, public IDeleteCallback
{
public:
    CFuzzHost();
    void OnMaterialChanged(const std::wstring& strMaterialId) override;
    void OnMaterialDeleted(const std::wstring& strMaterialId) override;
    // Refuses the deletion of ids that end in "0".
    bool IsDeleteRefused(const QString& strMaterialId) override;
    kvt::CAppearanceLibraryPtr Project();
    // Puts the project back to its first materials.
    void ResetProject();

    QStringList m_listCalls;
};

struct CFuzzDialog
{
    CMaterialLibApplication* pDialog = nullptr;
    CFuzzHost* pHost = nullptr;
    QString strFavorites;       // favourites folder, ending in "/"
    QString strProjectTextures; // real files the project materials point at
    QString strSystemTextures;  // the system texture folder, beside the program
    QString strTemp;            // the temporary folder, where project texture copies go
};

// The one dialog of the process, made at first use.
CFuzzDialog& Dialog();
// The dialog for a new input: its favourites and temporary folders empty, the project as at first.
CFuzzDialog& FreshDialog();
bool Request(const QString& strType, const QString& strParameter);
bool RawRequest(const QByteArray& bytes);

// Content of every file below the folder by relative path.
QMap<QString, QByteArray> FolderContents(const QString& strFolder);
// Every "<id>.json" of the folder that the dialog wrote is a whole material named as stored,
// and no two share a name; aborts otherwise.
void CheckFavoriteFiles(const QString& strFolder);
} // namespace mlfuzz
