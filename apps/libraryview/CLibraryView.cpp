#include "CLibraryView.h"

#include "CCloudHttpSource.h"
#include "CCloudLibrarySource.h"
#include "CPreviewCache.h"
#include "CRequestSender.h"
#include "ViewTheme.h"
#include "platform/CopyData.h"
#include "quillon/CCloudClient.h"

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace ml::view
{
namespace
{
constexpr int kIconSize = 96;
constexpr int kStatusMs = 8000;
// The dialog names the cloud libraries; more than this in one list is not a real configuration.
constexpr int kMaxCloudLibraries = 64;

const QString kSystemKey = QStringLiteral("system");
const QString kFavoriteKey = QStringLiteral("favorite");
const QString kProjectKey = QStringLiteral("project");

QString Compact(const QJsonObject& json)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

QJsonObject ParseObject(const QString& strText)
{
    const QJsonDocument document = QJsonDocument::fromJson(strText.toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

QString LibTypeWord(ELibraryKind eKind)
{
    switch (eKind)
    {
    case ELibraryKind::System:
    case ELibraryKind::Cloud:
        return QStringLiteral("system");
    case ELibraryKind::Favorite:
        return QStringLiteral("favorite");
    case ELibraryKind::Project:
        break;
    }
    return QStringLiteral("project");
}

// Every tile has room for two lines of name: the uniform size that the list view takes from
// its first item would otherwise fit that item's name only.
class CTileDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        Q_UNUSED(index);
        return QSize(kIconSize + 24, kIconSize + 12 + 2 * option.fontMetrics.height());
    }
};

QIcon ColorIcon(const QColor& color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color.isValid() ? color : QColor(160, 160, 160));
    return QIcon(pixmap);
}
} // namespace

