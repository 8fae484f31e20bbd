/*
 * Turns a library, given as a JSON object or as raw text, into rows of a Qt list model and answers
 * the view's questions about each tile. Both ways of loading gather their entries in a local
 * vector and hand it to one swap inside a model reset; later single changes go through Put and
 * Remove with the matching row signals. Each change rebuilds the origin index before its closing
 * signal, so a slot that reacts finds rows and index in step. Pictures come from a preview cache,
 * which may be null; its ready signal makes the rows repaint.
 */
#include "CMaterialModel.h"

#include "CPreviewCache.h"
#include "DisplayName.h"
#include "FavoriteOrigin.h"
#include "LibraryText.h"
#include "MaterialSearch.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>

namespace ml::view
{
CMaterialModel::CMaterialModel(ELibraryKind eKind, const QString& strKey, CPreviewCache* pPreviews,
                               QObject* pParent)
    : QAbstractListModel(pParent)
    , m_eKind(eKind)
    , m_strKey(strKey)
    , m_pPreviews(pPreviews)
{
    // The key serves as the title until another is set. It goes through SetTitle so that the
    // folded title for the search is filled as well.
    SetTitle(strKey);
    if (eKind == ELibraryKind::Cloud)
    {
        // The key is taken to start with the prefix, whose six characters are cut: "cloud:ab12"
        // gives "ab12".
        m_strLibraryId = strKey.mid(int(qstrlen("cloud:")));
    }
    if (m_pPreviews)
    {
        connect(m_pPreviews, &CPreviewCache::previewsReady, this, &CMaterialModel::onPreviewsReady);
    }
}

QJsonObject CMaterialEntry::Json() const
{
    // Parses the material's slice on each call, so a caller that needs several values should keep
    // the object. Text that is not a JSON object gives an empty one, not an error.
    return QJsonDocument::fromJson(bytesJson.mid(nJsonBegin, nJsonLength)).object();
}

QString CMaterialEntry::TextureFile() const
{
    // The texture's position counts from the start of the material's own text, so both offsets add
    // up: a material at 1000 with its texture at 40 is read from byte 1040. The bytes are taken as
    // they stand, without undoing JSON escapes.
    return nTextureAt < 0
               ? strTextureFile
               : QString::fromUtf8(bytesJson.constData() + nJsonBegin + nTextureAt, nTextureLength);
}

QString CMaterialModel::PreviewPath(const CMaterialEntry& entry) const
{
    // An id without a preview image yields an empty string and falls through to the texture. The
    // folder is applied at this moment, so a folder set after loading holds for entries already
    // present.
    const QString strPreview = m_hashPreviewPaths.value(entry.strId);
    return strPreview.isEmpty() ? ResolveTexturePath(m_strTextureFolder, entry.TextureFile()) : strPreview;
}

CMaterialEntry CMaterialModel::MakeEntry(const CMaterialFields& fields, const QByteArray& bytesJson,
                                         int nBegin, int nLength) const
{
    CMaterialEntry entry;
    entry.strId = fields.strId;
    entry.strName = fields.strName;
    entry.strCategory = fields.strCategory;
    entry.bytesJson = bytesJson;
    entry.nJsonBegin = nBegin;
    // A negative length means that bytesJson holds this one material and nothing else, as Put and
    // the JSON object form of Reset pass it.
    entry.nJsonLength = nLength < 0 ? bytesJson.size() : nLength;
    entry.nTextureAt = fields.nTextureAt;
    entry.nTextureLength = fields.nTextureLength;
    // The name is stored as a string of its own just where the text has no plain copy to point at.
    if (entry.nTextureAt < 0)
    {
        entry.strTextureFile = fields.strTextureFile;
    }
    entry.look = fields.look;
    // Prepared once per entry, so that a search over all rows compares ready keys.
    entry.searchKey = SearchKeyOf(entry.strName, entry.strCategory, entry.strId);
    return entry;
}

namespace
{
// Categories repeat across a library: one string of each (and of its folded form), not one per
// material.
using CategoryTable = QHash<QString, QPair<QString, QString>>;

void ShareCategory(CMaterialEntry& entry, CategoryTable& table)
{
    auto it = table.constFind(entry.strCategory);
    if (it == table.constEnd())
    {
        // The first entry with a category supplies the strings; later equal ones are swapped for
        // these. QString shares its data when copied, so 5000 materials in "Metal" end up with one
        // buffer for it.
        it = table.insert(entry.strCategory, {entry.strCategory, entry.searchKey.strCategory});
    }
    entry.strCategory = it->first;
    entry.searchKey.strCategory = it->second;
}
} // namespace

void CMaterialModel::Reset(const QJsonObject& jsonLibrary)
{
    QVector<CMaterialEntry> vecEntries;
    CategoryTable tableCategories;
    const QJsonArray arrayInstances = jsonLibrary.value(QLatin1String("instances")).toArray();
    vecEntries.reserve(arrayInstances.size());
    for (const QJsonValue& value : arrayInstances)
    {
        const QJsonObject jsonMaterial = value.toObject();
        if (!jsonMaterial.value(QLatin1String("id")).toString().isEmpty())
        {
            // Each material is written out as its own compact text, so the entry does not depend
            // on the library object after the load.
            vecEntries.push_back(MakeEntry(MaterialFieldsOf(jsonMaterial),
                                           QJsonDocument(jsonMaterial).toJson(QJsonDocument::Compact)));
            ShareCategory(vecEntries.last(), tableCategories);
        }
    }
    ResetTo(jsonLibrary.value(QLatin1String("id")).toString(), std::move(vecEntries));
}

QJsonObject CMaterialModel::Reset(const QByteArray& bytesLibrary, const QString& strErrorForm)
{
    QString strError;
    QVector<CMaterialEntry> vecEntries;
    CategoryTable tableCategories;
    // The first callback receives one material with its range in the text, and the entries keep
    // that range next to the shared bytes. The second receives a count, used to reserve the
    // vector.
    const QJsonObject jsonLibrary = ReadLibraryText(
        bytesLibrary, strError,
        [&](const QByteArray& bytesText, int nBegin, int nLength, const CMaterialFields& fields) {
            if (!fields.strId.isEmpty())
            {
                vecEntries.push_back(MakeEntry(fields, bytesText, nBegin, nLength));
                ShareCategory(vecEntries.last(), tableCategories);
            }
        },
        [&vecEntries](int nCount) { vecEntries.reserve(nCount); });
    // The reader may have delivered materials before it met the error. They are dropped, so a
    // broken text gives an empty library and not half of one.
    if (!strError.isEmpty())
    {
        vecEntries.clear();
    }
    // Set before the reset: whoever the reset reaches reads it.
    SetReadError(strError.isEmpty() ? QString() : strErrorForm.arg(strError));
    ResetTo(jsonLibrary.value(QLatin1String("id")).toString(), std::move(vecEntries));
    return jsonLibrary;
}

void CMaterialModel::ResetTo(const QString& strLibraryId, QVector<CMaterialEntry> vecEntries)
{
    beginResetModel();
    // A cloud library keeps the id cut from its key in the constructor; an id in the loaded
    // content does not replace it.
    if (m_eKind != ELibraryKind::Cloud)
    {
        m_strLibraryId = strLibraryId;
    }
    m_vecEntries = std::move(vecEntries);
    // Must precede endResetModel: a slot on the reset may already ask FavoriteByOrigin.
    IndexOrigins();
    endResetModel();
}

bool CMaterialModel::Put(const QJsonObject& jsonMaterial)
{
    CMaterialEntry entry =
        MakeEntry(MaterialFieldsOf(jsonMaterial), QJsonDocument(jsonMaterial).toJson(QJsonDocument::Compact));
    if (entry.strId.isEmpty())
    {
        return false;
    }
    const int nRow = FindById(entry.strId);
    if (nRow >= 0)
    {
        // Replaced in place, so the row number stays and selections or persistent indexes on it
        // remain valid.
        m_vecEntries[nRow] = std::move(entry);
        IndexOrigins();
        emit dataChanged(index(nRow), index(nRow));
        return true;
    }
    // Appended at the end: with three rows present, the new one is row 3, and first and last are
    // the same number.
    beginInsertRows(QModelIndex(), m_vecEntries.size(), m_vecEntries.size());
    m_vecEntries.push_back(std::move(entry));
    IndexOrigins();
    endInsertRows();
    return true;
}

bool CMaterialModel::Remove(const QString& strId)
{
    const int nRow = FindById(strId);
    if (nRow < 0)
    {
        return false;
    }
    beginRemoveRows(QModelIndex(), nRow, nRow);
    m_vecEntries.removeAt(nRow);
    IndexOrigins();
    endRemoveRows();
    return true;
}

// Parses the JSON of every favourite, so one Put or Remove costs time in proportion to the whole
// list. For the other kinds the hash stays empty and FavoriteByOrigin answers with an empty id.
void CMaterialModel::IndexOrigins()
{
    if (m_eKind != ELibraryKind::Favorite)
    {
        return;
    }
    // Whole, not patched: two favourites may share an origin, and removing one leaves the other.
    m_hashByOrigin.clear();
    for (const CMaterialEntry& entry : qAsConst(m_vecEntries))
    {
        const QString strKey = RecordedOriginKey(entry.Json());
        // The earliest row with an origin wins. When it is removed, the rebuild lets the next one
        // with the same origin take its place.
        if (!strKey.isEmpty() && !m_hashByOrigin.contains(strKey))
        {
            m_hashByOrigin.insert(strKey, entry.strId);
        }
    }
}

// Linear search with exact comparison, giving the first match or -1. Loading does not merge equal
// ids, so a later duplicate is not reached from here.
int CMaterialModel::FindById(const QString& strId) const
{
    for (int i = 0; i < m_vecEntries.size(); ++i)
    {
        if (m_vecEntries.at(i).strId == strId)
        {
            return i;
        }
    }
    return -1;
}

int CMaterialModel::FindByName(const QString& strName) const
{
    for (int i = 0; i < m_vecEntries.size(); ++i)
    {
        if (m_vecEntries.at(i).strName == strName)
        {
            return i;
        }
    }
    return -1;
}

QString CMaterialModel::MaterialText(int nRow) const
{
    // Parsed and written again because a slice of a library's text may carry that text's line
    // breaks and indentation. The row must exist.
    return QString::fromUtf8(QJsonDocument(m_vecEntries.at(nRow).Json()).toJson(QJsonDocument::Compact));
}

int CMaterialModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children, so a valid parent reports none.
    return parent.isValid() ? 0 : m_vecEntries.size();
}

