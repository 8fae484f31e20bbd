// Singleton, construction, embedding of the library view, closing and destruction.

#include "CMaterialLibApplication.h"
#include "bridge/Transport.h"
#include "bridge/units/RequestQueue.h"
#include "operations/units/EditedIds.h"
#include "operations/units/FavoriteStore.h"
#include "operations/units/NameIndex.h"
#include "platform/CopyData.h"
#include "platform/Embedding.h"
#include "platform/QtCompat.h"
#include "platform/ViewLink.h"
#include "shell/units/DialogGeometry.h"
#include "shell/units/ThemeAndTexts.h"
#include "shell/units/ViewSlot.h"

#include <orvane/AppearanceModel.h>

#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <quillon/CMaterialRequestHandler.h>

// The one registered dialog, or null. GetSingletonInstance sets it only after the constructor has
// returned, and the destructor clears it, so a dialog deleted by its parent or by the host leaves
// no dangling pointer here.
CMaterialLibApplication* CMaterialLibApplication::m_pApplication = nullptr;

IDeleteCallback::~IDeleteCallback() = default;

// Creates nothing: null before the first creation and after the dialog is destroyed.
CMaterialLibApplication* CMaterialLibApplication::GetSingletonInstance()
{
    return m_pApplication;
}

CMaterialLibApplication* CMaterialLibApplication::GetSingletonInstance(
    const QString& viewArgument, kvt::CMaterialLibrary* pMaterialLibrary, const QString& userToken,
    const QString& libIdList, const QString& cacheDir, const QString& engineType, QWidget* parent)
{
    if (m_pApplication != nullptr && m_pApplication->KeepForNextUse())
    {
        return m_pApplication;
    }
    delete m_pApplication;
    m_pApplication = new CMaterialLibApplication(viewArgument, pMaterialLibrary, userToken, libIdList,
                                                 cacheDir, engineType, parent);
    return m_pApplication;
}

CMaterialLibApplication* CMaterialLibApplication::GetSingletonInstance(
    const QString& viewArgument, const QString& options, kvt::CMaterialLibrary* pMaterialLibrary,
    const QString& userToken, const QString& libIdList, const QString& cacheDir, const QString& engineType,
    QWidget* parent)
{
    if (m_pApplication != nullptr && m_pApplication->KeepForNextUse())
    {
        return m_pApplication;
    }
    delete m_pApplication;
    m_pApplication = new CMaterialLibApplication(viewArgument, options, pMaterialLibrary, userToken,
                                                 libIdList, cacheDir, engineType, parent);
    return m_pApplication;
}

// Delegates to the constructor with options, which has run to its end before this body starts.
// That is why layout() is already set here and the margins replace the 1 pixel ones.
CMaterialLibApplication::CMaterialLibApplication(const QString& viewArgument,
                                                 kvt::CMaterialLibrary* pMaterialLibrary,
                                                 const QString& userToken, const QString& libIdList,
                                                 const QString& cacheDir, const QString& engineType,
                                                 QWidget* parent)
    : CMaterialLibApplication(viewArgument, QString(), pMaterialLibrary, userToken, libIdList, cacheDir,
                              engineType, parent)
{
    // The 7-argument form keeps its own margins and always the light theme.
    layout()->setContentsMargins(3, 2, 3, 3);
}

