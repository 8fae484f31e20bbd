#pragma once

#include "MaterialLibExport.h"

#include <functional>
#include <memory>
#include <orvane/AppearanceModel.h>
#include <vector>

#include <QDialog>
#include <QMap>
#include <QPoint>
#include <QString>
#include <QVector>

class QCloseEvent;
class QJsonObject;
class QMouseEvent;
class QPaintEvent;
class QShowEvent;
class CMaterialRequestHandler;
namespace ml
{
class CNameIndex;
struct CViewSlot;
struct CViewStop;
class CRequestQueue;
struct CLibraryMaterialRequest;
struct CTexturesCopied;
} // namespace ml

/// The host's veto on the deletion of a project material (docs/host.md).
class MATERIALLIB_EXPORT IDeleteCallback
{
public:
    /// Called on the GUI thread before a project material is deleted.
    /// \param matId the material's id in the "Customer Library".
    /// \return true when the host refuses the deletion (the material stays).
    virtual bool IsDeleteRefused(const QString& matId) = 0;
    // Defined in the library, so that its vtable and type information exist once, there.
    virtual ~IDeleteCallback();
};

/// The material library dialog: a frameless QDialog that embeds the library view's window.
/// Obtain it with GetSingletonInstance and show it with show(); call every member on the GUI
/// thread. The integrator's guide: docs/host.md.
class MATERIALLIB_EXPORT CMaterialLibApplication : public QDialog
{
    Q_OBJECT

public:
    /// The current dialog, or null; never constructs.
    static CMaterialLibApplication* GetSingletonInstance();
    /// The dialog, constructed (hidden, with its view started) at the first call. A later call
    /// returns the same dialog while its view runs and ignores its arguments; one whose view
    /// stopped is kept and its view restarted; a dialog whose view never started is deleted and
    /// constructed anew, so keep no pointer across calls.
    /// \param viewArgument a text for the view, opaque to the dialog (launch block "ViewArgument").
    /// \param pMaterialLibrary the host's library; its user library "Customer Library" holds the
    ///        project's materials. Not owned; must outlive the dialog.
    /// \param userToken the cloud user's token, or empty.
    /// \param libIdList the cloud library ids to show, separated by commas, in order.
    /// \param cacheDir one plain folder name: the cloud cache below the local material folder.
    /// \param engineType the host's renderer name, opaque to the dialog.
    /// \param parent the dialog's Qt parent, which deletes it; or null.
    /// \return the dialog; it shows a failure text in place of the view when none runs.
    static CMaterialLibApplication* GetSingletonInstance(const QString& viewArgument,
                                                         kvt::CMaterialLibrary* pMaterialLibrary,
                                                         const QString& userToken, const QString& libIdList,
                                                         const QString& cacheDir, const QString& engineType,
                                                         QWidget* parent);
    /// As the 7-argument form, with an options text for the view and the dialog.
    /// \param options a JSON object as text; "Theme" "dark" gives the dark theme; passed on to
    ///        the view (launch block "Options").
    static CMaterialLibApplication* GetSingletonInstance(const QString& viewArgument, const QString& options,
                                                         kvt::CMaterialLibrary* pMaterialLibrary,
                                                         const QString& userToken, const QString& libIdList,
                                                         const QString& cacheDir, const QString& engineType,
                                                         QWidget* parent);
    /// Ends the view (it gets "DeleteWindow", then a short time to leave); afterwards
    /// GetSingletonInstance() returns null.
    ~CMaterialLibApplication() override;

