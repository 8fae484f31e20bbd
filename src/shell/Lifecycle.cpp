// Singleton, construction, embedding of the library view, closing and destruction.

#include "CMaterialLibApplication.h"
#include "bridge/Transport.h"
#include "operations/units/EditedIds.h"
#include "operations/units/FavoriteStore.h"
#include "operations/units/NameIndex.h"
#include "platform/CopyData.h"
#include "platform/Embedding.h"
#include "platform/QtCompat.h"
#include "platform/ViewLink.h"
#include "shell/units/DialogGeometry.h"
#include "shell/units/ThemeAndTexts.h"
#include "shell/units/ViewFocus.h"

#include <orvane/AppearanceModel.h>

#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWindow>
#include <quillon/CMaterialRequestHandler.h>

CMaterialLibApplication* CMaterialLibApplication::m_pApplication = nullptr;

namespace
{
// An X11 window id has at most 32 bits, and 0 is no window.
WId ParseViewWindow(const QString& strReply)
{
    bool bOk = false;
    const qlonglong nValue = strReply.toLongLong(&bOk, 10);
    if (!bOk || nValue <= 0 || static_cast<quint64>(nValue) > 0xFFFFFFFFull)
    {
        return 0;
    }
    return static_cast<WId>(nValue);
}
} // namespace

IDeleteCallback::~IDeleteCallback() = default;

CMaterialLibApplication* CMaterialLibApplication::GetSingletonInstance()
{
    return m_pApplication;
}

CMaterialLibApplication* CMaterialLibApplication::GetSingletonInstance(
    const QString& viewArgument, kvt::CMaterialLibrary* pMaterialLibrary, const QString& userToken,
    const QString& libIdList, const QString& cacheDir, const QString& engineType, QWidget* parent)
{
    if (m_pApplication != nullptr && m_pApplication->m_hViewWnd != 0)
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
    if (m_pApplication != nullptr && m_pApplication->m_hViewWnd != 0)
    {
        return m_pApplication;
    }
    delete m_pApplication;
    m_pApplication = new CMaterialLibApplication(viewArgument, options, pMaterialLibrary, userToken,
                                                 libIdList, cacheDir, engineType, parent);
    return m_pApplication;
}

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
    auto* pViewLink = new ml::platform::CViewLink(this, [this](ml::platform::CCopyDataMessage& message) {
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

    // Embedding the library view. Where the window system cannot take another process's
    // window in, no view is started: it would only show up as a window of its own.
    QString strFailureReason;
    const ml::platform::EEmbedding eEmbedding = ml::platform::EmbeddingSupport(&strFailureReason);
    if (m_pRequestHandler->GetSharedMemoryError() != QSharedMemory::NoError)
    {
        strFailureReason = m_pRequestHandler->GetSharedMemoryErrorString();
    }
    else if (eEmbedding != ml::platform::EEmbedding::Unsupported)
    {
        m_pRequestHandler->SetSocketFolder(ml::platform::PrivateCopyDataFolderText());
        const QString strReply =
            options.isEmpty()
                ? m_pRequestHandler->CreateChildWindow(QStringLiteral("KVT"), viewArgument, winId())
                : m_pRequestHandler->CreateChildWindowWithOptions(QStringLiteral("KVT"), viewArgument,
                                                                  options, winId());
        m_hViewWnd = ParseViewWindow(strReply);
        if (m_hViewWnd != 0)
        {
            // Only the view we started, and what it starts, may talk with this window: a process
            // that took the view's socket name first gets nothing.
            const qint64 nViewPid = m_pRequestHandler->GetViewProcessId();
            pViewLink->SetTarget(static_cast<ml::platform::NativeWindowHandle>(m_hViewWnd));
            pViewLink->RestrictPeers(nViewPid != 0 ? nViewPid : -1, true);
        }
        QWindow* pViewWindow = m_hViewWnd != 0 ? QWindow::fromWinId(m_hViewWnd) : nullptr;
        if (pViewWindow != nullptr)
        {
            ml::platform::MarkEmbeddedViewWindow(pViewWindow);
            QWidget* pContainer = QWidget::createWindowContainer(pViewWindow, this, Qt::WindowFlags());
            pContainer->setObjectName(QStringLiteral("viewContainer"));
            pMainLayout->addWidget(pContainer, 0);
            new ml::CViewFocus(this, m_hViewWnd);
        }
        else if (m_hViewWnd == 0)
        {
            strFailureReason = tr("The library view did not start.");
            // Where it was looked for, when it was not found at all.
            const QString strStartError = m_pRequestHandler->GetViewStartError();
            if (!strStartError.isEmpty())
            {
                strFailureReason += QLatin1Char('\n') + strStartError;
            }
        }
        else if (eEmbedding == ml::platform::EEmbedding::Supported)
        {
            // A view that cannot be shown here is ended rather than left running unseen.
            delete m_pRequestHandler;
            m_pRequestHandler = new CMaterialRequestHandler(engineType, userToken, cacheDir, QString());
            m_hViewWnd = 0;
            pViewLink->SetTarget(0);
            strFailureReason = tr("The library view's window could not be shown inside the dialog.");
        }
    }
    if (m_pRequestHandler->GetSharedMemoryError() != QSharedMemory::NoError || m_hViewWnd == 0)
    {
        auto* pFailureLabel = new QLabel(ml::FailureText(), this);
        pFailureLabel->setObjectName(QStringLiteral("failureLabel"));
        pFailureLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        pFailureLabel->setFont(fontClose);
        pMainLayout->addWidget(pFailureLabel, 0);
        // What went wrong, in plain words, so a user or a host developer can act on it; inside
        // the failure label, below its centred text.
        if (!strFailureReason.isEmpty())
        {
            auto* pReasonLayout = new QVBoxLayout(pFailureLabel);
            pReasonLayout->addStretch(1);
            auto* pReasonLabel = new QLabel(strFailureReason, pFailureLabel);
            pReasonLabel->setObjectName(QStringLiteral("failureReason"));
            pReasonLabel->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
            pReasonLabel->setWordWrap(true);
            pReasonLayout->addWidget(pReasonLabel, 0);
        }
    }

    pMainLayout->setContentsMargins(1, 1, 1, 1);
    setLayout(pMainLayout);
    connect(pCloseButton, &QToolButton::clicked, this, &CMaterialLibApplication::onCloseDlgSlot);
}

CMaterialLibApplication::~CMaterialLibApplication()
{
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
    const QVector<kvt::String> vecHandedOver = m_vecEditedMatIdList;
    emit UpdateMaterialsSignal(vecHandedOver, operateType);
    if (!pAlive)
    {
        return;
    }
    ml::RemoveHandedOver(m_vecEditedMatIdList, vecHandedOver);
    close();
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
void CMaterialLibApplication::closeEvent(QCloseEvent* pEvent)
{
    if (isVisible())
        done(Rejected);
    // Refused for the native window only, which Qt 6 would destroy; the dialog is hidden.
    pEvent->ignore();
}

void CMaterialLibApplication::done(int nResult)
{
    ml::DoneKeepingNativeWindow(*this, nResult);
}
#endif

void CMaterialLibApplication::SetDeleteCallback(IDeleteCallback* pDeleteCallback)
{
    m_pDeleteCallback = pDeleteCallback;
}

void CMaterialLibApplication::SetApplyBtnStatus(bool bApplyBtnStatus)
{
    m_bApplyBtnStatus = bApplyBtnStatus;
}