QVariant CMaterialModel::data(const QModelIndex& index, int nRole) const
{
    if (!index.isValid() || index.row() >= m_vecEntries.size())
    {
        return {};
    }
    const CMaterialEntry& entry = m_vecEntries.at(index.row());
    switch (nRole)
    {
    case Qt::DisplayRole:
        return DisplayName(entry.strName);
    case Qt::ToolTipRole: {
        const QString strCategory = DisplayName(entry.strCategory);
        return strCategory.isEmpty() ? DisplayName(entry.strName)
                                     : DisplayName(entry.strName) + QLatin1Char('\n') + strCategory;
    }
    case Qt::DecorationRole:
        // Asking for the picture may also start the load of its texture; until that is done the
        // cache hands out a placeholder.
        return m_pPreviews ? m_pPreviews->Tile(PreviewPath(entry), entry.look) : QVariant();
    case PreviewStateRole: {
        CPreviewCache::EState eState = CPreviewCache::EState::Ready;
        if (m_pPreviews)
        {
            // Called for the state alone, yet it starts a load just as painting does. Without a
            // cache the state stays Ready.
            m_pPreviews->Tile(PreviewPath(entry), entry.look, &eState);
        }
        return int(eState);
    }
    case FavoriteRole:
        return m_eKind == ELibraryKind::Favorite || (m_favoriteTest && m_favoriteTest(entry));
    case Qt::AccessibleTextRole: {
        // What a screen reader says of a tile: its name, its library and whether it is a favourite.
        const bool bFavorite = m_eKind != ELibraryKind::Favorite && m_favoriteTest && m_favoriteTest(entry);
        return bFavorite ? tr("%1, %2, favourite").arg(entry.strName, m_strTitle)
                         : tr("%1, %2").arg(entry.strName, m_strTitle);
    }
    case Qt::AccessibleDescriptionRole:
        return entry.strCategory;
    case IdRole:
        return entry.strId;
    default:
        return {};
    }
}

