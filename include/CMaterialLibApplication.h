#pragma once

#include "MaterialLibExport.h"

#include <memory>
#include <orvane/AppearanceModel.h>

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
class CPendingNames;
} // namespace ml

// Lets the host refuse the deletion of a project material.
class MATERIALLIB_EXPORT IDeleteCallback
{
public:
    // True when the host refuses to delete the material of this id.
    virtual bool IsDeleteRefused(const QString& matId) = 0;
    virtual ~IDeleteCallback() = default;
};

// The material library dialog. Obtain it with GetSingletonInstance; show it with show().
class MATERIALLIB_EXPORT CMaterialLibApplication : public QDialog
{
    Q_OBJECT

public:
    // The current instance, or null; never constructs.
    static CMaterialLibApplication* GetSingletonInstance();
    static CMaterialLibApplication* GetSingletonInstance(const QString& viewArgument,
                                                         kvt::CMaterialLibrary* pMaterialLibrary,
                                                         const QString& userToken, const QString& libIdList,
                                                         const QString& cacheDir, const QString& engineType,
                                                         QWidget* parent);
    static CMaterialLibApplication* GetSingletonInstance(const QString& viewArgument, const QString& options,
                                                         kvt::CMaterialLibrary* pMaterialLibrary,
                                                         const QString& userToken, const QString& libIdList,
                                                         const QString& cacheDir, const QString& engineType,
                                                         QWidget* parent);
    ~CMaterialLibApplication() override;

    void SetDeleteCallback(IDeleteCallback* pDeleteCallback);
    void SetApplyBtnStatus(bool bApplyBtnStatus);
    void SendCustomizedEvent(const QString& strEventName, const QString& strEventText);

signals:
    void ApplyMaterialSignal(kvt::CAppearanceInstancePtr& pAppearance, const QString& operateType);
    void UpdateMaterialsSignal(QVector<kvt::String> editedMatIdList, const QString& operateType);
    void DeleteConfirmResultSignal(const QString& matId, bool result);

protected:
    void onCloseBtnClicked(const QString& operateType);
    void GetDialogInitialWidthHeight(const QRect& rect, int& width, int& height);

    int countCol(QPoint pt);
    int countFlag(QPoint pt, int nCol);
    void setCursorType(int nFlag);
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Closing hides, as under Qt 5: the native window that holds the view stays.
    void closeEvent(QCloseEvent* pEvent) override;
    void done(int nResult) override;
#endif

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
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
    QString GenerateNoRepeatName(const QString& strName, const QMap<QString, QString>& mapNames);
    void SeparateName(const QString& strName, QString& strBaseName, int& nNumber);
    QString NewGUID32();

    QString CopyMaterialTo(const QString& strMaterialJson, const QString& strLibId,
                           const QString& strSrcLibType, const QString& strDstLibType, bool bCloudMaterial);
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
    // One view request (the bytes of its copy data); its result is the reply to the view.
    bool HandleViewRequest(const QByteArray& bytes);
    // The handlers on the request's parameter as the dispatch has parsed it, once.
    void onApplyMaterial(const QJsonObject& request);
    void onAddMaterialToProject(const QJsonObject& request);
    void onUpdateProjectMaterial(const QJsonObject& request);
    void onCopyProjectMaterial(const QJsonObject& material);
    void onAddMaterialToFavorite(const QJsonObject& request);
    QString CopyMaterialTo(QJsonObject material, const QString& strLibId, const QString& strSrcLibType,
                           const QString& strDstLibType, bool bCloudMaterial);

    CMaterialLibApplication(const QString& viewArgument, kvt::CMaterialLibrary* pMaterialLibrary,
                            const QString& userToken, const QString& libIdList, const QString& cacheDir,
                            const QString& engineType, QWidget* parent);
    CMaterialLibApplication(const QString& viewArgument, const QString& options,
                            kvt::CMaterialLibrary* pMaterialLibrary, const QString& userToken,
                            const QString& libIdList, const QString& cacheDir, const QString& engineType,
                            QWidget* parent);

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
    // The project names of the last handshake until the registry has taken them.
    std::shared_ptr<ml::CPendingNames> m_pPendingProjectNames;
    void SettleProjectNames();
};
