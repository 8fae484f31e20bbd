#pragma once

// One library's materials as a list model for the tile view.

#include "MaterialLook.h"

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

struct CMaterialEntry
{
    QString strId;
    QString strName;
    QJsonObject jsonMaterial;
    QString strPreviewPath; // empty when the material has no diffuse texture
    CMaterialLook look;
};

class CMaterialModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum ERole
    {
        IdRole = Qt::UserRole + 1,
    };

    CMaterialModel(ELibraryKind eKind, const QString& strKey, CPreviewCache* pPreviews,
                   QObject* pParent = nullptr);

    ELibraryKind Kind() const { return m_eKind; }
    // "system", "favorite", "project" or "cloud:<id>": how scripts and the list name it.
    const QString& Key() const { return m_strKey; }
    // The library's own "id" (cloud: the library id of the id list).
    const QString& LibraryId() const { return m_strLibraryId; }
    const QString& Title() const { return m_strTitle; }
    void SetTitle(const QString& strTitle) { m_strTitle = strTitle; }
    // Folder that relative "texture_file" texts follow.
    void SetTextureFolder(const QString& strFolder) { m_strTextureFolder = strFolder; }
    // Preview images by material id, taken before the diffuse texture (a cloud listing's).
    void SetPreviewPaths(const QHash<QString, QString>& hashPaths) { m_hashPreviewPaths = hashPaths; }

    // Replaces the content by the library object's "instances"; elements without a non-empty
    // string "id" are skipped.
    void Reset(const QJsonObject& jsonLibrary);
    // Adds the material, or replaces the one with its id. False when it has no id.
    bool Put(const QJsonObject& jsonMaterial);
    bool Remove(const QString& strId);

    int FindById(const QString& strId) const;
    int FindByName(const QString& strName) const;
    const CMaterialEntry& Entry(int nRow) const { return m_vecEntries.at(nRow); }
    // The material as compact JSON text, as requests carry it.
    QString MaterialText(int nRow) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole) const override;

private:
    CMaterialEntry MakeEntry(const QJsonObject& jsonMaterial) const;
    void onPreviewsReady();

    ELibraryKind m_eKind;
    QString m_strKey;
    QString m_strLibraryId;
    QString m_strTitle;
    QString m_strTextureFolder;
    QHash<QString, QString> m_hashPreviewPaths;
    CPreviewCache* m_pPreviews;
    QVector<CMaterialEntry> m_vecEntries;
};
} // namespace ml::view
