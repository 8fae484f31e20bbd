/*
 * Builds one real dialog per process on top of small fixture files and a host project, feeds it
 * requests and inspects what it leaves on disk. Dialog() does the one-time set-up, and
 * FreshDialog() gives a new input empty favourites and temporary folders and the first project
 * again. Request() and RawRequest() then deliver to that same dialog, while the host logs the
 * calls it gets back. The fixtures, the host and the dialog are set up in a fixed order, because
 * resetting the project already reads the texture path kept in the shared record.
 */
#include "FuzzDialog.h"

#include "FuzzSupport.h"
#include "platform/CopyData.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

namespace mlfuzz
{
namespace
{
// Targets running side by side share the files beside the program: they are replaced whole,
// and only when they differ, so that no target sees another one's write half done.
void WriteBytes(const QString& strPath, const QByteArray& bytes)
{
    QFile existing(strPath);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
    {
        return;
    }
    QSaveFile file(strPath);
    // The chain stops at the first failure, so commit() runs only after a full write; without it
    // QSaveFile leaves the old file in place.
    Check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit(),
          "fixture file written");
}

// An empty texture leaves the "diffuse_texture" key out altogether, which gives a material without
// a texture rather than one with an empty path.
QString ProjectMaterial(const QString& strId, const QString& strName, const QString& strTexture)
{
    QJsonObject material;
    material.insert(QStringLiteral("id"), strId);
    material.insert(QStringLiteral("name"), strName);
    if (!strTexture.isEmpty())
    {
        material.insert(QStringLiteral("diffuse_texture"),
                        QJsonObject{{QStringLiteral("texture_file"), strTexture}});
    }
    return QString::fromUtf8(QJsonDocument(material).toJson(QJsonDocument::Compact));
}
} // namespace

CFuzzHost::CFuzzHost()
{
    // Project() finds the library again by this name, so the two strings must stay equal.
    GetMaterialManager()->AddUserAppearanceLibrary("Customer Library");
}

void CFuzzHost::OnMaterialChanged(const std::wstring& strMaterialId)
{
    m_listCalls << QStringLiteral("changed:") + QString::fromStdWString(strMaterialId);
}

void CFuzzHost::OnMaterialDeleted(const std::wstring& strMaterialId)
{
    // The call is logged before the instance goes, so the log holds it whatever the deletion does.
    m_listCalls << QStringLiteral("deleted:") + QString::fromStdWString(strMaterialId);
    Project()->DeleteInstance(QString::fromStdWString(strMaterialId).toStdString());
}

bool CFuzzHost::IsDeleteRefused(const QString& strMaterialId)
{
    // Of the materials ResetProject() adds, this refuses just the one named "Kept", whose id ends
    // in "10"; the others end in "f" and "2".
    return strMaterialId.endsWith(QLatin1Char('0'));
}

kvt::CAppearanceLibraryPtr CFuzzHost::Project()
{
    return GetMaterialManager()->FindUserAppearanceLibrary("Customer Library");
}

void CFuzzHost::ResetProject()
{
    // The ids are collected first, so that nothing is deleted from the library while it is being
    // iterated.
    const kvt::CAppearanceLibraryPtr pProject = Project();
    std::vector<std::string> vecIds;
    for (auto it = pProject->begin(); it != pProject->end(); ++it)
    {
        vecIds.push_back(it->first);
    }
    for (const std::string& strId : vecIds)
    {
        pProject->DeleteInstance(strId);
    }
    // On first use this call comes from inside Dialog() itself; it works because the record is
    // already published and its texture path already set.
    const QString strTextures = Dialog().strProjectTextures;
    // Three cases: a texture that Dialog() writes, no texture at all, and a path to a file that
    // Dialog() does not write.
    const QString aMaterials[] = {
        ProjectMaterial(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("Oak"),
                        strTextures + QStringLiteral("oak.png")),
        ProjectMaterial(QStringLiteral("11111111111111111111111111111110"), QStringLiteral("Kept"),
                        QString()),
        ProjectMaterial(QStringLiteral("p2"), QStringLiteral("Oak_1"),
                        strTextures + QStringLiteral("missing.png")),
    };
    for (const QString& strMaterial : aMaterials)
    {
        pProject->AddInstance(kvt::CAppearanceParser::AppearanceFromString(strMaterial.toStdString()));
    }
    // Cleared last, so calls logged during the reset do not count towards the next input.
    m_listCalls.clear();
}