CLibraryView::CLibraryView(const CViewSettings& settings, QWidget* pParent)
    : QWidget(pParent)
    , m_settings(settings)
    , m_strCacheDir(settings.strCacheDir)
{
    setObjectName(QStringLiteral("libraryView"));
    setWindowTitle(QStringLiteral("Material library"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(ViewStyleSheet(settings.bDark));
    m_pPreviews = new CPreviewCache(kIconSize, this);
    const QString strCloudUrl = CCloudClient::BaseUrlFromEnvironment();
    if (strCloudUrl.isEmpty())
    {
        m_pCloudSource = new CCloudLibrarySource(this);
    }
    else
    {
        m_pCloudHttp = new CCloudHttpSource(strCloudUrl, this);
        m_pCloudSource = m_pCloudHttp;
        connect(m_pCloudHttp, &CCloudHttpSource::downloadFinished, this, &CLibraryView::onDownloadFinished);
        connect(m_pCloudHttp, &CCloudHttpSource::downloadProgress, this, &CLibraryView::onDownloadProgress);
    }
    connect(m_pCloudSource, &CCloudLibrarySource::libraryReady, this, &CLibraryView::onCloudLibraryReady);
    connect(m_pCloudSource, &CCloudLibrarySource::fetchFinished, this, &CLibraryView::librariesChanged);

    BuildActions();
    BuildWidgets();
    AddLibrary(ELibraryKind::System, kSystemKey, QStringLiteral("System library"));
    AddLibrary(ELibraryKind::Favorite, kFavoriteKey, QStringLiteral("Favourites"));
    AddLibrary(ELibraryKind::Project, kProjectKey, QStringLiteral("Project"));
    m_pLibraryList->setCurrentRow(0);
    UpdateActions();
    resize(1000, 680);
}

CLibraryView::~CLibraryView() = default;

void CLibraryView::BuildActions()
{
    const auto add = [this](const char* szName, const QString& strText, auto slot) {
        auto* pAction = new QAction(strText, this);
        pAction->setObjectName(QLatin1String(szName));
        connect(pAction, &QAction::triggered, this, slot);
        m_hashActions.insert(QLatin1String(szName), pAction);
        return pAction;
    };
    add("apply", QStringLiteral("Apply"), [this]() { onApply(QStringLiteral("apply")); });
    add("confirm", QStringLiteral("Apply && close"), [this]() { onApply(QStringLiteral("confirm")); });
    add("addToProject", QStringLiteral("Add to project"), &CLibraryView::onAddToProject);
    add("addToFavorite", QStringLiteral("Favourite"), &CLibraryView::onAddToFavorite);
    add("removeFavorite", QStringLiteral("Unfavourite"), &CLibraryView::onRemoveFavorite);
    add("duplicate", QStringLiteral("Duplicate"), &CLibraryView::onDuplicate)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    add("rename", QStringLiteral("Rename"), [this]() {
        m_pNameEdit->setFocus();
        m_pNameEdit->selectAll();
    })->setShortcut(QKeySequence(Qt::Key_F2));
    add("editColor", QStringLiteral("Colour..."), &CLibraryView::onColorClicked);
    add("delete", QStringLiteral("Delete"), &CLibraryView::onDelete)->setShortcut(QKeySequence::Delete);
    add("close", QStringLiteral("Close"), &CLibraryView::onClose);
}

void CLibraryView::BuildWidgets()
{
    auto* pLayout = new QVBoxLayout(this);
    // The dialog decides the size; the view must not hold its container wider than that.
    pLayout->setSizeConstraint(QLayout::SetNoConstraint);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);

    auto* pTopBar = new QFrame(this);
    pTopBar->setObjectName(QStringLiteral("topBar"));
    auto* pTopLayout = new QHBoxLayout(pTopBar);
    pTopLayout->setContentsMargins(8, 6, 8, 6);
    pTopLayout->setSpacing(6);
    m_pSearch = new QLineEdit(pTopBar);
    m_pSearch->setObjectName(QStringLiteral("search"));
    m_pSearch->setPlaceholderText(QStringLiteral("Search materials"));
    m_pSearch->setClearButtonEnabled(true);
    m_pSearch->setMinimumWidth(120);
    m_pSearch->setMaximumWidth(260);
    pTopLayout->addWidget(m_pSearch);
    m_pCountLabel = new QLabel(pTopBar);
    m_pCountLabel->setObjectName(QStringLiteral("count"));
    pTopLayout->addWidget(m_pCountLabel);
    // A tool bar folds the buttons that do not fit into its extension menu, so the view
    // shrinks with the dialog down to the dialog's minimum size.
    auto* pToolBar = new QToolBar(pTopBar);
    pToolBar->setObjectName(QStringLiteral("actions"));
    pToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    pToolBar->setMovable(false);
    pToolBar->setFloatable(false);
    pTopLayout->addWidget(pToolBar, 1, Qt::AlignRight);
    for (const char* szName : {"addToProject", "addToFavorite", "removeFavorite", "duplicate", "delete",
                               "apply", "confirm", "close"})
    {
        QAction* pAction = m_hashActions.value(QLatin1String(szName));
        pToolBar->addAction(pAction);
        auto* pButton = qobject_cast<QToolButton*>(pToolBar->widgetForAction(pAction));
        pButton->setObjectName(QStringLiteral("button-%1").arg(QLatin1String(szName)));
        m_hashButtons.insert(QLatin1String(szName), pButton);
    }
    pLayout->addWidget(pTopBar);

    auto* pBody = new QHBoxLayout();
    pBody->setContentsMargins(0, 0, 0, 0);
    pBody->setSpacing(0);
    m_pLibraryList = new QListWidget(this);
    m_pLibraryList->setObjectName(QStringLiteral("libraries"));
    m_pLibraryList->setFixedWidth(160);
    m_pLibraryList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pLibraryList->setTextElideMode(Qt::ElideMiddle);
    pBody->addWidget(m_pLibraryList);

    m_pFilter = new QSortFilterProxyModel(this);
    m_pFilter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_pFilter->setFilterRole(Qt::DisplayRole);
    m_pTiles = new QListView(this);
    m_pTiles->setObjectName(QStringLiteral("tiles"));
    m_pTiles->setViewMode(QListView::IconMode);
    m_pTiles->setIconSize(QSize(kIconSize, kIconSize));
    m_pTiles->setItemDelegate(new CTileDelegate(m_pTiles));
    m_pTiles->setGridSize(QSize(kIconSize + 32, kIconSize + 20 + 2 * m_pTiles->fontMetrics().height()));
    m_pTiles->setUniformItemSizes(true);
    m_pTiles->setResizeMode(QListView::Adjust);
    m_pTiles->setMovement(QListView::Static);
    m_pTiles->setLayoutMode(QListView::Batched);
    m_pTiles->setBatchSize(400);
    m_pTiles->setWordWrap(true);
    m_pTiles->setTextElideMode(Qt::ElideRight);
    m_pTiles->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTiles->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_pTiles->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pTiles->setModel(m_pFilter);
    for (const char* szName : {"duplicate", "rename", "delete"})
    {
        QAction* pAction = m_hashActions.value(QLatin1String(szName));
        pAction->setShortcutContext(Qt::WidgetShortcut);
        m_pTiles->addAction(pAction);
    }
    pBody->addWidget(m_pTiles, 1);

    auto* pProperties = new QFrame(this);
    pProperties->setObjectName(QStringLiteral("properties"));
    pProperties->setFixedWidth(190);
    auto* pPropLayout = new QVBoxLayout(pProperties);
    pPropLayout->setContentsMargins(10, 10, 10, 10);
    pPropLayout->setSpacing(6);
    m_pPropertiesTitle = new QLabel(pProperties);
    m_pPropertiesTitle->setObjectName(QStringLiteral("propertiesTitle"));
    m_pPropertiesTitle->setWordWrap(true);
    QFont fontTitle = m_pPropertiesTitle->font();
    fontTitle.setBold(true);
    m_pPropertiesTitle->setFont(fontTitle);
    pPropLayout->addWidget(m_pPropertiesTitle);
    pPropLayout->addWidget(new QLabel(QStringLiteral("Name"), pProperties));
    m_pNameEdit = new QLineEdit(pProperties);
    m_pNameEdit->setObjectName(QStringLiteral("nameEdit"));
    pPropLayout->addWidget(m_pNameEdit);
    m_pRenameButton = new QPushButton(QStringLiteral("Rename"), pProperties);
    m_pRenameButton->setObjectName(QStringLiteral("renameButton"));
    pPropLayout->addWidget(m_pRenameButton);
    pPropLayout->addSpacing(6);
    m_pColorButton = new QPushButton(QStringLiteral("Colour..."), pProperties);
    m_pColorButton->setObjectName(QStringLiteral("colorButton"));
    pPropLayout->addWidget(m_pColorButton);
    m_pRoughnessLabel = new QLabel(pProperties);
    pPropLayout->addWidget(m_pRoughnessLabel);
    m_pRoughnessSlider = new QSlider(Qt::Horizontal, pProperties);
    m_pRoughnessSlider->setObjectName(QStringLiteral("roughnessSlider"));
    m_pRoughnessSlider->setRange(0, 100);
    pPropLayout->addWidget(m_pRoughnessSlider);
    pPropLayout->addSpacing(6);
    m_pDetailsLabel = new QLabel(pProperties);
    m_pDetailsLabel->setObjectName(QStringLiteral("details"));
    m_pDetailsLabel->setWordWrap(true);
    m_pDetailsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pPropLayout->addWidget(m_pDetailsLabel);
    pPropLayout->addStretch(1);
    pBody->addWidget(pProperties);
    pLayout->addLayout(pBody, 1);

    m_pStatus = new QStatusBar(this);
    m_pStatus->setObjectName(QStringLiteral("status"));
    m_pStatus->setSizeGripEnabled(false);
    m_pProgress = new QProgressBar(m_pStatus);
    m_pProgress->setObjectName(QStringLiteral("downloadProgress"));
    m_pProgress->setMaximumWidth(160);
    m_pProgress->setMaximumHeight(14);
    m_pProgress->setTextVisible(false);
    m_pProgress->hide();
    m_pStatus->addPermanentWidget(m_pProgress);
    pLayout->addWidget(m_pStatus);

    connect(m_pSearch, &QLineEdit::textChanged, this, [this](const QString& strText) {
        m_pFilter->setFilterFixedString(strText);
        UpdateActions();
    });
    connect(m_pLibraryList, &QListWidget::currentRowChanged, this, &CLibraryView::onLibraryChanged);
    connect(m_pTiles, &QListView::doubleClicked, this, &CLibraryView::onTileActivated);
    connect(m_pTiles, &QListView::customContextMenuRequested, this, &CLibraryView::onTileMenu);
    connect(m_pTiles->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CLibraryView::UpdateActions);
    connect(m_pTiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CLibraryView::UpdateActions);
    connect(m_pFilter, &QAbstractItemModel::modelReset, this, &CLibraryView::UpdateActions);
    connect(m_pFilter, &QAbstractItemModel::rowsRemoved, this, &CLibraryView::UpdateActions);
    connect(m_pFilter, &QAbstractItemModel::rowsInserted, this, &CLibraryView::UpdateActions);
    connect(m_pFilter, &QAbstractItemModel::dataChanged, this, &CLibraryView::UpdateProperties);
    connect(m_pRenameButton, &QPushButton::clicked, this, &CLibraryView::onRenameClicked);
    connect(m_pNameEdit, &QLineEdit::returnPressed, this, &CLibraryView::onRenameClicked);
    connect(m_pColorButton, &QPushButton::clicked, this, &CLibraryView::onColorClicked);
    // One update when the user lets go, not one per pixel of the drag.
    connect(m_pRoughnessSlider, &QSlider::sliderReleased, this, &CLibraryView::onRoughnessEdited);
    connect(m_pRoughnessSlider, &QSlider::valueChanged, this, [this](int nValue) {
        m_pRoughnessLabel->setText(QStringLiteral("Roughness %1").arg(nValue / 100.0, 0, 'f', 2));
        if (!m_pRoughnessSlider->isSliderDown() && m_pRoughnessSlider->property("userEdit").toBool())
        {
            onRoughnessEdited();
        }
    });
    // Keyboard and wheel steps are edits too; programmatic updates clear the flag around setValue.
    m_pRoughnessSlider->setProperty("userEdit", true);
}

CMaterialModel* CLibraryView::AddLibrary(ELibraryKind eKind, const QString& strKey, const QString& strTitle)
{
    auto* pModel = new CMaterialModel(eKind, strKey, m_pPreviews, this);
    pModel->SetTitle(strTitle);
    int nRow = m_vecLibraries.size();
    if (eKind == ELibraryKind::Cloud)
    {
        // Cloud libraries sit between the system library and the favourites.
        nRow = 1;
        while (nRow < m_vecLibraries.size() && m_vecLibraries.at(nRow)->Kind() == ELibraryKind::Cloud)
        {
            ++nRow;
        }
    }
    m_vecLibraries.insert(nRow, pModel);
    auto* pItem = new QListWidgetItem();
    pItem->setData(Qt::UserRole, strKey);
    m_pLibraryList->insertItem(nRow, pItem);
    connect(pModel, &QAbstractItemModel::modelReset, this, &CLibraryView::RefreshLibraryTitles);
    connect(pModel, &QAbstractItemModel::rowsInserted, this, &CLibraryView::RefreshLibraryTitles);
    connect(pModel, &QAbstractItemModel::rowsRemoved, this, &CLibraryView::RefreshLibraryTitles);
    RefreshLibraryTitles();
    return pModel;
}

void CLibraryView::RefreshLibraryTitles()
{
    for (int i = 0; i < m_vecLibraries.size() && i < m_pLibraryList->count(); ++i)
    {
        const CMaterialModel* pModel = m_vecLibraries.at(i);
        m_pLibraryList->item(i)->setText(
            QStringLiteral("%1  (%2)").arg(pModel->Title()).arg(pModel->rowCount()));
    }
    const int nShown = m_pFilter->rowCount();
    const CMaterialModel* pCurrent = CurrentLibrary();
    const int nAll = pCurrent ? pCurrent->rowCount() : 0;
    m_pCountLabel->setText(nShown == nAll ? QStringLiteral("%1 materials").arg(nAll)
                                          : QStringLiteral("%1 of %2").arg(nShown).arg(nAll));
    emit librariesChanged();
}

CMaterialModel* CLibraryView::Library(const QString& strKey) const
{
    for (CMaterialModel* pModel : m_vecLibraries)
    {
        if (pModel->Key() == strKey)
        {
            return pModel;
        }
    }
    return nullptr;
}

CMaterialModel* CLibraryView::CurrentLibrary() const
{
    const int nRow = m_pLibraryList->currentRow();
    return nRow >= 0 && nRow < m_vecLibraries.size() ? m_vecLibraries.at(nRow) : nullptr;
}

CLibraryView::CSelection CLibraryView::Selected() const
{
    CSelection selection;
    const QModelIndex index = m_pTiles->selectionModel()->currentIndex();
    if (!index.isValid() || !m_pTiles->selectionModel()->isSelected(index))
    {
        return selection;
    }
    selection.pModel = CurrentLibrary();
    selection.nRow = m_pFilter->mapToSource(index).row();
    if (!selection.pModel || selection.nRow >= selection.pModel->rowCount())
    {
        selection = CSelection();
    }
    return selection;
}

void CLibraryView::RemoveCloudLibraries()
{
    for (int i = m_vecLibraries.size() - 1; i >= 0; --i)
    {
        CMaterialModel* pModel = m_vecLibraries.at(i);
        if (pModel->Kind() != ELibraryKind::Cloud)
        {
            continue;
        }
        const bool bCurrent = m_pLibraryList->currentRow() == i;
        if (bCurrent)
        {
            m_pLibraryList->setCurrentRow(0);
        }
        m_vecLibraries.removeAt(i);
        delete m_pLibraryList->takeItem(i);
        pModel->deleteLater();
    }
}

void CLibraryView::onLibraryChanged(int nRow)
{
    CMaterialModel* pModel = nRow >= 0 && nRow < m_vecLibraries.size() ? m_vecLibraries.at(nRow) : nullptr;
    m_pFilter->setSourceModel(pModel);
    RefreshLibraryTitles();
    UpdateActions();
}

void CLibraryView::UpdateActions()
{
    const CSelection selection = Selected();
    const ELibraryKind eKind = selection.IsValid() ? selection.pModel->Kind() : ELibraryKind::System;
    const bool bAny = selection.IsValid();
    const bool bProject = bAny && eKind == ELibraryKind::Project;
    m_hashActions.value(QStringLiteral("apply"))->setEnabled(bProject && m_bApplyShown);
    m_hashActions.value(QStringLiteral("confirm"))->setEnabled(bProject && m_bApplyShown);
    m_hashActions.value(QStringLiteral("addToProject"))->setEnabled(bAny && eKind != ELibraryKind::Project);
    m_hashActions.value(QStringLiteral("addToFavorite"))->setEnabled(bAny && eKind != ELibraryKind::Favorite);
    m_hashActions.value(QStringLiteral("removeFavorite"))
        ->setEnabled(bAny && eKind == ELibraryKind::Favorite);
    for (const char* szName : {"duplicate", "rename", "editColor", "delete"})
    {
        m_hashActions.value(QLatin1String(szName))->setEnabled(bProject);
    }
    m_hashActions.value(QStringLiteral("apply"))->setVisible(m_bApplyShown);
    m_hashActions.value(QStringLiteral("confirm"))->setVisible(m_bApplyShown);
    UpdateProperties();
    RefreshLibraryTitles();
}

void CLibraryView::UpdateProperties()
{
    const CSelection selection = Selected();
    const bool bProject = selection.IsValid() && selection.pModel->Kind() == ELibraryKind::Project;
    m_pNameEdit->setEnabled(bProject);
    m_pRenameButton->setEnabled(bProject);
    m_pColorButton->setEnabled(bProject);
    m_pRoughnessSlider->setEnabled(bProject);
    m_pRoughnessSlider->setProperty("userEdit", false);
    if (!selection.IsValid())
    {
        m_pPropertiesTitle->setText(QStringLiteral("No material selected"));
        m_pNameEdit->clear();
        m_pColorButton->setIcon(QIcon());
        m_pRoughnessSlider->setValue(qRound(kDefaultRoughness * 100));
        m_pDetailsLabel->clear();
        m_pRoughnessSlider->setProperty("userEdit", true);
        return;
    }
    const CMaterialEntry& entry = selection.pModel->Entry(selection.nRow);
    m_pPropertiesTitle->setText(entry.strName);
    if (!m_pNameEdit->hasFocus())
    {
        m_pNameEdit->setText(entry.strName);
    }
    m_pColorButton->setIcon(ColorIcon(entry.look.color));
    m_pRoughnessSlider->setValue(qRound(entry.look.dRoughness * 100));
    m_pRoughnessSlider->setProperty("userEdit", true);
    m_pRoughnessLabel->setText(QStringLiteral("Roughness %1").arg(entry.look.dRoughness, 0, 'f', 2));
    QString strDetails = QStringLiteral("Library: %1").arg(selection.pModel->Title());
    const QString strCategory = entry.jsonMaterial.value(QLatin1String("category")).toString();
    if (!strCategory.isEmpty())
    {
        strDetails += QStringLiteral("\nCategory: %1").arg(strCategory);
    }
    strDetails += QStringLiteral("\nId: %1").arg(entry.strId);
    if (!bProject)
    {
        strDetails += QStringLiteral("\n\nOnly project materials can be edited.");
    }
    m_pDetailsLabel->setText(strDetails);
}

void CLibraryView::ShowStatus(const QString& strText)
{
    m_pStatus->showMessage(strText, kStatusMs);
}

bool CLibraryView::Listen()
{
    winId();
    const bool bListening = ml::platform::AllowCopyData(this);
    delete m_pSender;
    m_pSender = new CRequestSender(m_settings.hDialog, winId(), this);
    connect(m_pSender, &CRequestSender::requestDone, this, &CLibraryView::onRequestDone);
    if (!m_pSender->HasTarget())
    {
        ShowStatus(QStringLiteral("Not started by a dialog: requests go nowhere."));
    }
    return bListening;
}

void CLibraryView::RequestConfiguration()
{
    SendRequest(QStringLiteral("RequestConfigurationInfo"), QString());
}

bool CLibraryView::SendRequest(const QString& strType, const QString& strParameter)
{
    if (!m_pSender || !m_pSender->HasTarget())
    {
        ShowStatus(QStringLiteral("No dialog to send \"%1\" to.").arg(strType));
        return false;
    }
    if (!m_pSender->Send(strType, strParameter))
    {
        ShowStatus(QStringLiteral("The dialog is not answering; \"%1\" was dropped.").arg(strType));
        return false;
    }
    return true;
}

void CLibraryView::onRequestDone(const QString& strType, bool bDelivered, qint64 nResult)
{
    Q_UNUSED(nResult);
    if (!bDelivered)
    {
        ShowStatus(QStringLiteral("The dialog did not take \"%1\".").arg(strType));
    }
}

bool CLibraryView::nativeEvent(const QByteArray& eventType, void* pMessage, ml::NativeEventResult* pResult)
{
    ml::platform::CCopyDataMessage message;
    if (!ml::platform::ReadCopyDataEvent(eventType, pMessage, message))
    {
        return QWidget::nativeEvent(eventType, pMessage, pResult);
    }
    return HandleDialogMessage(QByteArray(message.vecBytes.data(), int(message.vecBytes.size())));
}

bool CLibraryView::HandleDialogMessage(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
    {
        return false;
    }
    const QJsonObject jsonMessage = document.object();
    const QString strType = jsonMessage.value(QLatin1String("MessageType")).toString();
    if (strType == QLatin1String("DeleteWindow"))
    {
        emit deleteWindowReceived();
        return true;
    }
    if (strType != QLatin1String("SendCustomizedEvent"))
    {
        return true;
    }
    const QString strEvent = jsonMessage.value(QLatin1String("Parameter1")).toString();
    const QJsonObject jsonPayload = ParseObject(jsonMessage.value(QLatin1String("Parameter2")).toString());
    HandleEvent(strEvent, jsonPayload);
    emit eventHandled(strEvent, jsonPayload);
    return true;
}

void CLibraryView::HandleEvent(const QString& strEvent, const QJsonObject& jsonPayload)
{
    if (strEvent == QLatin1String("ConfigMaterialLibViewEvent"))
    {
        onConfiguration(jsonPayload);
    }
    else if (strEvent == QLatin1String("ConfigFavoriteLibraryEvent"))
    {
        onFavoriteConfiguration(jsonPayload);
    }
    else if (strEvent == QLatin1String("AddMaterialToProjectEvent"))
    {
        onMaterialAdded(Library(kProjectKey), jsonPayload, QStringLiteral("the project"));
    }
    else if (strEvent == QLatin1String("AddMaterialToFavoriteEvent"))
    {
        onMaterialAdded(Library(kFavoriteKey), jsonPayload, QStringLiteral("the favourites"));
    }
    else if (strEvent == QLatin1String("ModifyMaterialNameEvent"))
    {
        onNameGranted(jsonPayload);
    }
    else if (strEvent == QLatin1String("DeleteConfirmEvent"))
    {
        onDeleteConfirmed(jsonPayload);
    }
}

void CLibraryView::onConfiguration(const QJsonObject& jsonPayload)
{
    m_bApplyShown = jsonPayload.value(QLatin1String("ApplyBtnStatus")).toBool();
    const QString strCacheDir = jsonPayload.value(QLatin1String("CacheDir")).toString();
    if (!strCacheDir.isEmpty())
    {
        m_strCacheDir = strCacheDir;
    }
    if (m_pCloudHttp)
    {
        m_pCloudHttp->Configure(m_strCacheDir, jsonPayload.value(QLatin1String("UserToken")).toString());
        m_pPreviews->SetFetcher(m_pCloudHttp->PreviewFetcher());
    }

    CMaterialModel* pSystem = Library(kSystemKey);
    pSystem->SetTextureFolder(jsonPayload.value(QLatin1String("TexturePath")).toString());
    const QJsonObject jsonSystem = ParseObject(jsonPayload.value(QLatin1String("SysJsonString")).toString());
    pSystem->Reset(jsonSystem);
    const QString strSystemName = jsonSystem.value(QLatin1String("name")).toString();
    pSystem->SetTitle(strSystemName.isEmpty() ? QStringLiteral("System library") : strSystemName);

    CMaterialModel* pProject = Library(kProjectKey);
    pProject->SetTextureFolder(QString());
    pProject->Reset(ParseObject(jsonPayload.value(QLatin1String("ProJsonString")).toString()));

    RemoveCloudLibraries();
    QSet<QString> setSeen;
    const QStringList listIds =
        jsonPayload.value(QLatin1String("LibIdList")).toString().split(QLatin1Char(','));
    for (const QString& strRaw : listIds)
    {
        const QString strLibId = strRaw.trimmed();
        if (setSeen.size() >= kMaxCloudLibraries || setSeen.contains(strLibId) ||
            !CCloudLibrarySource::IsSafeLibraryId(strLibId))
        {
            continue;
        }
        setSeen.insert(strLibId);
        AddLibrary(ELibraryKind::Cloud, QStringLiteral("cloud:") + strLibId, strLibId);
        m_pCloudSource->Fetch(m_strCacheDir, strLibId);
    }
    // Set last: the model signals above reach whoever waits for the configuration.
    m_bConfigured = true;
    UpdateActions();
    ShowStatus(QStringLiteral("%1 system materials, %2 project materials")
                   .arg(pSystem->rowCount())
                   .arg(pProject->rowCount()));
}

void CLibraryView::onFavoriteConfiguration(const QJsonObject& jsonPayload)
{
    CMaterialModel* pFavorites = Library(kFavoriteKey);
    pFavorites->SetTextureFolder(jsonPayload.value(QLatin1String("FavoriteLibPath")).toString());
    pFavorites->Reset(ParseObject(jsonPayload.value(QLatin1String("FavJsonString")).toString()));
    UpdateActions();
}

void CLibraryView::onCloudLibraryReady(const QString& strLibId, const CCloudLibrarySource::CContent& content)
{
    CMaterialModel* pModel = Library(QStringLiteral("cloud:") + strLibId);
    if (!pModel)
    {
        return;
    }
    pModel->SetTextureFolder(content.strTextureFolder);
    pModel->SetPreviewPaths(content.hashPreviews);
    pModel->Reset(content.jsonLibrary);
    const QString strName = content.jsonLibrary.value(QLatin1String("name")).toString();
    if (!strName.isEmpty())
    {
        pModel->SetTitle(strName);
    }
    UpdateActions();
}

void CLibraryView::onMaterialAdded(CMaterialModel* pModel, const QJsonObject& jsonPayload,
                                   const QString& strWhere)
{
    const QJsonObject jsonMaterial = ParseObject(jsonPayload.value(QLatin1String("MaterialJson")).toString());
    if (!pModel->Put(jsonMaterial))
    {
        return;
    }
    ShowStatus(QStringLiteral("\"%1\" is now in %2.")
                   .arg(jsonMaterial.value(QLatin1String("name")).toString(), strWhere));
    UpdateActions();
}

void CLibraryView::onNameGranted(const QJsonObject& jsonPayload)
{
    const QString strId = jsonPayload.value(QLatin1String("MaterialId")).toString();
    if (!m_hashPendingRenames.contains(strId))
    {
        return;
    }
    const QString strWanted = m_hashPendingRenames.take(strId);
    CMaterialModel* pProject = Library(kProjectKey);
    const int nRow = pProject->FindById(strId);
    if (nRow < 0)
    {
        return;
    }
    const QString strGranted = jsonPayload.value(QLatin1String("MaterialName")).toString();
    QJsonObject jsonMaterial = pProject->Entry(nRow).jsonMaterial;
    jsonMaterial.insert(QStringLiteral("name"), strGranted);
    UpdateProjectMaterial(jsonMaterial, QStringLiteral("name"));
    ShowStatus(strGranted == strWanted
                   ? QStringLiteral("Renamed to \"%1\".").arg(strGranted)
                   : QStringLiteral("\"%1\" is taken; renamed to \"%2\".").arg(strWanted, strGranted));
}

void CLibraryView::onDeleteConfirmed(const QJsonObject& jsonPayload)
{
    const QString strId = jsonPayload.value(QLatin1String("MaterialId")).toString();
    CMaterialModel* pProject = Library(kProjectKey);
    const int nRow = pProject->FindById(strId);
    QString strName = m_hashPendingDeletes.take(strId);
    if (strName.isEmpty() && nRow >= 0)
    {
        strName = pProject->Entry(nRow).strName;
    }
    if (jsonPayload.value(QLatin1String("DeleteFlag")).toString() == QLatin1String("true"))
    {
        pProject->Remove(strId);
        ShowStatus(QStringLiteral("Deleted \"%1\".").arg(strName));
        UpdateActions();
    }
    else
    {
        ShowStatus(
            QStringLiteral("The host refused to delete \"%1\"; it stays in the project.").arg(strName));
    }
}

QString CLibraryView::SourceParameter(const CMaterialModel* pModel, const QString& strId,
                                      const QString& strMaterialText) const
{
    QJsonObject jsonParameter;
    jsonParameter.insert(QStringLiteral("MaterialId"), strId);
    jsonParameter.insert(QStringLiteral("MaterialJson"), strMaterialText);
    jsonParameter.insert(QStringLiteral("IsCloudMaterial"), pModel->Kind() == ELibraryKind::Cloud);
    jsonParameter.insert(QStringLiteral("LibType"), LibTypeWord(pModel->Kind()));
    jsonParameter.insert(QStringLiteral("LibId"), pModel->LibraryId());
    return Compact(jsonParameter);
}

void CLibraryView::SendSourceRequest(const QString& strType, const CSelection& selection)
{
    const CMaterialEntry& entry = selection.pModel->Entry(selection.nRow);
    if (selection.pModel->Kind() != ELibraryKind::Cloud || !m_pCloudHttp || !m_pCloudHttp->IsOnline() ||
        !m_pSender || !m_pSender->HasTarget())
    {
        SendRequest(strType, SourceParameter(selection.pModel, entry.strId,
                                             selection.pModel->MaterialText(selection.nRow)));
        return;
    }
    // The dialog looks the material and its textures up on its GUI thread; fetched here first,
    // they are in the cache by then.
    const int nTicket = m_pCloudHttp->Download(selection.pModel->LibraryId(), entry.strId);
    if (nTicket == 0)
    {
        ShowStatus(QStringLiteral("Too many downloads are waiting; \"%1\" was not sent.").arg(entry.strName));
        return;
    }
    m_hashDownloads.insert(nTicket, CDownload{strType, selection.pModel->Key(), entry.strId, entry.strName});
    ShowStatus(QStringLiteral("Downloading \"%1\"...").arg(entry.strName));
}

void CLibraryView::onDownloadFinished(int nTicket, const QJsonObject& jsonMaterial, int nMissingTextures)
{
    if (!m_hashDownloads.contains(nTicket))
    {
        return;
    }
    const CDownload download = m_hashDownloads.take(nTicket);
    CMaterialModel* pModel = Library(download.strLibrary);
    if (jsonMaterial.isEmpty() || !pModel)
    {
        const QString strWhy = QStringLiteral("could not download \"%1\"").arg(download.strName);
        ShowStatus(QStringLiteral("Could not download \"%1\"; it was not sent to the dialog.")
                       .arg(download.strName));
        emit downloadEnded(false, strWhy);
        return;
    }
    // The tile shows the material as fetched: the listing may have named it only.
    if (jsonMaterial.value(QLatin1String("id")).toString() == download.strId)
    {
        pModel->Put(jsonMaterial);
    }
    const bool bSent =
        SendRequest(download.strType, SourceParameter(pModel, download.strId, Compact(jsonMaterial)));
    if (bSent && nMissingTextures > 0)
    {
        ShowStatus(QStringLiteral("\"%1\": %2 of its textures could not be downloaded.")
                       .arg(download.strName)
                       .arg(nMissingTextures));
    }
    emit downloadEnded(bSent, bSent ? QString() : QStringLiteral("the request could not be sent"));
}

void CLibraryView::onDownloadProgress(int nDone, int nTotal)
{
    m_pProgress->setVisible(nTotal > 0);
    m_pProgress->setRange(0, std::max(1, nTotal));
    m_pProgress->setValue(std::min(nDone, nTotal));
}

int CLibraryView::PendingWork() const
{
    return (m_pSender ? m_pSender->Pending() : 0) + m_hashDownloads.size();
}

void CLibraryView::onApply(const QString& strOperateType)
{
    const CSelection selection = Selected();
    if (!selection.IsValid() || selection.pModel->Kind() != ELibraryKind::Project || !m_bApplyShown)
    {
        return;
    }
    QJsonObject jsonParameter;
    jsonParameter.insert(QStringLiteral("MaterialId"), selection.pModel->Entry(selection.nRow).strId);
    jsonParameter.insert(QStringLiteral("OperateType"), strOperateType);
    if (SendRequest(QStringLiteral("ApplyMaterial"), Compact(jsonParameter)))
    {
        ShowStatus(QStringLiteral("Applied \"%1\".").arg(selection.pModel->Entry(selection.nRow).strName));
    }
}

void CLibraryView::onAddToProject()
{
    const CSelection selection = Selected();
    if (selection.IsValid() && selection.pModel->Kind() != ELibraryKind::Project)
    {
        SendSourceRequest(QStringLiteral("AddMaterialToProject"), selection);
    }
}

void CLibraryView::onAddToFavorite()
{
    const CSelection selection = Selected();
    if (selection.IsValid() && selection.pModel->Kind() != ELibraryKind::Favorite)
    {
        SendSourceRequest(QStringLiteral("AddMaterialToFavorite"), selection);
    }
}

void CLibraryView::onRemoveFavorite()
{
    const CSelection selection = Selected();
    if (!selection.IsValid() || selection.pModel->Kind() != ELibraryKind::Favorite)
    {
        return;
    }
    const CMaterialEntry entry = selection.pModel->Entry(selection.nRow);
    // The dialog sends no answer: the favourite leaves the view when the request is on its way.
    if (SendRequest(QStringLiteral("DeleteFavoriteMaterial"), entry.strId))
    {
        selection.pModel->Remove(entry.strId);
        ShowStatus(QStringLiteral("Removed \"%1\" from the favourites.").arg(entry.strName));
    }
}

void CLibraryView::onDuplicate()
{
    const CSelection selection = Selected();
    if (selection.IsValid() && selection.pModel->Kind() == ELibraryKind::Project)
    {
        SendRequest(QStringLiteral("CopyProjectMaterial"), selection.pModel->MaterialText(selection.nRow));
    }
}

void CLibraryView::onDelete()
{
    const CSelection selection = Selected();
    if (!selection.IsValid() || selection.pModel->Kind() != ELibraryKind::Project)
    {
        return;
    }
    const CMaterialEntry& entry = selection.pModel->Entry(selection.nRow);
    m_hashPendingDeletes.insert(entry.strId, entry.strName);
    if (!SendRequest(QStringLiteral("DeleteProjectMaterial"), entry.strId))
    {
        m_hashPendingDeletes.remove(entry.strId);
    }
}

void CLibraryView::onRenameClicked()
{
    RenameSelected(m_pNameEdit->text());
}

bool CLibraryView::RenameSelected(const QString& strNewName)
{
    const CSelection selection = Selected();
    const QString strName = strNewName.trimmed();
    if (!selection.IsValid() || selection.pModel->Kind() != ELibraryKind::Project || strName.isEmpty())
    {
        return false;
    }
    const CMaterialEntry& entry = selection.pModel->Entry(selection.nRow);
    // The name check counts the material's own name as taken, so asking for it would rename it.
    if (strName == entry.strName)
    {
        return false;
    }
    QJsonObject jsonParameter;
    jsonParameter.insert(QStringLiteral("MaterialName"), strName);
    jsonParameter.insert(QStringLiteral("MaterialId"), entry.strId);
    m_hashPendingRenames.insert(entry.strId, strName);
    if (!SendRequest(QStringLiteral("CheckMaterialName"), Compact(jsonParameter)))
    {
        m_hashPendingRenames.remove(entry.strId);
        return false;
    }
    return true;
}

void CLibraryView::onColorClicked()
{
    const CSelection selection = Selected();
    if (!selection.IsValid() || selection.pModel->Kind() != ELibraryKind::Project)
    {
        return;
    }
    const QColor colorOld = selection.pModel->Entry(selection.nRow).look.color;
    const QColor color = QColorDialog::getColor(colorOld.isValid() ? colorOld : QColor(Qt::gray), this,
                                                QStringLiteral("Material colour"));
    if (color.isValid())
    {
        SetSelectedColor(color);
    }
}

bool CLibraryView::SetSelectedColor(const QColor& color)
{
    const CSelection selection = Selected();
    if (!selection.IsValid() || selection.pModel->Kind() != ELibraryKind::Project || !color.isValid())
    {
        return false;
    }
    QJsonObject jsonMaterial = selection.pModel->Entry(selection.nRow).jsonMaterial;
    jsonMaterial.insert(QStringLiteral("base_color"), ColorToJson(color));
    return UpdateProjectMaterial(jsonMaterial, QStringLiteral("color"));
}

void CLibraryView::onRoughnessEdited()
{
    SetSelectedRoughness(m_pRoughnessSlider->value() / 100.0);
}

bool CLibraryView::SetSelectedRoughness(double dRoughness)
{
    const CSelection selection = Selected();
    if (!selection.IsValid() || selection.pModel->Kind() != ELibraryKind::Project ||
        !std::isfinite(dRoughness))
    {
        return false;
    }
    QJsonObject jsonMaterial = selection.pModel->Entry(selection.nRow).jsonMaterial;
    jsonMaterial.insert(QStringLiteral("roughness"),
                        std::round(std::clamp(dRoughness, 0.0, 1.0) * 100.0) / 100.0);
    return UpdateProjectMaterial(jsonMaterial, QStringLiteral("roughness"));
}

bool CLibraryView::UpdateProjectMaterial(const QJsonObject& jsonMaterial, const QString& strProperty)
{
    QJsonObject jsonParameter;
    jsonParameter.insert(QStringLiteral("MaterialJson"), Compact(jsonMaterial));
    jsonParameter.insert(QStringLiteral("PropertyType"), strProperty);
    if (!SendRequest(QStringLiteral("UpdateProjectMaterial"), Compact(jsonParameter)))
    {
        return false;
    }
    // The dialog does not answer an update: the view shows its own edit.
    Library(kProjectKey)->Put(jsonMaterial);
    return true;
}

void CLibraryView::onClose()
{
    SendRequest(QStringLiteral("ExitMaterialLibraryDlg"), QStringLiteral("close"));
}

void CLibraryView::onTileActivated(const QModelIndex& index)
{
    if (!index.isValid())
    {
        return;
    }
    const CMaterialModel* pModel = CurrentLibrary();
    if (pModel && pModel->Kind() == ELibraryKind::Project)
    {
        onApply(QStringLiteral("apply"));
    }
    else
    {
        onAddToProject();
    }
}

void CLibraryView::onTileMenu(const QPoint& pt)
{
    const QModelIndex index = m_pTiles->indexAt(pt);
    if (!index.isValid())
    {
        return;
    }
    m_pTiles->setCurrentIndex(index);
    const CMaterialModel* pModel = CurrentLibrary();
    if (!pModel)
    {
        return;
    }
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("tileMenu"));
    QStringList listNames;
    switch (pModel->Kind())
    {
    case ELibraryKind::Project:
        if (m_bApplyShown)
        {
            listNames << QStringLiteral("apply") << QStringLiteral("confirm");
        }
        listNames << QStringLiteral("addToFavorite") << QStringLiteral("duplicate")
                  << QStringLiteral("rename") << QStringLiteral("editColor") << QStringLiteral("delete");
        break;
    case ELibraryKind::Favorite:
        listNames << QStringLiteral("addToProject") << QStringLiteral("removeFavorite");
        break;
    case ELibraryKind::System:
    case ELibraryKind::Cloud:
        listNames << QStringLiteral("addToProject") << QStringLiteral("addToFavorite");
        break;
    }
    for (const QString& strName : listNames)
    {
        menu.addAction(m_hashActions.value(strName));
    }
    menu.exec(m_pTiles->viewport()->mapToGlobal(pt));
}

