#pragma once

// The library view's window: libraries on the left, their materials as tiles, a search field,
// the actions of the protocol, and the properties of the selected project material.

#include "CCloudLibrarySource.h"
#include "CMaterialModel.h"
#include "platform/CopyDataCore.h"
#include "platform/QtCompat.h"

#include <QHash>
#include <QJsonObject>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QVector>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSlider;
class QSortFilterProxyModel;
class QStatusBar;
class QToolButton;

namespace ml::view
{
class CCloudHttpSource;
class CPreviewCache;
class CRequestSender;

struct CViewSettings
{
    ml::platform::NativeWindowHandle hDialog = 0; // the dialog's window: where requests go
    bool bDark = false;
    QString strCacheDir; // from the launch block, until the configuration names one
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

    bool HasConfiguration() const { return m_bConfigured; }
    bool IsLoading() const;
    CRequestSender* Sender() const { return m_pSender; }
    // Requests queued or being delivered, and those still waiting for their download.
    int PendingWork() const;

    // Shows the library and selects the material of that name; false when there is none.
    bool SelectMaterial(const QString& strLibrary, const QString& strName);
    bool ShowLibrary(const QString& strLibrary);
    // The selected material's id, or empty.
    QString SelectedId() const;
    bool HasMaterial(const QString& strLibrary, const QString& strName) const;
    void SetSearchText(const QString& strText);
    // The action named "apply", "confirm", "addToProject", "addToFavorite", "removeFavorite",
    // "duplicate", "delete", "rename", "close"; null for another name.
    QAction* Action(const QString& strName) const;
    // What the properties panel does once it has the new value; false when nothing was sent.
    bool RenameSelected(const QString& strNewName);
    bool SetSelectedColor(const QColor& color);
    bool SetSelectedRoughness(double dRoughness);
    // Centre of the material's tile, or of an action's button, in this window's coordinates;
    // (-1, -1) when it is not on screen.
    QPoint TileCentre(const QString& strLibrary, const QString& strName);
    QPoint ButtonCentre(const QString& strAction) const;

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

private:
    struct CSelection
    {
        CMaterialModel* pModel = nullptr;
        int nRow = -1;
        bool IsValid() const { return pModel && nRow >= 0; }
    };

    void BuildWidgets();
    void BuildActions();
    CMaterialModel* AddLibrary(ELibraryKind eKind, const QString& strKey, const QString& strTitle);
    CMaterialModel* Library(const QString& strKey) const;
    CMaterialModel* CurrentLibrary() const;
    CSelection Selected() const;
    void RemoveCloudLibraries();
    void RefreshLibraryTitles();
    void UpdateActions();
    void UpdateProperties();
    void ShowStatus(const QString& strText);
    bool SendRequest(const QString& strType, const QString& strParameter);
    QString SourceParameter(const CMaterialModel* pModel, const QString& strId,
                            const QString& strMaterialText) const;
    // "AddMaterialToProject" or "AddMaterialToFavorite"; a cloud material is downloaded first.
    void SendSourceRequest(const QString& strType, const CSelection& selection);
    void onDownloadFinished(int nTicket, const QJsonObject& jsonMaterial, int nMissingTextures);
    void onDownloadProgress(int nDone, int nTotal);
    bool UpdateProjectMaterial(const QJsonObject& jsonMaterial, const QString& strProperty);

    void HandleEvent(const QString& strEvent, const QJsonObject& jsonPayload);
    void onConfiguration(const QJsonObject& jsonPayload);
    void onFavoriteConfiguration(const QJsonObject& jsonPayload);
    void onMaterialAdded(CMaterialModel* pModel, const QJsonObject& jsonPayload, const QString& strWhere);
    void onNameGranted(const QJsonObject& jsonPayload);
    void onDeleteConfirmed(const QJsonObject& jsonPayload);
    void onCloudLibraryReady(const QString& strLibId, const CCloudLibrarySource::CContent& content);

    void onLibraryChanged(int nRow);
    void onTileActivated(const QModelIndex& index);
    void onTileMenu(const QPoint& pt);
    void onApply(const QString& strOperateType);
    void onAddToProject();
    void onAddToFavorite();
    void onRemoveFavorite();
    void onDuplicate();
    void onDelete();
    void onRenameClicked();
    void onColorClicked();
    void onRoughnessEdited();
    void onClose();
    void onRequestDone(const QString& strType, bool bDelivered, qint64 nResult);

    CViewSettings m_settings;
    CPreviewCache* m_pPreviews = nullptr;
    CRequestSender* m_pSender = nullptr;
    CCloudLibrarySource* m_pCloudSource = nullptr;
    CCloudHttpSource* m_pCloudHttp = nullptr; // the same object, when MATERIALLIB_CLOUD_URL is set
    QVector<CMaterialModel*> m_vecLibraries;  // in the order of the library list
    QSortFilterProxyModel* m_pFilter = nullptr;

    QListWidget* m_pLibraryList = nullptr;
    QListView* m_pTiles = nullptr;
    QLineEdit* m_pSearch = nullptr;
    QLabel* m_pCountLabel = nullptr;
    QStatusBar* m_pStatus = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QHash<QString, QAction*> m_hashActions;
    QHash<QString, QToolButton*> m_hashButtons;
    QLabel* m_pPropertiesTitle = nullptr;
    QLineEdit* m_pNameEdit = nullptr;
    QPushButton* m_pRenameButton = nullptr;
    QPushButton* m_pColorButton = nullptr;
    QSlider* m_pRoughnessSlider = nullptr;
    QLabel* m_pRoughnessLabel = nullptr;
    QLabel* m_pDetailsLabel = nullptr;

    bool m_bConfigured = false;
    bool m_bApplyShown = false;
    QString m_strCacheDir;
    QHash<QString, QString> m_hashPendingRenames; // id -> the name asked for
    QHash<QString, QString> m_hashPendingDeletes; // id -> name, for the answer's message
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
