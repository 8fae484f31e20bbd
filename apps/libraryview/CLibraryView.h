#pragma once

// The library view's window: libraries on the left, their materials as tiles, a search field,
// the actions of the protocol, and the properties of the selected material.
//
// Its members are split by role: CLibraryView.cpp builds the window and keeps the actions in
// step with the selection; CLibraryViewClient.cpp is the dialog's client (requests, answers and
// the state they leave); CLibraryViewStates.cpp says what the grid shows while loading, empty,
// offline or without matches; CLibraryViewProbe.cpp is what the automation script asks.

#include "CCloudLibrarySource.h"
#include "CMaterialModel.h"
#include "platform/CopyDataCore.h"
#include "platform/QtCompat.h"

#include <memory>

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QVector>
#include <QWidget>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSlider;
class QSplitter;
class QStatusBar;
class QToolBar;
class QToolButton;
class QUndoStack;

namespace ml::view
{
class CCloudHttpSource;
class CFittedLabel;
class CLibraryList;
class CMatchCounts;
class CPreviewCache;
class CPropertiesPanel;
class CRequestSender;
class CSearchFilter;
class CTileView;
class CViewPreferences;

struct CViewSettings
{
    ml::platform::NativeWindowHandle hDialog = 0; // the dialog's window: where requests go
    bool bDark = false;
    QString strCacheDir;     // from the launch block, until the configuration names one
    qreal dPixelRatio = 0.0; // the dialog's device pixel ratio when the launch block names it
    // Where the tiles' size, the order and the recently used are kept between sessions; empty:
    // for this session only.
    QString strPreferencesFile;
};

class CLibraryView final : public QWidget
{
    Q_OBJECT

public:
    explicit CLibraryView(const CViewSettings& settings, QWidget* pParent = nullptr);
    ~CLibraryView() override;

    // Opens the window for the dialog's messages; the native window is created here.
    bool Listen();
    // Sends "RequestConfigurationInfo".
    void RequestConfiguration();

    // Handles one dialog message (the bytes of its JSON text); what nativeEvent calls.
    bool HandleDialogMessage(const QByteArray& bytes);

    // Both configuration events are in: the dialog sends its favourites right after the rest.
    bool HasConfiguration() const { return m_bConfigured && m_bFavoritesConfigured; }
    bool IsLoading() const;
    // Tile pictures still being read or fetched.
    int PendingPreviews() const;
    CRequestSender* Sender() const { return m_pSender; }
    // Requests queued or being delivered, and those still waiting for their download.
    int PendingWork() const;

    // Shows the library and selects the material of that name; false when there is none.
    // bAdd: adds it to the selection (as Ctrl+click does).
    bool SelectMaterial(const QString& strLibrary, const QString& strName, bool bAdd = false);
    bool ShowLibrary(const QString& strLibrary);
    // The selected material's id, or empty.
    QString SelectedId() const;
    bool HasMaterial(const QString& strLibrary, const QString& strName) const;
    bool IsFavoriteMaterial(const QString& strLibrary, const QString& strName) const;
    void SetSearchText(const QString& strText);
    // The action named "apply", "confirm", "addToProject", "addToFavorite" (the favourite
    // toggle), "removeFavorite", "duplicate", "delete" (asks first), "confirmDelete",
    // "cancelDelete", "rename", "retry", "search", "undo", "redo", "close"; null for another name.
    QAction* Action(const QString& strName) const;
    // Adds the selected materials to the favourites even when they are favourites already.
    bool AddSelectedToFavorites();
    // What the properties panel does once it has the new value; false when nothing was sent.
    bool RenameSelected(const QString& strNewName);
    bool SetSelectedColor(const QColor& color);
    bool SetSelectedRoughness(double dRoughness);
    // Centre of the material's tile, or of an action's button, in this window's coordinates;
    // (-1, -1) when it is not on screen.
    QPoint TileCentre(const QString& strLibrary, const QString& strName);
    QPoint ButtonCentre(const QString& strAction) const;
    // Centre of the library's entry in the list (a drop target).
    QPoint LibraryCentre(const QString& strLibrary) const;
    // What the script's "state" line compares: the grid's sentence, "" when tiles show.
    QString GridNotice() const;
    QString NoticeBarText() const;
    QString NameHintText() const;
    QString LibraryTitle(const QString& strLibrary) const;

signals:
    // After the view has handled a customised event (payload parsed; empty when not an object).
    void eventHandled(const QString& strEvent, const QJsonObject& jsonPayload);
    void librariesChanged();
    // A download ahead of an add or favourite request has ended: the request went to the
    // sender, or it was not sent (strWhy).
    void downloadEnded(bool bSent, const QString& strWhy);
    void deleteWindowReceived();

protected:
    bool nativeEvent(const QByteArray& eventType, void* pMessage, ml::NativeEventResult* pResult) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    struct CSelection
    {
        CMaterialModel* pModel = nullptr;
        int nRow = -1;
        bool IsValid() const { return pModel && nRow >= 0; }
    };
    // Cloud library state beyond its content.
    struct CCloudState
    {
        bool bLoaded = false;
        bool bOffline = false;
        QDateTime timeCached;
        QString strReason;
    };

