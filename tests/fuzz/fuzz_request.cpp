// View requests into the real dialog: either the input is the whole request text, or its first
// byte picks a request type and the rest is the parameter text. Several requests may follow each
// other in one input, so a handshake, an add and a delete meet in one run.

#include "FuzzDialog.h"
#include "FuzzSupport.h"

namespace
{
const char* const kRequestTypes[] = {
    "RequestConfigurationInfo",
    "ExitMaterialLibraryDlg",
    "ApplyMaterial",
    "DeleteProjectMaterial",
    "CopyProjectMaterial",
    "AddMaterialToProject",
    "UpdateProjectMaterial",
    "AddMaterialToFavorite",
    "DeleteFavoriteMaterial",
    "CheckMaterialName",
    "",
    "UnknownRequest",
};
constexpr std::size_t kTypeCount = sizeof(kRequestTypes) / sizeof(kRequestTypes[0]);
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    mlfuzz::CFuzzDialog& d = mlfuzz::FreshDialog();
    const QMap<QString, QByteArray> mapProjectTextures = mlfuzz::FolderContents(d.strProjectTextures);
    const QMap<QString, QByteArray> mapSystemTextures = mlfuzz::FolderContents(d.strSystemTextures);

    if (nSize > 0 && pData[0] == '{')
    {
        mlfuzz::RawRequest(QByteArray(reinterpret_cast<const char*>(pData), static_cast<int>(nSize)));
    }
    else
    {
        // Requests separated by a zero byte: type byte, then the parameter text.
        const QByteArray input(reinterpret_cast<const char*>(pData), static_cast<int>(nSize));
        const QList<QByteArray> listParts = input.split('\0');
        for (const QByteArray& part : listParts)
        {
            if (part.isEmpty())
            {
                continue;
            }
            const char* szType = kRequestTypes[static_cast<unsigned char>(part[0]) % kTypeCount];
            mlfuzz::Request(QString::fromLatin1(szType), QString::fromUtf8(part.mid(1)));
        }
    }

    mlfuzz::CheckFavoriteFiles(d.strFavorites);
    // Sources are only read.
    mlfuzz::Check(mlfuzz::FolderContents(d.strProjectTextures) == mapProjectTextures,
                  "project textures unchanged");
    mlfuzz::Check(mlfuzz::FolderContents(d.strSystemTextures) == mapSystemTextures,
                  "system textures unchanged");
    return 0;
}