    /// Sets the host's veto on deletions; null accepts every deletion. Not owned.
    void SetDeleteCallback(IDeleteCallback* pDeleteCallback);
    /// Whether the view shows its Apply button, in every configuration sent after the call.
    void SetApplyBtnStatus(bool bApplyBtnStatus);
    /// Sends the view a customised event: the dialog message "SendCustomizedEvent" (docs/protocol.md).
    void SendCustomizedEvent(const QString& strEventName, const QString& strEventText);

signals:
    /// The view applies a project material; operateType is the view's "OperateType" ("confirm"
    /// closes the dialog after the signal).
    void ApplyMaterialSignal(kvt::CAppearanceInstancePtr& pAppearance, const QString& operateType);
    /// The ids of the project materials changed since the last hand-over: after each apply and
    /// when the dialog is closed (operateType "close").
    void UpdateMaterialsSignal(QVector<kvt::String> editedMatIdList, const QString& operateType);
    /// Declared for the host's own use; the dialog does not emit it.
    void DeleteConfirmResultSignal(const QString& matId, bool result);

protected:
    void onCloseBtnClicked(const QString& operateType);
    void GetDialogInitialWidthHeight(const QRect& rect, int& width, int& height);

    int countCol(QPoint pt);
    int countFlag(QPoint pt, int nCol);
    void setCursorType(int nFlag);
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    // Qt delivers the second press of a double click here instead of to mousePressEvent, after a
    // full press and release have already been handled.
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;
    // Runs at every show, not just the first, so work meant to happen once needs its own guard.
    void showEvent(QShowEvent* pEvent) override;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Closing hides, as under Qt 5: the native window that holds the view stays.
    void closeEvent(QCloseEvent* pEvent) override;
    // QDialog's accept and reject both end here, the Escape key included, so overriding closeEvent
    // alone would miss them.
    void done(int nResult) override;
#endif

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 changed the type of result from long to qintptr, and override fails to compile with the
    // wrong one. Returning true keeps Qt from handling the message further.
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#else
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
#endif
    void SendUserMessage(const QString& strMessageType, const QString& strParameter1,
                         const QString& strParameter2);

    void PrepareConfigurationInfo();
    void onParseDone(const QString& strFavJsonString);
    void LoadSystemLibrary(QString& strSysJsonString, QString& strTexturePath);
    void LoadProjectLibrary(QString& strProJsonString);

    void AddName(const QString& strId, const QString& strName, QMap<QString, QString>& mapNames);
    void DeleteName(const QString& strId, QMap<QString, QString>& mapNames);
    // The map is const, so the name returned is not yet entered in it. Call AddName before asking
    // for the next name, or the same one may come back.
    QString GenerateNoRepeatName(const QString& strName, const QMap<QString, QString>& mapNames);
    void SeparateName(const QString& strName, QString& strBaseName, int& nNumber);
    QString NewGUID32();

    // Empty when no copy was made; then pstrFailure, when given, says why if a texture the copy
    // needs could not be stored.
    QString CopyMaterialTo(const QString& strMaterialJson, const QString& strLibId,
                           const QString& strSrcLibType, const QString& strDstLibType, bool bCloudMaterial,
                           QString* pstrFailure = nullptr);
    void onAddMaterialToFavorite(const QString& strParameter);
    void onDeleteFavoriteMaterial(const QString& strId);
    void onApplyMaterial(const QString& strParameter);
    void onAddMaterialToProject(const QString& strParameter);
    void onUpdateProjectMaterial(const QString& strParameter);
    void onCopyProjectMaterial(const QString& strParameter);
    void onDeleteConfirm(const QString& strParameter);

private slots:
    void onCloseDlgSlot();

private:
    // The one entry of a view request: the copy-data payload, routed to its handler.
    bool HandleViewRequest(const QByteArray& bytes);
    // The handlers on the request's parameter as the dispatch has parsed it, once.
    void onCheckMaterialName(const QJsonObject& request);
    void onApplyMaterial(const QJsonObject& request);
    void onAddMaterialToProject(const QJsonObject& request);
    void onUpdateProjectMaterial(const QJsonObject& request);
    void onCopyProjectMaterial(const QJsonObject& material);
    void onAddMaterialToFavorite(const QJsonObject& request);
    QString CopyMaterialTo(QJsonObject material, const QString& strLibId, const QString& strSrcLibType,
                           const QString& strDstLibType, bool bCloudMaterial, QString* pstrFailure = nullptr);
    // The copy's text, or empty and why it failed (empty when there is nothing to say).
    using FnCopyDone = std::function<void(const QString& strCopy, const QString& strFailure)>;
    // A copy of the request's material (fetched for a cloud one, else the parsed material); its
    // fetches and large images are done on the operation worker, and fnDone runs on the GUI
    // thread once the copy is made, unless the dialog is gone by then.
    void CopyMaterialThen(const ml::CLibraryMaterialRequest& request, QJsonObject material,
                          const QString& strDstLibType, FnCopyDone fnDone);
    // The GUI thread's part of a copy whose textures are copied: its id and name, the favourite's
    // file. Empty when no copy was made; then pstrFailure says why, when there is a reason to give.
    QString FinishCopy(ml::CTexturesCopied& copied, bool bToFavorite, QString* pstrFailure);
    // Puts the copy into the project and tells the host; false when it could not go there. The
    // host may delete the dialog when told.
    bool AddCopyToProject(const QString& strCopy);