    // CLibraryView.cpp: the window.
    void BuildActions();
    void BuildWidgets();
    CMaterialModel* AddLibrary(ELibraryKind eKind, const QString& strKey, const QString& strTitle);
    CMaterialModel* Library(const QString& strKey) const;
    CMaterialModel* CurrentLibrary() const;
    CSelection Selected() const;
    // Every selected tile, in the grid's order; the current one first.
    QVector<CSelection> SelectedAll() const;
    void RemoveCloudLibraries();
    void RefreshLibraryTitles();
    // The search's query for the text: with close matches when its words find nothing.
    CSearchQuery QueryFor(const QString& strText) const;
    void FitSidebar();
    void UpdateActions();
    void UpdateProperties();
    void ShowStatus(const QString& strText);
    void onLibraryChanged(int nRow);
    // The category filter's entries for the shown library; back to every category.
    void RefreshCategories();
    void onTileActivated(const QModelIndex& index);
    void onTileMenu(const QPoint& pt);
    void onTilesDropped(const QString& strTarget, const QString& strSource, const QStringList& listIds);
    void onEscape();
    // The delete question over the foot of the grid.
    void PlaceConfirmBar();
    // The tiles at this size (stepped and clamped), kept for the next session.
    void SetTileSize(int nSize);
    // The material was applied, added or edited: first among the recently used.
    void MarkUsed(const CMaterialModel* pModel, const QString& strId);

    // CLibraryViewStates.cpp: what the grid and the notice bar say.
    void UpdateStates();

    // CLibraryViewClient.cpp: requests and answers.
    bool SendRequest(const QString& strType, const QString& strParameter);
    QString SourceParameter(const QString& strType, const CMaterialModel* pModel, const QString& strId,
                            const QJsonObject& jsonMaterial) const;
    // "AddMaterialToProject" or "AddMaterialToFavorite"; a cloud material is downloaded first.
    void SendSourceRequest(const QString& strType, const CSelection& selection);
    void onDownloadFinished(int nTicket, const QJsonObject& jsonMaterial, int nMissingTextures);
    void onDownloadProgress(int nDone, int nTotal);
    // Cancel beside the progress: the downloads stop and their requests are not sent.
    void onCancelDownloads();
    bool UpdateProjectMaterial(const QJsonObject& jsonMaterial, const QString& strProperty);
    // Undo and redo: an edit of this session is kept as the member's value before and after;
    // carrying one out sends the same requests as the edit itself (the name through the check).
    void RecordEdit(const QString& strId, const QString& strMember, const QJsonValue& valueBefore,
                    const QJsonValue& valueAfter, const QString& strProperty);
    void ApplyEdit(const QString& strId, const QString& strMember, const QJsonValue& value,
                   const QString& strProperty);
    bool AskName(const QString& strId, const QString& strName);
    // A favourite toggle of the material with this source key ("<library>\n<id>").
    void RecordFavoriteToggle(const QString& strSourceKey, bool bNowFavorite);
    void ApplyFavorite(const QString& strSourceKey, bool bFavorite);
    // The favourite that stands for this material: its own id in the favourites, the favourite
    // that records it as its origin, or the copy made of it in this run; empty when none.
    QString FavoriteIdOf(const CMaterialModel* pModel, const CMaterialEntry& entry) const;
    bool RemoveFavorite(const QString& strFavoriteId);
    // Each of them; the status counts them.
    void RemoveFavorites(const QStringList& listIds);