Qt::ItemFlags CMaterialModel::flags(const QModelIndex& index) const
{
    const Qt::ItemFlags eFlags = QAbstractListModel::flags(index);
    return index.isValid() ? eFlags | Qt::ItemIsDragEnabled : eFlags;
}

void CMaterialModel::RefreshFavorites()
{
    // An empty model has no last row: size minus one would be -1, an invalid index.
    if (!m_vecEntries.isEmpty())
    {
        emit dataChanged(index(0), index(m_vecEntries.size() - 1), {FavoriteRole});
    }
}

int CMaterialModel::CountMatches(const CSearchQuery& query) const
{
    if (query.IsEmpty())
    {
        return m_vecEntries.size();
    }
    int nCount = 0;
    for (const CMaterialEntry& entry : m_vecEntries)
    {
        nCount += query.Matches(entry.searchKey, m_strFoldedTitle) ? 1 : 0;
    }
    return nCount;
}

bool CMaterialModel::HasMatch(const CSearchQuery& query) const
{
    // Stops at the first hit, so it is cheaper than counting when the number does not matter.
    return std::any_of(m_vecEntries.cbegin(), m_vecEntries.cend(), [&](const CMaterialEntry& entry) {
        return query.Matches(entry.searchKey, m_strFoldedTitle);
    });
}

void CMaterialModel::SetTitle(const QString& strTitle)
{
    // Both forms must change together, since matching reads the folded one. No signal is sent;
    // views that show the title have to be told by the caller.
    m_strTitle = strTitle;
    m_strFoldedTitle = FoldForSearch(strTitle);
}

void CMaterialModel::onPreviewsReady()
{
    if (!m_vecEntries.isEmpty())
    {
        // The signal does not say which paths are done, so the whole range is reported. The state
        // role goes along because it changes with the picture.
        emit dataChanged(index(0), index(m_vecEntries.size() - 1), {Qt::DecorationRole, PreviewStateRole});
    }
}
} // namespace ml::view