bool CLibraryView::IsLoading() const
{
    return m_pCloudSource->Pending() > 0;
}

bool CLibraryView::ShowLibrary(const QString& strLibrary)
{
    for (int i = 0; i < m_vecLibraries.size(); ++i)
    {
        if (m_vecLibraries.at(i)->Key() == strLibrary)
        {
            m_pLibraryList->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

bool CLibraryView::HasMaterial(const QString& strLibrary, const QString& strName) const
{
    const CMaterialModel* pModel = Library(strLibrary);
    return pModel && pModel->FindByName(strName) >= 0;
}

bool CLibraryView::SelectMaterial(const QString& strLibrary, const QString& strName)
{
    const CMaterialModel* pModel = Library(strLibrary);
    const int nRow = pModel ? pModel->FindByName(strName) : -1;
    if (nRow < 0 || !ShowLibrary(strLibrary))
    {
        return false;
    }
    QModelIndex index = m_pFilter->mapFromSource(pModel->index(nRow));
    if (!index.isValid())
    {
        m_pSearch->clear();
        index = m_pFilter->mapFromSource(pModel->index(nRow));
    }
    m_pTiles->setCurrentIndex(index);
    m_pTiles->scrollTo(index);
    return Selected().IsValid();
}

void CLibraryView::SetSearchText(const QString& strText)
{
    m_pSearch->setText(strText);
}

QAction* CLibraryView::Action(const QString& strName) const
{
    return m_hashActions.value(strName);
}
} // namespace ml::view

namespace ml::view
{
QPoint CLibraryView::TileCentre(const QString& strLibrary, const QString& strName)
{
    const CMaterialModel* pModel = Library(strLibrary);
    const int nRow = pModel ? pModel->FindByName(strName) : -1;
    if (nRow < 0 || !ShowLibrary(strLibrary))
    {
        return {-1, -1};
    }
    QModelIndex index = m_pFilter->mapFromSource(pModel->index(nRow));
    if (!index.isValid())
    {
        m_pSearch->clear();
        index = m_pFilter->mapFromSource(pModel->index(nRow));
    }
    // Located, not selected: whoever clicks there does the selecting.
    m_pTiles->selectionModel()->clear();
    m_pTiles->scrollTo(index);
    const QRect rect = m_pTiles->visualRect(index);
    if (!rect.isValid() || !m_pTiles->viewport()->rect().contains(rect.center()))
    {
        return {-1, -1};
    }
    return m_pTiles->viewport()->mapTo(this, rect.center());
}

QString CLibraryView::SelectedId() const
{
    const CSelection selection = Selected();
    return selection.IsValid() ? selection.pModel->Entry(selection.nRow).strId : QString();
}

QPoint CLibraryView::ButtonCentre(const QString& strAction) const
{
    const QWidget* pButton = m_hashButtons.value(strAction);
    if (strAction == QLatin1String("rename"))
    {
        pButton = m_pRenameButton;
    }
    if (!pButton || !pButton->isVisible())
    {
        return {-1, -1};
    }
    return pButton->mapTo(this, pButton->rect().center());
}
} // namespace ml::view
