#pragma once

// One library's materials as a list model for the tile view.

#include "MaterialFields.h"
#include "MaterialLook.h"
#include "MaterialSearch.h"

#include <functional>

#include <QAbstractListModel>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVector>

namespace ml::view
{
class CPreviewCache;

enum class ELibraryKind
{
    System,
    Cloud,
    Favorite,
    Project,
};

// What the tiles, the search and the panel need of a material, and its JSON as text: a library
// of many thousand materials is not kept as as many JSON objects.
struct CMaterialEntry
{
    QString strId;
    QString strName;
    QString strCategory;
    // The material's JSON: nJsonLength bytes from nJsonBegin of bytesJson, which is shared by all
    // materials of a library read from its text.
    QByteArray bytesJson;
    int nJsonBegin = 0;
    int nJsonLength = 0;
    // The diffuse texture's file as the library names it: nTextureLength bytes at nTextureAt of the
    // material's text where it stands there plainly, else strTextureFile. No path is kept per
    // material: it is made for the tiles that are painted (CMaterialModel::PreviewPath).
    int nTextureAt = -1;
    int nTextureLength = 0;
    QString strTextureFile;
    CSearchKey searchKey;
    CMaterialLook look;

    QJsonObject Json() const;
    // Empty when the material has no diffuse texture.
    QString TextureFile() const;
};

class CMaterialModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum ERole
    {
        IdRole = Qt::UserRole + 1,
        FavoriteRole,     // bool: the material is among the favourites (a star on its tile)
        PreviewStateRole, // int: CPreviewCache::EState of the tile's picture
    };
    // Whether a material of this library is a favourite; set by the view that knows them.
    using FavoriteTest = std::function<bool(const CMaterialEntry&)>;

    CMaterialModel(ELibraryKind eKind, const QString& strKey, CPreviewCache* pPreviews,
                   QObject* pParent = nullptr);

    ELibraryKind Kind() const { return m_eKind; }
    // "system", "favorite", "project" or "cloud:<id>": how scripts and the list name it.
    const QString& Key() const { return m_strKey; }
    // The library's own "id" (cloud: the library id of the id list).
    const QString& LibraryId() const { return m_strLibraryId; }
    const QString& Title() const { return m_strTitle; }
    void SetTitle(const QString& strTitle);
    // The title as the search compares it.
    const QString& FoldedTitle() const { return m_strFoldedTitle; }
    // Why the library's text could not be read (which file, the parser's reason); empty when it was.
    const QString& ReadError() const { return m_strReadError; }
    void SetReadError(const QString& strError) { m_strReadError = strError; }
    // Folder that relative "texture_file" texts follow.
    void SetTextureFolder(const QString& strFolder) { m_strTextureFolder = strFolder; }
    // Preview images by material id, taken before the diffuse texture (a cloud listing's).
    void SetPreviewPaths(const QHash<QString, QString>& hashPaths) { m_hashPreviewPaths = hashPaths; }
    // The picture of the material's tile: its preview image, else its diffuse texture's file in
    // the texture folder; empty when it has neither.
    QString PreviewPath(const CMaterialEntry& entry) const;

    // Replaces the content by the library object's "instances"; elements without a non-empty
    // string "id" are skipped.
    void Reset(const QJsonObject& jsonLibrary);
    // The same from the library's text, one material at a time; returns the library's other
    // members. A text that cannot be read leaves the library empty, its ReadError strErrorForm
    // with the reason for "%1".
    QJsonObject Reset(const QByteArray& bytesLibrary, const QString& strErrorForm);
    // Adds the material, or replaces the one with its id. False when it has no id.
    bool Put(const QJsonObject& jsonMaterial);
    bool Remove(const QString& strId);

    void SetFavoriteTest(const FavoriteTest& test) { m_favoriteTest = test; }
    // Tells the tiles that the favourite marks may have changed.
    void RefreshFavorites();
    // Materials the query finds; whether it finds any.
    int CountMatches(const CSearchQuery& query) const;
    bool HasMatch(const CSearchQuery& query) const;

    // Favourites: the id of the favourite made of the material with this origin key
    // (FavoriteOrigin.h), or empty.
    QString FavoriteByOrigin(const QString& strOriginKey) const { return m_hashByOrigin.value(strOriginKey); }

    int FindById(const QString& strId) const;
    int FindByName(const QString& strName) const;
    const CMaterialEntry& Entry(int nRow) const { return m_vecEntries.at(nRow); }
    // The material as compact JSON text, as requests carry it.
    QString MaterialText(int nRow) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole) const override;
    // Tiles can be dragged (onto the project).
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    CMaterialEntry MakeEntry(const CMaterialFields& fields, const QByteArray& bytesJson, int nBegin = 0,
                             int nLength = -1) const;
    void ResetTo(const QString& strLibraryId, QVector<CMaterialEntry> vecEntries);
    void onPreviewsReady();
    void IndexOrigins();

    ELibraryKind m_eKind;
    QString m_strKey;
    QString m_strLibraryId;
    QString m_strTitle;
    QString m_strFoldedTitle;
    QString m_strReadError;
    QString m_strTextureFolder;
    QHash<QString, QString> m_hashPreviewPaths;
    CPreviewCache* m_pPreviews;
    QVector<CMaterialEntry> m_vecEntries;
    FavoriteTest m_favoriteTest;
    QHash<QString, QString> m_hashByOrigin; // favourites only: origin key -> favourite id
};
} // namespace ml::view