    // hashTexts: the payload's library texts ("SysJsonString", ...), as UTF-8 bytes.
    void HandleEvent(const QString& strEvent, const QJsonObject& jsonPayload,
                     const QHash<QString, QByteArray>& hashTexts);
    void onConfiguration(const QJsonObject& jsonPayload, const QHash<QString, QByteArray>& hashTexts);
    void onFavoriteConfiguration(const QJsonObject& jsonPayload, const QHash<QString, QByteArray>& hashTexts);
    void onMaterialAdded(CMaterialModel* pModel, const QJsonObject& jsonPayload, const QString& strWhere);
    void onNameGranted(const QJsonObject& jsonPayload);
    void onDeleteConfirmed(const QJsonObject& jsonPayload);
    void onCloudLibraryReady(const QString& strLibId, const CCloudLibrarySource::CContent& content);
    void onCloudFetchFinished(const QString& strLibId);
    void onRetry();

    // The next nCount answers that add to the library are counted in one message.
    void ExpectBatch(const QString& strLibraryKey, int nCount);
    void onApply(const QString& strOperateType);
    void onAddToProject();
    void onToggleFavorite();
    void onRemoveFavorite();
    void onDuplicate();
    void onAskDelete();
    void onConfirmDelete();
    void onCancelDelete();
    void onColorClicked();
    void onClose();
    void onRequestDone(const QString& strType, bool bDelivered, qint64 nResult);

    CViewSettings m_settings;
    std::unique_ptr<CViewPreferences> m_pPreferences;
    CPreviewCache* m_pPreviews = nullptr;
    CPreviewCache* m_pLargePreviews = nullptr; // the properties' picture of the selected material
    bool m_bLargePreviewLoading = false;       // it shows the loading mark until its signal
    CRequestSender* m_pSender = nullptr;
    CCloudLibrarySource* m_pCloudSource = nullptr;
    CCloudHttpSource* m_pCloudHttp = nullptr; // the same object, when MATERIALLIB_CLOUD_URL is set
    QVector<CMaterialModel*> m_vecLibraries;  // in the order of the library list
    CSearchFilter* m_pFilter = nullptr;
    CMatchCounts* m_pMatchCounts = nullptr;

    QSplitter* m_pSplitter = nullptr;
    CLibraryList* m_pLibraryList = nullptr;
    CTileView* m_pTiles = nullptr;
    QLineEdit* m_pSearch = nullptr;
    CFittedLabel* m_pCountLabel = nullptr;
    QComboBox* m_pCategory = nullptr; // the shown library's categories, "All categories" first
    QComboBox* m_pSort = nullptr;
    QSlider* m_pTileSize = nullptr;
    QToolBar* m_pToolBar = nullptr;
    QStatusBar* m_pStatus = nullptr;
    CFittedLabel* m_pStatusText = nullptr; // the status bar's message, elided
    QProgressBar* m_pProgress = nullptr;
    QPushButton* m_pCancelDownloads = nullptr;
    QHash<QString, QAction*> m_hashActions;
    QHash<QString, QWidget*> m_hashButtons;
    CPropertiesPanel* m_pProperties = nullptr;
    QFrame* m_pConfirmBar = nullptr;
    CFittedLabel* m_pConfirmText = nullptr;
    QFrame* m_pNoticeBar = nullptr;
    CFittedLabel* m_pNoticeText = nullptr;

    bool m_bConfigured = false;
    bool m_bFavoritesConfigured = false;
    bool m_bSidebarMoved = false;
    bool m_bApplyShown = false;
    QString m_strCacheDir;
    QHash<QString, QString> m_hashPendingRenames;  // id -> the name asked for
    QHash<QString, QString> m_hashPendingDeletes;  // id -> name, for the answer's message
    QStringList m_listDeleteAsked;                 // ids the confirmation bar names
    QStringList m_listFavoriteSources;             // "<library>\n<id>" per favourite request, in order
    QHash<QString, QString> m_hashFavoriteCopies;  // "<library>\n<id>" -> the favourite's id
    QHash<QString, CCloudState> m_hashCloudStates; // by library key
    // Answers expected for a request made of several selected materials, by the target library's
    // key: the status counts them ("3 materials added to the project").
    struct CBatch
    {
        int nExpected = 0;
        int nArrived = 0;
    };
    QHash<QString, CBatch> m_hashBatches;
    QUndoStack* m_pUndo = nullptr;
    QSet<QString> m_setReplayedRenames;   // ids whose name check an undo or redo asked for
    QSet<QString> m_setReplayedFavorites; // source keys whose favourite an undo or redo asked for
    struct CDownload
    {
        QString strType;    // the request that follows
        QString strLibrary; // the model's key
        QString strId;
        QString strName;
    };
    QHash<int, CDownload> m_hashDownloads; // by ticket
};
} // namespace ml::view