CMaterialLibApplication::CMaterialLibApplication(const QString& viewArgument, const QString& options,
                                                 kvt::CMaterialLibrary* pMaterialLibrary,
                                                 const QString& userToken, const QString& libIdList,
                                                 const QString& cacheDir, const QString& engineType,
                                                 QWidget* parent)
    : QDialog(parent)
    , m_hViewWnd(0)
    , m_strUserToken(userToken)
    , m_strEngineType(engineType)
    , m_strLibIdList(libIdList)
    , m_strCacheDir(cacheDir)
    , m_pRequestHandler(nullptr)
    , m_pMaterialLibrary(pMaterialLibrary)
    , m_pLibraryManager(nullptr)
    , m_strFavoriteLibPath(ml::FavoritesFolder())
    , m_pDeleteCallback(nullptr)
    , m_bApplyBtnStatus(false)
    , m_bLeftPressed(false)
    , m_nZoneFlag(0)
    , m_pProjectNameIndex(new ml::CNameIndex)
    , m_pFavoriteNameIndex(new ml::CNameIndex)
    , m_pViewSlot(new ml::CViewSlot)
{
    m_pRequestHandler = new CMaterialRequestHandler(engineType, userToken, cacheDir, QString());
    if (pMaterialLibrary != nullptr)
    {
        m_pLibraryManager = pMaterialLibrary->GetMaterialManager();
    }

    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    setMouseTracking(true);

    // Only this window accepts copy data, not every window of the host. The link, a child of
    // the dialog, goes after the destructor's body: its worker is joined once the view was told
    // to leave and handed to its end.
    new ml::platform::CViewLink(this, [this](ml::platform::CCopyDataMessage& message) {
        return HandleViewRequest(
            QByteArray::fromRawData(message.vecBytes.data(), static_cast<int>(message.vecBytes.size())));
    });

    const ml::ETheme eTheme = ml::ThemeFromOptions(options);
    const ml::CThemeStyle& style = ml::StyleOf(eTheme);

    QRect rcAvailable = ml::AvailableGeometryFor(parent);
    int nWidth = 0;
    int nHeight = 0;
    GetDialogInitialWidthHeight(rcAvailable, nWidth, nHeight);
    resize(nWidth, nHeight);
    move(ml::InitialTopLeft(rcAvailable, QSize(nWidth, nHeight)));
    setStyleSheet(style.strDialog);
    setMinimumSize(ml::kMinimumWidth, ml::kMinimumHeight);
    // Frameless, yet the window manager and the task bar name the window by it.
    setWindowTitle(ml::TitleText().trimmed());

    auto* pTitleLayout = new QHBoxLayout();
    pTitleLayout->setSpacing(0);
    pTitleLayout->setContentsMargins(0, 0, 0, 0);
    auto* pTitleLabel = new QLabel(ml::TitleText(), this);
    pTitleLabel->setObjectName(QStringLiteral("titleLabel"));
    pTitleLabel->setFixedHeight(30);
    pTitleLabel->setMouseTracking(true);
    pTitleLabel->setStyleSheet(style.strTitleLabel);
    // Not a literal: Qt's font cache keeps the family beyond the dialog, and a host may unload us.
    pTitleLabel->setFont(QFont(QString::fromLatin1("Microsoft YaHei")));
    auto* pCloseButton = new QToolButton(this);
    pCloseButton->setObjectName(QStringLiteral("closeButton"));
    pCloseButton->setText(ml::CloseText());
    // The glyph is no name for assistive technology.
    pCloseButton->setAccessibleName(tr("Close"));
    pCloseButton->setFixedSize(30, 30);
    pCloseButton->setMouseTracking(true);
    pCloseButton->setStyleSheet(style.strCloseButton);
    QFont fontClose;
    fontClose.setPointSize(15);
    pCloseButton->setFont(fontClose);
    pTitleLayout->addWidget(pTitleLabel, 0);
    pTitleLayout->addWidget(pCloseButton, 0);

    auto* pMainLayout = new QVBoxLayout();
    pMainLayout->setSpacing(0);
    pMainLayout->addLayout(pTitleLayout, 0);

    pMainLayout->setContentsMargins(1, 1, 1, 1);
    setLayout(pMainLayout);
    m_pViewSlot->strViewArgument = viewArgument;
    m_pViewSlot->strOptions = options;
    StartView();
    connect(pCloseButton, &QToolButton::clicked, this, &CMaterialLibApplication::onCloseDlgSlot);
}

CMaterialLibApplication::~CMaterialLibApplication()
{
    // An operation in flight is cancelled and waited for first: its work uses the request handler.
    m_pRequestQueue.reset();
    ml::PostLastDialogMessage(static_cast<ml::platform::NativeWindowHandle>(m_hViewWnd),
                              QStringLiteral("DeleteWindow"));
    ml::platform::ReleaseViewWindow(static_cast<quintptr>(m_hViewWnd));
    if (m_pApplication == this)
    {
        m_pApplication = nullptr;
    }
    delete m_pRequestHandler;
    m_pRequestHandler = nullptr;
}

void CMaterialLibApplication::onCloseDlgSlot()
{
    onCloseBtnClicked(QStringLiteral("close"));
}

void CMaterialLibApplication::onCloseBtnClicked(const QString& operateType)
{
    // A host slot may delete the dialog, or wait in a nested event loop in which further
    // edits arrive; those stay for the next hand-over.
    const QPointer<CMaterialLibApplication> pAlive(this);
    // A copy taken before the signal: the slots see a fixed list while the member may change under
    // them, and the same list tells afterwards which entries to remove.
    const QVector<kvt::String> vecHandedOver = m_vecEditedMatIdList;
    emit UpdateMaterialsSignal(vecHandedOver, operateType);
    // Once a slot has deleted the dialog, touching a member or calling close() would use freed
    // memory, so nothing more may run.
    if (!pAlive)
    {
        return;
    }
    ml::RemoveHandedOver(m_vecEditedMatIdList, vecHandedOver);
    close();
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// Ends each close of a visible dialog as Rejected, whichever way it was asked for. Once hidden, a
// further close emits no signals again. As the event is ignored, close() returns false even though
// the dialog has gone from the screen.
void CMaterialLibApplication::closeEvent(QCloseEvent* pEvent)
{
    if (isVisible())
        done(Rejected);
    // Refused for the native window only, which Qt 6 would destroy; the dialog is hidden.
    pEvent->ignore();
}

// QDialog's accept() and reject() both end in done(), so this override keeps the native window,
// and with it the embedded view, for those paths too.
void CMaterialLibApplication::done(int nResult)
{
    ml::DoneKeepingNativeWindow(*this, nResult);
}
#endif

// Stores the pointer without taking ownership: the destructor does not delete it. Null removes the
// callback.
void CMaterialLibApplication::SetDeleteCallback(IDeleteCallback* pDeleteCallback)
{
    m_pDeleteCallback = pDeleteCallback;
}

void CMaterialLibApplication::SetApplyBtnStatus(bool bApplyBtnStatus)
{
    m_bApplyBtnStatus = bApplyBtnStatus;
}