    CMaterialLibApplication(const QString& viewArgument, kvt::CMaterialLibrary* pMaterialLibrary,
                            const QString& userToken, const QString& libIdList, const QString& cacheDir,
                            const QString& engineType, QWidget* parent);
    CMaterialLibApplication(const QString& viewArgument, const QString& options,
                            kvt::CMaterialLibrary* pMaterialLibrary, const QString& userToken,
                            const QString& libIdList, const QString& cacheDir, const QString& engineType,
                            QWidget* parent);

    // A raw pointer does not become null when the dialog is deleted, so whatever destroys the
    // dialog must also see to this.
    static CMaterialLibApplication* m_pApplication;

    WId m_hViewWnd;
    QString m_strUserToken;
    QString m_strEngineType;
    QString m_strLibIdList;
    QString m_strCacheDir;
    CMaterialRequestHandler* m_pRequestHandler;
    kvt::CMaterialLibrary* m_pMaterialLibrary;
    kvt::CAppearanceLibraryManager* m_pLibraryManager;
    QString m_strFavoriteLibPath;
    QString m_strTexturePath;
    IDeleteCallback* m_pDeleteCallback;
    bool m_bApplyBtnStatus;
    QVector<kvt::String> m_vecEditedMatIdList;
    QMap<QString, QString> m_mapProjectNames;
    QMap<QString, QString> m_mapFavoriteNames;
    bool m_bLeftPressed;
    int m_nZoneFlag;
    QPoint m_ptLastGlobalPos;
    // Beside each registry, its names by base, so that a free name is found without a walk.
    std::unique_ptr<ml::CNameIndex> m_pProjectNameIndex;
    std::unique_ptr<ml::CNameIndex> m_pFavoriteNameIndex;
    // The project's instances of the last handshake whose names are not filed yet: a slice is
    // filed in each turn of the event loop, the rest at once before the registry is next used.
    std::shared_ptr<const std::vector<kvt::CAppearanceInstancePtr>> m_pProjectNamesToFile;
    std::size_t m_nProjectNamesFiled = 0;
    bool m_bNextSliceQueued = false;
    void FileProjectNamesFrom(std::shared_ptr<const std::vector<kvt::CAppearanceInstancePtr>> pInstances);
    void FileProjectNames(std::size_t nMost);
    void QueueProjectNamesSlice();

    // The embedded view's run: its start, its stop while the dialog lives, its restart in place.
    std::unique_ptr<ml::CViewSlot> m_pViewSlot;
    void StartView();
    void OnViewStopped(quint64 nRun, ml::CViewStop stop);
    // bPressed: the Restart button, which starts a view even after a restart that stopped at once.
    void RestartView(bool bPressed);
    // Whether GetSingletonInstance keeps this dialog; a stopped view is restarted then.
    bool KeepForNextUse();
    void ShowFailure(const QString& strReason, bool bRestart);

    // Requests in their order while an operation does its long part off the GUI thread; made
    // with the first request.
    std::unique_ptr<ml::CRequestQueue> m_pRequestQueue;
};