CFuzzDialog& Dialog()
{
    static CFuzzDialog* s_pDialog = nullptr;
    if (s_pDialog != nullptr)
    {
        return *s_pDialog;
    }
    EnsureApplication();
    // Stored before anything is filled in, so the nested Dialog() call in ResetProject() gets this
    // record instead of building a second one. It is not deleted here and lives as long as the
    // process.
    s_pDialog = new CFuzzDialog();
    CFuzzDialog& d = *s_pDialog;
    // The folder paths end in "/" because file names are appended to them directly. The variable
    // is set before the dialog is created.
    d.strFavorites = ScratchFolder(QStringLiteral("favorites")) + QLatin1Char('/');
    qputenv("MATERIALLIB_FAVORITES_DIR", d.strFavorites.toLocal8Bit());
    d.strProjectTextures = ScratchFolder(QStringLiteral("project-textures")) + QLatin1Char('/');
    d.strTemp = ScratchFolder(QStringLiteral("tmp"));
    // The lengths count the bytes without the terminating zero: one for \x89, three for "PNG", one
    // space and three for "oak" make 8.
    WriteBytes(d.strProjectTextures + QStringLiteral("oak.png"), QByteArray("\x89PNG oak", 8));
    WriteBytes(d.strProjectTextures + QStringLiteral("stone.jpg"), QByteArray("\xff\xd8 stone", 8));
    // The system library and its textures sit beside the program, where the dialog looks.
    const QString strLocal = ml::platform::ExecutableFolderText() + QStringLiteral("/MaterialLocal/");
    d.strSystemTextures = strLocal + QStringLiteral("textures/");
    QDir().mkpath(d.strSystemTextures);
    // One system material, which names brick.png; tile.png below lies in the folder without being
    // named here.
    WriteBytes(strLocal + QStringLiteral("SystemMaterials.mlib"),
               QByteArray(R"({"name":"System","id":"system","instances":[)"
                          R"({"id":"s1","name":"Brick","diffuse_texture":{"texture_file":"brick.png"}}]})"));
    WriteBytes(d.strSystemTextures + QStringLiteral("brick.png"), QByteArray("\x89PNG brick", 10));
    WriteBytes(d.strSystemTextures + QStringLiteral("tile.png"), QByteArray("\x89PNG tile", 9));

    d.pHost = new CFuzzHost();
    // The project is filled before the dialog is made with this host.
    d.pHost->ResetProject();
    d.pDialog = CMaterialLibApplication::GetSingletonInstance(
        QStringLiteral("view-arg"), d.pHost, QStringLiteral("token"), QStringLiteral("cloud-demo"),
        QStringLiteral("cache"), QStringLiteral("engine"), nullptr);
    Check(d.pDialog != nullptr, "the dialog is made");
    d.pDialog->SetDeleteCallback(d.pHost);
    // Asking for the id makes Qt create the native window without showing it.
    d.pDialog->winId();
    return d;
}

// The fixture textures and the system library are not rewritten here, so a change to them would
// carry over to later inputs.
CFuzzDialog& FreshDialog()
{
    CFuzzDialog& d = Dialog();
    EmptyFolder(d.strFavorites);
    EmptyFolder(d.strTemp);
    d.pHost->ResetProject();
    return d;
}

bool Request(const QString& strType, const QString& strParameter)
{
    return RawRequest(ViewRequest(strType, strParameter));
}

// The bytes go out unchanged, so they need not form the envelope that Request() builds.
bool RawRequest(const QByteArray& bytes)
{
    return DeliverCopyData(Dialog().pDialog, bytes);
}

QMap<QString, QByteArray> FolderContents(const QString& strFolder)
{
    QMap<QString, QByteArray> mapContents;
    // Hidden files count too, and one that cannot be opened still appears, with a marker as its
    // content.
    QDirIterator it(strFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString strPath = it.next();
        QFile file(strPath);
        mapContents.insert(QDir(strFolder).relativeFilePath(strPath),
                           file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return mapContents;
}

// The folder must end in "/", and its subfolders are not searched. Files whose names are not 32
// lowercase hex digits plus ".json" are skipped, so "s1.json" would go unchecked.
void CheckFavoriteFiles(const QString& strFolder)
{
    static const QRegularExpression s_id(QStringLiteral("^[0-9a-f]{32}\\.json$"));
    QSet<QString> setNames;
    const QStringList listFiles = QDir(strFolder).entryList(QDir::Files);
    for (const QString& strFile : listFiles)
    {
        if (!s_id.match(strFile).hasMatch())
        {
            continue;
        }
        QFile file(strFolder + strFile);
        Check(file.open(QIODevice::ReadOnly), "a favourite file is readable");
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        Check(document.isObject(), "a favourite file holds a whole JSON object");
        const QJsonObject material = document.object();
        Check(material.value(QStringLiteral("id")).toString() + QStringLiteral(".json") == strFile,
              "a favourite's id names its file");
        const QString strName = material.value(QStringLiteral("name")).toString();
        // A missing name reads as an empty string, so two favourites without names also fail here.
        Check(!setNames.contains(strName), "favourite names are unique");
        setNames.insert(strName);
    }
}
} // namespace mlfuzz
