/*
 * Builds the material library window and keeps its sidebar, tile grid, properties panel and
 * actions in step. The libraries are models in m_vecLibraries, row for row with the sidebar list;
 * the one at the current row feeds m_pFilter, whose rows the grid shows. Changes of selection,
 * search or content lead to UpdateActions and RefreshLibraryTitles, which work out states, counts
 * and texts afresh instead of patching them. Widgets look their actions up by name, so
 * BuildActions has to run before BuildWidgets, and both before the first AddLibrary. Code that
 * adds or removes a library has to change the vector and the list at the same row.
 */
#include "CLibraryView.h"

#include "CCloudHttpSource.h"
#include "CCloudLibrarySource.h"
#include "CLibraryList.h"
#include "CPreviewCache.h"
#include "CPropertiesPanel.h"
#include "CRequestSender.h"
#include "CSearchFilter.h"
#include "CTileView.h"
#include "FittedLabel.h"
#include "ViewPreferences.h"
#include "ViewTexts.h"
#include "ViewTheme.h"
#include "platform/Embedding.h"
#include "quillon/CCloudClient.h"

#include <algorithm>
#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QWindow>

namespace ml::view
{
namespace
{
constexpr int kLargePreviewSize = 192;
constexpr int kStatusMs = 8000;
constexpr int kUndoSteps = 200;

// Besides naming the sidebar rows, these keys are the first part of the recently-used records (see
// MarkUsed), so a changed key no longer finds the records made under the old one.
const QString kSystemKey = QStringLiteral("system");
const QString kFavoriteKey = QStringLiteral("favorite");
const QString kProjectKey = QStringLiteral("project");

} // namespace

CLibraryView::CLibraryView(const CViewSettings& settings, QWidget* pParent)
    : QWidget(pParent)
    , m_settings(settings)
    , m_pPreferences(std::make_unique<CViewPreferences>(settings.strPreferencesFile))
    , m_strCacheDir(settings.strCacheDir)
{
    InstallPluralTexts();
    setObjectName(QStringLiteral("libraryView"));
    setWindowTitle(tr("Material library"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(ViewStyleSheet(settings.bDark));
    m_pPreviews = new CPreviewCache(m_pPreferences->TileSize(), this);
    m_pPreviews->SetDarkTheme(settings.bDark);
    // A ratio of zero or less in the settings means "not given": the widget's own ratio is taken.
    m_pPreviews->SetDevicePixelRatio(settings.dPixelRatio > 0.0 ? settings.dPixelRatio : devicePixelRatioF());
    m_pLargePreviews = new CPreviewCache(kLargePreviewSize, this);
    m_pLargePreviews->SetDarkTheme(settings.bDark);
    m_pLargePreviews->SetDevicePixelRatio(m_pPreviews->DevicePixelRatio());
    const QString strCloudUrl = CCloudClient::BaseUrlFromEnvironment();
    // With a URL, both pointers name one object: m_pCloudSource serves the calls that every source
    // has, m_pCloudHttp the downloads. Without one, cloud libraries come from the cache folder and
    // the download signals have no sender.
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
    connect(m_pCloudSource, &CCloudLibrarySource::fetchFinished, this, &CLibraryView::onCloudFetchFinished);

    BuildActions();
    BuildWidgets();
    connect(m_pLargePreviews, &CPreviewCache::previewsReady, this, &CLibraryView::UpdateProperties);
    // The system library has to be the first one added: AddLibrary puts cloud libraries from row 1
    // on, and RemoveCloudLibraries falls back to row 0.
    AddLibrary(ELibraryKind::System, kSystemKey, tr("System library"));
    AddLibrary(ELibraryKind::Favorite, kFavoriteKey, tr("Favourites"));
    AddLibrary(ELibraryKind::Project, kProjectKey, tr("Project"));
    // Moves the current row from none to 0, which runs onLibraryChanged and so gives the filter
    // its first source model.
    m_pLibraryList->setCurrentRow(0);
    UpdateActions();
    resize(1000, 680);
    // Keys and clicks anywhere in the window: Escape, and the input focus on a press.
    qApp->installEventFilter(this);
}

CLibraryView::~CLibraryView()
{
    // Taken out before the members are destroyed, so that no event reaches eventFilter while the
    // view is half gone.
    qApp->removeEventFilter(this);
}

void CLibraryView::BuildActions()
{
    // Makes an action owned by the view and files it under its name, which is the key used by the
    // tool bar, the bars and the tile menu. A shortcut set on the result works once the action is
    // added to a widget; that happens at the end of this method or in BuildWidgets.
    const auto add = [this](const char* szName, const QString& strText, auto slot) {
        auto* pAction = new QAction(strText, this);
        pAction->setObjectName(QLatin1String(szName));
        connect(pAction, &QAction::triggered, this, slot);
        m_hashActions.insert(QLatin1String(szName), pAction);
        return pAction;
    };
    add("apply", tr("Apply"), [this]() { onApply(QStringLiteral("apply")); });
    add("confirm", tr("Apply && close"), [this]() { onApply(QStringLiteral("confirm")); });
    add("addToProject", tr("Add to project"), &CLibraryView::onAddToProject);
    add("addToFavorite", tr("Favourite"), &CLibraryView::onToggleFavorite);
    add("removeFavorite", tr("Remove from favourites"), &CLibraryView::onRemoveFavorite);
    add("duplicate", tr("Duplicate"), &CLibraryView::onDuplicate)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    add("rename", tr("Rename"), [this]() {
        // Changes nothing yet: it puts the focus into the panel's name field, and the new name
        // comes back through renameRequested to RenameSelected.
        m_pProperties->FocusName();
    })->setShortcut(QKeySequence(Qt::Key_F2));
    add("editColor", tr("Colour..."), &CLibraryView::onColorClicked);
    add("delete", tr("Delete"), &CLibraryView::onAskDelete)->setShortcut(QKeySequence::Delete);
    add("confirmDelete", tr("Delete"), &CLibraryView::onConfirmDelete);
    add("cancelDelete", tr("Keep"), &CLibraryView::onCancelDelete);
    add("retry", tr("Retry"), &CLibraryView::onRetry);
    add("search", tr("Search"), [this]() {
        m_pSearch->setFocus(Qt::ShortcutFocusReason);
        m_pSearch->selectAll();
    })->setShortcut(QKeySequence::Find);
    add("close", tr("Close"), &CLibraryView::onClose);
    // Undo and redo of this session's edits; in a text field the field's own undo comes first.
    m_pUndo = new QUndoStack(this);
    // Qt accepts a limit only while the stack is empty, so this has to come before the first edit
    // is pushed. Past 200 steps the oldest one is dropped.
    m_pUndo->setUndoLimit(kUndoSteps);
    QAction* pUndo = add("undo", tr("Undo"), [this]() { m_pUndo->undo(); });
    pUndo->setShortcut(QKeySequence::Undo);
    QAction* pRedo = add("redo", tr("Redo"), [this]() { m_pUndo->redo(); });
    // Ctrl+Shift+Z everywhere, with the platform's own; a key twice would make it ambiguous.
    QList<QKeySequence> listRedo = QKeySequence::keyBindings(QKeySequence::Redo);
    const QKeySequence keysRedo(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    if (!listRedo.contains(keysRedo))
    {
        // Put in front because Qt shows the first shortcut of an action in menus.
        listRedo.prepend(keysRedo);
    }
    pRedo->setShortcuts(listRedo);
    for (QAction* pAction : {pUndo, pRedo})
    {
        pAction->setShortcutContext(Qt::WindowShortcut);
        // Set by hand because the stack reports changes only: a new, empty stack emits no
        // canUndoChanged(false).
        pAction->setEnabled(false);
        addAction(pAction);
    }
    connect(m_pUndo, &QUndoStack::canUndoChanged, pUndo, &QAction::setEnabled);
    connect(m_pUndo, &QUndoStack::canRedoChanged, pRedo, &QAction::setEnabled);
    connect(m_pUndo, &QUndoStack::undoTextChanged, pUndo, [pUndo](const QString& strText) {
        pUndo->setText(strText.isEmpty() ? tr("Undo") : tr("Undo %1").arg(strText));
    });
    connect(m_pUndo, &QUndoStack::redoTextChanged, pRedo, [pRedo](const QString& strText) {
        pRedo->setText(strText.isEmpty() ? tr("Redo") : tr("Redo %1").arg(strText));
    });
    m_hashActions.value(QStringLiteral("search"))->setShortcutContext(Qt::WindowShortcut);
    addAction(m_hashActions.value(QStringLiteral("search")));
}

void CLibraryView::BuildWidgets()
{
    auto* pLayout = new QVBoxLayout(this);
    // The dialog decides the size; the view must not hold its container wider than that.
    pLayout->setSizeConstraint(QLayout::SetNoConstraint);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    // Widths are given in average characters so that they follow the font: at 7 pixels a
    // character, the search field below may be 84 to 196 pixels wide.
    const int nChar = fontMetrics().averageCharWidth();

    auto* pTopBar = new QFrame(this);
    pTopBar->setObjectName(QStringLiteral("topBar"));
    auto* pTopLayout = new QHBoxLayout(pTopBar);
    pTopLayout->setContentsMargins(8, 6, 8, 6);
    pTopLayout->setSpacing(6);
    m_pSearch = new QLineEdit(pTopBar);
    m_pSearch->setObjectName(QStringLiteral("search"));
    m_pSearch->setPlaceholderText(tr("Search (Ctrl+F)"));
    // Names for assistive technology: a placeholder is no name, and a slider has no text at all.
    m_pSearch->setAccessibleName(tr("Search materials"));
    m_pSearch->setAccessibleDescription(
        tr("Words of a material's name, category or library; every library is searched."));
    m_pSearch->setClearButtonEnabled(true);
    m_pSearch->setMinimumWidth(nChar * 12);
    m_pSearch->setMaximumWidth(nChar * 28);
    pTopLayout->addWidget(m_pSearch, 2);
    m_pCountLabel = new CFittedLabel(false, pTopBar);
    m_pCountLabel->setObjectName(QStringLiteral("count"));
    m_pCountLabel->setAccessibleName(tr("Materials shown"));
    // As wide as its text when there is room, down to nothing (then elided).
    m_pCountLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    pTopLayout->addWidget(m_pCountLabel);
    // The tool bar folds the buttons that do not fit into its extension menu ("»"), so every
    // action stays reachable down to the dialog's minimum size; Close never folds. It folds from
    // the end: the library's main action (Apply for the project, else Add to project) comes first,
    // and the actions that do nothing in the shown library are not shown.
    m_pToolBar = new QToolBar(pTopBar);
    m_pToolBar->setObjectName(QStringLiteral("actions"));
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_pToolBar->setMovable(false);
    m_pToolBar->setFloatable(false);
    m_pToolBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    pTopLayout->addWidget(m_pToolBar, 5);
    for (const char* szName :
         {"apply", "confirm", "addToProject", "addToFavorite", "removeFavorite", "duplicate", "delete"})
    {
        // Each name here has to be registered in BuildActions: an unknown one gives a null action,
        // and the button taken from it is used without a test.
        QAction* pAction = m_hashActions.value(QLatin1String(szName));
        m_pToolBar->addAction(pAction);
        auto* pButton = qobject_cast<QToolButton*>(m_pToolBar->widgetForAction(pAction));
        pButton->setObjectName(QStringLiteral("button-%1").arg(QLatin1String(szName)));
        m_hashButtons.insert(QLatin1String(szName), pButton);
    }
    // Favourite and Unfavourite in one width: the toggle moves no button right of it.
    if (QWidget* pFavorite = m_hashButtons.value(QStringLiteral("addToFavorite")))
    {
        auto* pButton = static_cast<QToolButton*>(pFavorite);
        // Polished first, so that the style sheet's font and padding are part of the size hints
        // measured below.
        pButton->ensurePolished();
        int nWidth = 0;
        const QString strText = pButton->text();
        // Both labels are tried on the button itself and the wider hint becomes the minimum width.
        // With hints of 70 and 86 pixels the button keeps 86, whichever label it shows; its own
        // text is put back afterwards.
        for (const QString& strLabel : {tr("Favourite"), tr("Unfavourite")})
        {
            pButton->setText(strLabel);
            nWidth = std::max(nWidth, pButton->sizeHint().width());
        }
        pButton->setText(strText);
        pButton->setMinimumWidth(nWidth);
    }
    // The extension button draws an arrow icon that the style sheet hides: a text says it.
    if (auto* pExtension = m_pToolBar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
    {
        pExtension->setIcon(QIcon());
        pExtension->setText(QStringLiteral("\u00bb"));
        pExtension->setToolButtonStyle(Qt::ToolButtonTextOnly);
        pExtension->setToolTip(tr("More actions"));
        pExtension->setAccessibleName(tr("More actions"));
        // Its width is the style's extent (InstallViewStyle), whatever its minimum.
    }
    auto* pClose = new QToolButton(pTopBar);
    pClose->setObjectName(QStringLiteral("button-close"));
    // As the default action it supplies the button's text, state and click, so no separate
    // connection is needed.
    pClose->setDefaultAction(m_hashActions.value(QStringLiteral("close")));
    pTopLayout->addWidget(pClose);
    m_hashButtons.insert(QStringLiteral("close"), pClose);
    pLayout->addWidget(pTopBar);

    m_pSplitter = new QSplitter(Qt::Horizontal, this);
    m_pSplitter->setObjectName(QStringLiteral("splitter"));
    m_pSplitter->setChildrenCollapsible(false);
    m_pSplitter->setHandleWidth(4);
    m_pLibraryList = new CLibraryList(m_pSplitter);
    m_pLibraryList->setAccessibleName(tr("Libraries"));
    m_pLibraryList->setMinimumWidth(nChar * 8);
    m_pLibraryList->SetDropTargets({kProjectKey});
    m_pSplitter->addWidget(m_pLibraryList);

    auto* pMiddle = new QWidget(m_pSplitter);
    auto* pMiddleLayout = new QVBoxLayout(pMiddle);
    pMiddleLayout->setContentsMargins(0, 0, 0, 0);
    pMiddleLayout->setSpacing(0);
    // Makes a hidden bar of one text and some buttons. The label is handed back through the
    // reference pText, so the member is set by the call itself. A button triggers the action of
    // its name, which keeps the bar, the menu and the shortcut on one path.
    const auto makeBar = [&](const char* szName, CFittedLabel*& pText,
                             std::initializer_list<const char*> listActions) {
        auto* pBar = new QFrame(pMiddle);
        pBar->setObjectName(QLatin1String(szName));
        auto* pBarLayout = new QHBoxLayout(pBar);
        pBarLayout->setContentsMargins(10, 6, 10, 6);
        pText = new CFittedLabel(true, pBar);
        pBarLayout->addWidget(pText, 1);
        for (const char* szAction : listActions)
        {
            auto* pButton = new QPushButton(pBar);
            pButton->setObjectName(QStringLiteral("button-%1").arg(QLatin1String(szAction)));
            QAction* pAction = m_hashActions.value(QLatin1String(szAction));
            pButton->setText(pAction->text().replace(QLatin1String("&&"), QLatin1String("&")));
            connect(pButton, &QPushButton::clicked, pAction, &QAction::trigger);
            pBarLayout->addWidget(pButton);
            m_hashButtons.insert(QLatin1String(szAction), pButton);
        }
        pBar->hide();
        return pBar;
    };
    // The delete question lies over the grid's foot rather than in the layout: asking moves no tile.
    m_pConfirmBar = makeBar("confirmBar", m_pConfirmText, {"confirmDelete", "cancelDelete"});
    // The bar is not added to pMiddleLayout; PlaceConfirmBar sets its geometry over the tiles.
    // Without a filled background the tiles would show through it.
    m_pConfirmBar->setAutoFillBackground(true);
    m_pNoticeBar = makeBar("noticeBar", m_pNoticeText, {"retry"});
    // Finding at scale: the shown library's categories and the order of its tiles.
    auto* pFilterBar = new QFrame(pMiddle);
    pFilterBar->setObjectName(QStringLiteral("filterBar"));
    auto* pFilterLayout = new QHBoxLayout(pFilterBar);
    pFilterLayout->setContentsMargins(8, 4, 8, 4);
    pFilterLayout->setSpacing(6);
    m_pCategory = new CFittedComboBox(pFilterBar);
    m_pCategory->setObjectName(QStringLiteral("categoryFilter"));
    m_pCategory->setAccessibleName(tr("Category"));
    // The width follows a minimum of ten characters rather than the longest item, so a long
    // category name does not widen the bar.
    m_pCategory->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_pCategory->setMinimumContentsLength(10);
    m_pSort = new CFittedComboBox(pFilterBar);
    m_pSort->setObjectName(QStringLiteral("sortOrder"));
    m_pSort->setAccessibleName(tr("Sort by"));
    // The sort value is stored as the item's data, and that number, not the row, goes to the
    // preferences. Items can be reordered freely, but the enumerators' values have to stay.
    m_pSort->addItem(tr("Library order"), int(CSearchFilter::ESort::Library));
    m_pSort->addItem(tr("Sort by name"), int(CSearchFilter::ESort::Name));
    m_pSort->addItem(tr("Sort by category"), int(CSearchFilter::ESort::Category));
    m_pSort->addItem(tr("Recently used"), int(CSearchFilter::ESort::Recent));
    // The tiles' size: the slider, or Ctrl+wheel on the grid.
    m_pTileSize = new QSlider(Qt::Horizontal, pFilterBar);
    m_pTileSize->setObjectName(QStringLiteral("tileSize"));
    m_pTileSize->setAccessibleName(tr("Tile size"));
    m_pTileSize->setToolTip(tr("Tile size (Ctrl+wheel on the tiles)"));
    m_pTileSize->setRange(CViewPreferences::kMinTileSize, CViewPreferences::kMaxTileSize);
    m_pTileSize->setSingleStep(CViewPreferences::kTileSizeStep);
    m_pTileSize->setPageStep(CViewPreferences::kTileSizeStep);
    // Set before valueChanged is connected further down, so restoring the stored size does not run
    // SetTileSize.
    m_pTileSize->setValue(m_pPreferences->TileSize());
    m_pTileSize->setMaximumWidth(nChar * 14);
    pFilterLayout->addWidget(m_pCategory);
    pFilterLayout->addWidget(m_pSort);
    pFilterLayout->addStretch(1);
    pFilterLayout->addWidget(m_pTileSize);
    pMiddleLayout->addWidget(pFilterBar);
    pMiddleLayout->addWidget(m_pNoticeBar);

    m_pFilter = new CSearchFilter(this);
    m_pMatchCounts = new CMatchCounts(this);
    // The key must be built exactly as in MarkUsed: library key, line break, material id, for
    // example "project", a line break and "m1". If the two differ, the filter finds no rank and
    // "Recently used" has nothing to sort by.
    m_pFilter->SetRecentRank([this](const QString& strLibraryKey, const QString& strId) {
        return m_pPreferences->RecentRank(strLibraryKey + QLatin1Char('\n') + strId);
    });
    m_pTiles = new CTileView(m_pPreferences->TileSize(), m_settings.bDark, pMiddle);
    m_pTiles->setAccessibleName(tr("Materials"));
    m_pTiles->setAccessibleDescription(
        tr("The shown library's materials. Return adds or applies the selected one."));
    // The grid works on the filter, not on a library's model: its indexes have to go through
    // mapToSource before their rows mean anything to a CMaterialModel.
    m_pTiles->setModel(m_pFilter);
    for (const char* szName : {"duplicate", "rename", "delete"})
    {
        QAction* pAction = m_hashActions.value(QLatin1String(szName));
        // Limits Ctrl+D, F2 and Delete to the moments when the widget holding the action has the
        // focus. With a window-wide shortcut, Delete typed in the search field would act on the
        // selected tiles.
        pAction->setShortcutContext(Qt::WidgetShortcut);
        m_pTiles->addAction(pAction);
    }
    pMiddleLayout->addWidget(m_pTiles, 1);
    m_pSplitter->addWidget(pMiddle);

    m_pProperties = new CPropertiesPanel(m_pSplitter);
    m_pSplitter->addWidget(m_pProperties);
    // Extra width goes to the middle pane alone; the sidebar and the properties panel keep theirs
    // when the window grows.
    m_pSplitter->setStretchFactor(0, 0);
    m_pSplitter->setStretchFactor(1, 1);
    m_pSplitter->setStretchFactor(2, 0);
    m_pSplitter->setSizes({nChar * 26, 600, nChar * 26});
    pLayout->addWidget(m_pSplitter, 1);
    // Qt emits this when a handle is dragged, not on setSizes, so FitSidebar's own changes do not
    // set the flag. Dragging either divider sets it, and the automatic width then ends for this
    // view.
    connect(m_pSplitter, &QSplitter::splitterMoved, this, [this]() { m_bSidebarMoved = true; });

    m_pStatus = new QStatusBar(this);
    m_pStatus->setObjectName(QStringLiteral("status"));
    m_pStatus->setSizeGripEnabled(false);
    // The message is shown by a label that fills the bar, so that a long one ends in "..." (all of
    // it in the tool tip) and never widens the bar: the bar's own message area is left empty.
    m_pStatusText = new CFittedLabel(false, m_pStatus);
    m_pStatusText->setObjectName(QStringLiteral("statusText"));
    m_pStatusText->setContentsMargins(4, 0, 0, 0);
    // Added as a permanent widget because QStatusBar hides ordinary ones while a message is shown,
    // which is just when this label is needed.
    m_pStatus->addPermanentWidget(m_pStatusText, 1);
    // Also sent with an empty text when a message times out, which clears the label and its
    // accessible name.
    connect(m_pStatus, &QStatusBar::messageChanged, this, [this](const QString& strText) {
        m_pStatusText->SetFullText(strText);
        m_pStatusText->setAccessibleName(strText);
    });
    m_pProgress = new QProgressBar(m_pStatus);
    m_pProgress->setAccessibleName(tr("Download"));
    m_pProgress->setObjectName(QStringLiteral("downloadProgress"));
    m_pProgress->setMaximumWidth(nChar * 24);
    m_pProgress->setMaximumHeight(fontMetrics().height());
    m_pProgress->setTextVisible(true);
    m_pProgress->hide();
    m_pStatus->addPermanentWidget(m_pProgress);
    m_pCancelDownloads = new QPushButton(tr("Cancel"), m_pStatus);
    m_pCancelDownloads->setObjectName(QStringLiteral("cancelDownloads"));
    m_pCancelDownloads->setAccessibleName(tr("Cancel the downloads"));
    m_pCancelDownloads->setAccessibleDescription(tr("Stops the downloads; nothing is added."));
    m_pCancelDownloads->hide();
    m_pStatus->addPermanentWidget(m_pCancelDownloads);
    m_hashButtons.insert(QStringLiteral("cancelDownloads"), m_pCancelDownloads);
    connect(m_pCancelDownloads, &QPushButton::clicked, this, &CLibraryView::onCancelDownloads);
    pLayout->addWidget(m_pStatus);

    connect(m_pSearch, &QLineEdit::textChanged, this, [this](const QString& strText) {
        // The filter resets its rows: the selected tiles that still match stay selected.
        // (A bounded number: each is looked up by id.)
        QStringList listIds;
        // Collected before SetQuery, since the reset it causes drops the selection. SelectedAll
        // puts the current tile first, so the limit never costs that one: with 300 tiles selected,
        // the current one and the next 255 are remembered.
        for (const CSelection& selection : SelectedAll())
        {
            if (listIds.size() == 256)
            {
                break;
            }
            listIds << selection.pModel->Entry(selection.nRow).strId;
        }
        m_pFilter->SetQuery(QueryFor(strText));
        CMaterialModel* pModel = CurrentLibrary();
        // Selected at once (each change of the selection updates the actions and the panel); the
        // current one stays the current.
        QItemSelection selection;
        QModelIndex indexCurrent;
        for (int i = 0; pModel && i < listIds.size(); ++i)
        {
            // A material that the new query leaves out has no row in the filter, so its index is
            // invalid and it drops out of the selection.
            const QModelIndex index =
                m_pFilter->mapFromSource(pModel->index(pModel->FindById(listIds.at(i))));
            if (index.isValid())
            {
                selection.select(index, index);
                // The first id that still matches becomes the current tile: the old current one if
                // it is still there, else the next one remembered.
                indexCurrent = indexCurrent.isValid() ? indexCurrent : index;
            }
        }
        if (indexCurrent.isValid())
        {
            m_pTiles->selectionModel()->setCurrentIndex(indexCurrent, QItemSelectionModel::NoUpdate);
            m_pTiles->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        }
        UpdateActions();
    });
    // Return in the search field goes to the first match, in this library or else in the first
    // that has one: Return again takes it.
    connect(m_pSearch, &QLineEdit::returnPressed, this, [this]() {
        // The row count is asked anew on each round. setCurrentRow runs onLibraryChanged at once,
        // which gives the filter the new library, so the loop ends as soon as that library shows
        // rows. If the shown library already has a match, the loop body does not run at all.
        for (int i = 0; m_pFilter->rowCount() == 0 && i < m_vecLibraries.size(); ++i)
        {
            if (m_vecLibraries.at(i)->HasMatch(m_pFilter->Query()))
            {
                m_pLibraryList->setCurrentRow(i);
            }
        }
        if (m_pFilter->rowCount() > 0)
        {
            m_pTiles->setCurrentIndex(m_pFilter->index(0, 0));
            m_pTiles->setFocus(Qt::OtherFocusReason);
        }
    });
    connect(m_pLibraryList, &QListWidget::currentRowChanged, this, &CLibraryView::onLibraryChanged);
    connect(m_pCategory, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int nIndex) {
        // Row 0 is "All categories" and -1 means no row; both give an empty text, which lifts the
        // category limit.
        m_pFilter->SetCategory(nIndex > 0 ? m_pCategory->itemText(nIndex) : QString());
        RefreshLibraryTitles();
        UpdateActions();
    });
    connect(m_pSort, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int nIndex) {
        m_pFilter->SetSort(CSearchFilter::ESort(m_pSort->itemData(nIndex).toInt()));
        m_pPreferences->SetSortOrder(m_pSort->itemData(nIndex).toInt());
    });
    const int nSortIndex = m_pSort->findData(m_pPreferences->SortOrder());
    // Comes after the connection above, because the change of index is what passes the stored
    // order to the filter. A stored value without an item gives -1 and falls back to the first
    // item.
    m_pSort->setCurrentIndex(nSortIndex >= 0 ? nSortIndex : 0);
    connect(m_pTileSize, &QSlider::valueChanged, this, &CLibraryView::SetTileSize);
    connect(m_pTiles, &CTileView::tileSizeStepped, this, [this](int nSteps) {
        // The wheel reports steps, not pixels: two steps up ask for the present size plus twice
        // kTileSizeStep. SetTileSize then settles the size, as it does for the slider.
        SetTileSize(m_pTiles->TileSize() + nSteps * CViewPreferences::kTileSizeStep);
    });
    connect(m_pTiles, &CTileView::tilesDropped, this,
            [this](const QPoint& ptGlobal, const QStringList& listIds) {
                const CMaterialModel* pSource = CurrentLibrary();
                // The target is found by screen position, as the drop is reported by the grid and
                // not by the list. An empty key means that no drop target lies there, and the drop
                // is ignored.
                const QString strTarget = m_pLibraryList->DropTargetAt(ptGlobal);
                if (pSource && !strTarget.isEmpty())
                {
                    onTilesDropped(strTarget, pSource->Key(), listIds);
                }
            });
    // Double-click, and Return on the grid.
    connect(m_pTiles, &QListView::activated, this, &CLibraryView::onTileActivated);
    connect(m_pTiles, &QListView::customContextMenuRequested, this, &CLibraryView::onTileMenu);
    // setModel gives the view a new selection model, so these connections have to come after it.
    // Switching libraries later changes the filter's source only, and they stay in force. Both
    // signals are needed: the current tile can move without a change of the selection, and the
    // reverse.
    connect(m_pTiles->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CLibraryView::UpdateActions);
    connect(m_pTiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CLibraryView::UpdateActions);
    // A selection model that is reset together with its model emits no selectionChanged, so
    // without this the actions would stay enabled for tiles that are gone.
    connect(m_pFilter, &QAbstractItemModel::modelReset, this, &CLibraryView::UpdateActions);
    connect(m_pFilter, &QAbstractItemModel::rowsRemoved, this, &CLibraryView::UpdateActions);
    connect(m_pFilter, &QAbstractItemModel::rowsInserted, this, &CLibraryView::UpdateActions);
    connect(m_pFilter, &QAbstractItemModel::dataChanged, this, [this]() {
        UpdateProperties();
        // An edit shows at once, not on the next hover.
        m_pTiles->viewport()->update();
    });
    connect(m_pProperties, &CPropertiesPanel::renameRequested, this, &CLibraryView::RenameSelected);
    connect(m_pProperties, &CPropertiesPanel::colorRequested, this, &CLibraryView::onColorClicked);
    connect(m_pProperties, &CPropertiesPanel::roughnessEdited, this, &CLibraryView::SetSelectedRoughness);
}

// Creates a model owned by the view and enters it at the same row in m_vecLibraries and in the
// sidebar. The model starts without content; its later resets and row changes refresh the titles
// through the connections made here.
CMaterialModel* CLibraryView::AddLibrary(ELibraryKind eKind, const QString& strKey, const QString& strTitle)
{
    auto* pModel = new CMaterialModel(eKind, strKey, m_pPreviews, this);
    pModel->SetTitle(strTitle);
    // First: a changed content is counted anew by whoever its signals reach next.
    m_pMatchCounts->Watch(pModel);
    // The favourites get no such test, as it asks whether an entry has a counterpart among them.
    if (eKind != ELibraryKind::Favorite)
    {
        pModel->SetFavoriteTest(
            [this, pModel](const CMaterialEntry& entry) { return !FavoriteIdOf(pModel, entry).isEmpty(); });
    }
    // A new content of the shown library brings its own categories (and rows to order anew).
    connect(pModel, &QAbstractItemModel::modelReset, this, [this, pModel]() {
        if (pModel == CurrentLibrary())
        {
            m_pFilter->RecentChanged();
            RefreshCategories();
        }
    });
    int nRow = m_vecLibraries.size();
    if (eKind == ELibraryKind::Cloud)
    {
        // Cloud libraries sit between the system library and the favourites.
        nRow = 1;
        // Goes past the cloud libraries already there, so they keep the order in which they were
        // added. With system, one cloud library, favourites and project, a second cloud library
        // lands at row 2.
        while (nRow < m_vecLibraries.size() && m_vecLibraries.at(nRow)->Kind() == ELibraryKind::Cloud)
        {
            ++nRow;
        }
    }
    // The vector and the list take the same row, with nothing between the two inserts that looks a
    // library up. The list's current item moves along: if the favourites are current at row 1 and
    // a cloud library is inserted there, they stay current at row 2.
    m_vecLibraries.insert(nRow, pModel);
    auto* pItem = new QListWidgetItem();
    pItem->setData(CLibraryList::kKeyRole, strKey);
    m_pLibraryList->insertItem(nRow, pItem);
    // Connected after the reset handler above, and Qt calls slots in the order of connection: the
    // shown library's categories are rebuilt before its titles are counted.
    connect(pModel, &QAbstractItemModel::modelReset, this, &CLibraryView::RefreshLibraryTitles);
    connect(pModel, &QAbstractItemModel::rowsInserted, this, &CLibraryView::RefreshLibraryTitles);
    connect(pModel, &QAbstractItemModel::rowsRemoved, this, &CLibraryView::RefreshLibraryTitles);
    RefreshLibraryTitles();
    return pModel;
}

// Rewrites the text, tool tip and font of the sidebar's rows and the count label beside the
// search. The loop ends at the shorter of vector and list, so a difference in length reads past
// neither.
void CLibraryView::RefreshLibraryTitles()
{
    const CSearchQuery& query = m_pFilter->Query();
    const CMaterialModel* pShown = CurrentLibrary();
    for (int i = 0; i < m_vecLibraries.size() && i < m_pLibraryList->count(); ++i)
    {
        const CMaterialModel* pModel = m_vecLibraries.at(i);
        const int nAll = pModel->rowCount();
        // The shown library's matches are the grid's rows, counted once already (unless only a
        // category of it is shown).
        const int nShown = query.IsEmpty() ? nAll
                           : pModel == pShown && !m_pFilter->FiltersCategory()
                               ? m_pFilter->rowCount()
                               : m_pMatchCounts->Count(pModel, query);
        QListWidgetItem* pItem = m_pLibraryList->item(i);
        // A cloud library that has nothing yet says why, not "(0)".
        const auto itState = m_hashCloudStates.constFind(pModel->Key());
        const bool bCloudEmpty = itState != m_hashCloudStates.constEnd() && nAll == 0;
        // The first case that fits wins, and the three notes need an empty library: a read error
        // goes before "loading", and that before "not available". A cloud library that has rows
        // shows its number even when it is offline. itState is read only behind bCloudEmpty, which
        // implies that the entry was found.
        pItem->setText(
            !pModel->ReadError().isEmpty() && nAll == 0 ? tr("%1  (could not be read)").arg(pModel->Title())
            : bCloudEmpty && !itState->bLoaded          ? tr("%1  (loading)").arg(pModel->Title())
            : bCloudEmpty && itState->bOffline          ? tr("%1  (not available)").arg(pModel->Title())
                                               : QStringLiteral("%1  (%2)").arg(pModel->Title()).arg(nShown));
        // Unlike the title, the tool tip gives the read error even when the library still has
        // rows.
        pItem->setToolTip(!pModel->ReadError().isEmpty() ? pModel->ReadError()
                          : query.IsEmpty() ? tr("%1: %n material(s)", nullptr, nAll).arg(pModel->Title())
                                            : tr("%1: %n match(es)", nullptr, nShown).arg(pModel->Title()));
        // A library without matches steps back while searching.
        QFont font = pItem->font();
        font.setItalic(!query.IsEmpty() && nShown == 0);
        pItem->setFont(font);
    }
    // Measures the texts just set, so it has to come after the loop.
    FitSidebar();
    const int nShown = m_pFilter->rowCount();
    const CMaterialModel* pCurrent = CurrentLibrary();
    const int nAll = pCurrent ? pCurrent->rowCount() : 0;
    // A search or a category that leaves some out says how many of all are shown; one width for
    // both, so that the buttons beside it hold still while typing.
    const QString strAll = tr("%n material(s)", nullptr, nAll);
    // With 7 of 40 materials shown, the label reads "7 of 40", while room is kept for "40 of 40"
    // and for the text of the full count.
    m_pCountLabel->SetWidthFor({strAll, tr("%1 of %n", nullptr, nAll).arg(nAll)});
    m_pCountLabel->SetFullText(nShown == nAll ? strAll : tr("%1 of %n", nullptr, nAll).arg(nShown));
    UpdateStates();
    emit librariesChanged();
}

CSearchQuery CLibraryView::QueryFor(const QString& strText) const
{
    // Close matches only when the words find nothing anywhere: then a typo still finds something.
    const CSearchQuery query(strText);
    // The test covers all libraries, not just the shown one. If another library has an exact
    // match, the query stays strict and the grid may be empty; Return in the search field then
    // leads to that library.
    if (query.IsEmpty() || !query.AllowsCloseMatches() ||
        std::any_of(m_vecLibraries.cbegin(), m_vecLibraries.cend(),
                    [&query](const CMaterialModel* pModel) { return pModel->HasMatch(query); }))
    {
        return query;
    }
    return query.WithCloseMatches();
}

void CLibraryView::FitSidebar()
{
    // Wide enough for the longest title, up to a third of the window; once the user has moved
    // the divider, it stays where it was put (the full titles are the tool tips).
    if (m_bSidebarMoved || !m_pSplitter)
    {
        return;
    }
    const QFontMetrics metrics = m_pLibraryList->fontMetrics();
    int nWidth = 0;
    for (int i = 0; i < m_pLibraryList->count(); ++i)
    {
        nWidth = std::max(nWidth, metrics.horizontalAdvance(m_pLibraryList->item(i)->text()));
    }
    // A window 1000 pixels wide allows 333, one of 700 allows 175. With 7-pixel characters and a
    // longest title of 150, the list wants 150 + 14 + 16 = 180: it gets 180 in the first window
    // and 175 in the second. The floor of twelve characters, here 84, applies when the share is
    // smaller than that.
    const int nShare = width() < 800 ? width() / 4 : width() / 3;
    nWidth = std::min(nWidth + 2 * metrics.averageCharWidth() + 16,
                      std::max(metrics.averageCharWidth() * 12, nShare));
    QList<int> listSizes = m_pSplitter->sizes();
    // Differences of up to four pixels are left alone, so small changes of a count do not make the
    // divider tremble while typing.
    if (listSizes.size() == 3 && std::abs(listSizes.at(0) - nWidth) > 4)
    {
        // The middle pane pays for the change and the panel on the right keeps its width: sizes
        // 200, 600, 200 with a new width of 180 become 180, 620, 200.
        listSizes[1] -= nWidth - listSizes.at(0);
        listSizes[0] = nWidth;
        m_pSplitter->setSizes(listSizes);
    }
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

// Relies on the sidebar and m_vecLibraries having the same order. Null when no row is current,
// which callers have to test for.
CMaterialModel* CLibraryView::CurrentLibrary() const
{
    const int nRow = m_pLibraryList->currentRow();
    return nRow >= 0 && nRow < m_vecLibraries.size() ? m_vecLibraries.at(nRow) : nullptr;
}

// The one material that a single-target action works on. The result holds a plain row number, so
// it is good only until the model's rows change; ask again after an edit instead of keeping it.
CLibraryView::CSelection CLibraryView::Selected() const
{
    CSelection selection;
    const QModelIndex index = m_pTiles->selectionModel()->currentIndex();
    // Being current and being selected are separate in Qt: a Ctrl+click can deselect a tile and
    // leave it current. In that case the first selected tile is taken, or an empty selection when
    // there is none.
    if (!index.isValid() || !m_pTiles->selectionModel()->isSelected(index))
    {
        const QVector<CSelection> vecAll = SelectedAll();
        return vecAll.isEmpty() ? selection : vecAll.first();
    }
    selection.pModel = CurrentLibrary();
    selection.nRow = m_pFilter->mapToSource(index).row();
    if (!selection.pModel || selection.nRow >= selection.pModel->rowCount())
    {
        selection = CSelection();
    }
    return selection;
}

QVector<CLibraryView::CSelection> CLibraryView::SelectedAll() const
{
    QVector<CSelection> vecSelected;
    CMaterialModel* pModel = CurrentLibrary();
    if (!pModel)
    {
        return vecSelected;
    }
    QModelIndexList listIndexes = m_pTiles->selectionModel()->selectedIndexes();
    // Qt gives selected indexes in no promised order. They are sorted by filter row, before
    // mapping, so the result follows the order on screen and not that of the library.
    std::sort(listIndexes.begin(), listIndexes.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    const QModelIndex indexCurrent = m_pTiles->selectionModel()->currentIndex();
    for (const QModelIndex& index : listIndexes)
    {
        const int nRow = m_pFilter->mapToSource(index).row();
        if (nRow < 0 || nRow >= pModel->rowCount())
        {
            continue;
        }
        if (index == indexCurrent)
        {
            // The current tile goes to the front, where Selected and UpdateProperties expect it:
            // with rows 2, 5 and 9 selected and 5 current, the result is 5, 2, 9.
            vecSelected.prepend(CSelection{pModel, nRow});
        }
        else
        {
            vecSelected.append(CSelection{pModel, nRow});
        }
    }
    return vecSelected;
}

void CLibraryView::RemoveCloudLibraries()
{
    // Runs from the end, so that removing a row does not shift those still to be looked at.
    for (int i = m_vecLibraries.size() - 1; i >= 0; --i)
    {
        CMaterialModel* pModel = m_vecLibraries.at(i);
        if (pModel->Kind() != ELibraryKind::Cloud)
        {
            continue;
        }
        if (m_pLibraryList->currentRow() == i)
        {
            // Done while vector and list still agree: it runs onLibraryChanged, which takes the
            // model out of the filter before the model is deleted.
            m_pLibraryList->setCurrentRow(0);
        }
        m_vecLibraries.removeAt(i);
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete m_pLibraryList->takeItem(i);
        m_hashCloudStates.remove(pModel->Key());
        // Deleted from the event loop and not at once, so that a slot still running on behalf of
        // this model can finish.
        pModel->deleteLater();
    }
}

void CLibraryView::onLibraryChanged(int nRow)
{
    CMaterialModel* pModel = nRow >= 0 && nRow < m_vecLibraries.size() ? m_vecLibraries.at(nRow) : nullptr;
    // An open delete question belongs to the library being left, so it is withdrawn before the
    // grid changes.
    onCancelDelete();
    m_pFilter->setSourceModel(pModel);
    // Rebuilding the list blocks the combo box's signals, so its slot does not refresh titles and
    // actions; the two calls below do that.
    RefreshCategories();
    RefreshLibraryTitles();
    UpdateActions();
}

void CLibraryView::RefreshCategories()
{
    const CMaterialModel* pModel = CurrentLibrary();
    QSet<QString> setSeen;
    QStringList listCategories;
    for (int i = 0; pModel && i < pModel->rowCount(); ++i)
    {
        const QString strCategory = pModel->Entry(i).strCategory;
        // Compared folded, as the filter compares them: one entry per category.
        if (!strCategory.isEmpty() && !setSeen.contains(pModel->Entry(i).searchKey.strCategory))
        {
            setSeen.insert(pModel->Entry(i).searchKey.strCategory);
            listCategories << strCategory;
        }
    }
    listCategories.sort(Qt::CaseInsensitive);
    // Clearing and filling the box moves its current index, and without the blocker the category
    // slot would run on a half-filled list.
    const QSignalBlocker blocker(m_pCategory);
    m_pCategory->clear();
    m_pCategory->addItem(tr("All categories"));
    m_pCategory->addItems(listCategories);
    m_pCategory->setEnabled(!listCategories.isEmpty());
    // Done by hand because the signal is blocked: the box now stands at "All categories" and the
    // filter has to agree. A category picked earlier is therefore lost when the shown library is
    // reloaded.
    m_pFilter->SetCategory(QString());
}

void CLibraryView::UpdateActions()
{
    const QVector<CSelection> vecSelected = SelectedAll();
    const CMaterialModel* pModel = CurrentLibrary();
    // Without a library the kind is a mere placeholder: nothing is selected then, so the actions
    // that need a selection stay disabled.
    const ELibraryKind eKind = pModel ? pModel->Kind() : ELibraryKind::System;
    const bool bAny = !vecSelected.isEmpty();
    const bool bOne = vecSelected.size() == 1;
    const bool bProject = bAny && eKind == ELibraryKind::Project;
    m_hashActions.value(QStringLiteral("apply"))->setEnabled(bProject && bOne && m_bApplyShown);
    m_hashActions.value(QStringLiteral("confirm"))->setEnabled(bProject && bOne && m_bApplyShown);
    m_hashActions.value(QStringLiteral("addToProject"))->setEnabled(bAny && eKind != ELibraryKind::Project);
    // One button for both ways: it removes when every selected material is a favourite.
    bool bAllFavorites = bAny;
    for (const CSelection& selection : vecSelected)
    {
        // One material that is no favourite is enough to make this false: with two favourites
        // among three selected tiles, the button still reads "Favourite".
        bAllFavorites = bAllFavorites &&
                        !FavoriteIdOf(selection.pModel, selection.pModel->Entry(selection.nRow)).isEmpty();
    }
    QAction* pFavorite = m_hashActions.value(QStringLiteral("addToFavorite"));
    pFavorite->setEnabled(bAny && eKind != ELibraryKind::Favorite);
    pFavorite->setText(bAllFavorites && eKind != ELibraryKind::Favorite ? tr("Unfavourite")
                                                                        : tr("Favourite"));
    pFavorite->setToolTip(bAllFavorites ? tr("Remove from the favourites") : tr("Add to the favourites"));
    m_hashActions.value(QStringLiteral("removeFavorite"))
        ->setEnabled(bAny && eKind == ELibraryKind::Favorite);
    m_hashActions.value(QStringLiteral("delete"))->setEnabled(bProject);
    // These three need exactly one material, while delete above takes any number of them.
    for (const char* szName : {"duplicate", "rename", "editColor"})
    {
        m_hashActions.value(QLatin1String(szName))->setEnabled(bProject && bOne);
    }
    const bool bProjectShown = eKind == ELibraryKind::Project;
    // Visibility depends on the library shown, enabling on the selection. Buttons therefore do not
    // come and go with each click on a tile, only when the library or m_bApplyShown changes.
    m_hashActions.value(QStringLiteral("apply"))->setVisible(m_bApplyShown && bProjectShown);
    m_hashActions.value(QStringLiteral("confirm"))->setVisible(m_bApplyShown && bProjectShown);
    m_hashActions.value(QStringLiteral("addToProject"))->setVisible(!bProjectShown);
    UpdateProperties();
    RefreshLibraryTitles();
}

void CLibraryView::UpdateProperties()
{
    const QVector<CSelection> vecSelected = SelectedAll();
    if (vecSelected.isEmpty())
    {
        // Nothing is selected: the picture and the loading flag are cleared as well, or the panel
        // would keep the last material's preview.
        m_pProperties->SetPreview(QPixmap());
        m_bLargePreviewLoading = false;
        m_pProperties->ShowMaterial(nullptr, QString(), false);
        return;
    }
    // One material: its large picture (loaded on its own cache's threads, shown when ready).
    const CMaterialEntry& entryFirst = vecSelected.first().pModel->Entry(vecSelected.first().nRow);
    CPreviewCache::EState eState = CPreviewCache::EState::Ready;
    m_pProperties->SetPreview(
        vecSelected.size() == 1 ? m_pLargePreviews->Tile(vecSelected.first().pModel->PreviewPath(entryFirst),
                                                         entryFirst.look, &eState)
                                : QPixmap());
    // While this is true the picture is still on its way; previewsReady runs this method again,
    // and the state then read replaces the flag. With several materials selected eState keeps its
    // initial Ready, so the flag is false.
    m_bLargePreviewLoading = vecSelected.size() == 1 && eState == CPreviewCache::EState::Loading;
    QVector<const CMaterialEntry*> vecEntries;
    for (const CSelection& selection : vecSelected)
    {
        // These point into the model's own entries and hold only until the model changes, which is
        // why the vector is built anew on each call.
        vecEntries << &selection.pModel->Entry(selection.nRow);
    }
    const CSelection& selection = vecSelected.first();
    m_pProperties->ShowMaterials(vecEntries, selection.pModel->Title(),
                                 selection.pModel->Kind() == ELibraryKind::Project);
}

void CLibraryView::ShowStatus(const QString& strText)
{
    m_pStatus->showMessage(strText, kStatusMs);
}

// The index is tested but not passed on; the kind of the shown library decides between applying
// and adding to the project.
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
    // A click on a selected tile keeps the whole selection, so the menu can act on several
    // materials. A click on any other tile makes that one the selection first, which also updates
    // the states of the actions shown in the menu.
    if (!m_pTiles->selectionModel()->isSelected(index))
    {
        m_pTiles->setCurrentIndex(index);
    }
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
        // The menu borrows the view's own actions, so entries that do not suit the selection
        // appear disabled, and the shortcuts are shown with them.
        menu.addAction(m_hashActions.value(strName));
    }
    menu.addSeparator();
    menu.addAction(m_hashActions.value(QStringLiteral("undo")));
    menu.addAction(m_hashActions.value(QStringLiteral("redo")));
    // pt is in the coordinates of the viewport, not of the grid's frame, hence the mapping through
    // the viewport. The call returns when the menu closes, so the menu can live on the stack.
    menu.exec(m_pTiles->viewport()->mapToGlobal(pt));
}

void CLibraryView::onEscape()
{
    // One press undoes one step. The delete question comes first: with it open and a text in the
    // search field, the first Escape withdraws the question and the next ones go on to the edit
    // and the search.
    if (m_pConfirmBar->isVisible())
    {
        onCancelDelete();
        return;
    }
    // In steps: the edit in progress, then the search, then the dialog.
    if (m_pProperties->CancelEdit())
    {
        return;
    }
    if (!m_pSearch->text().isEmpty())
    {
        m_pSearch->clear();
        return;
    }
    // As Escape in the dialog does.
    onClose();
}

void CLibraryView::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    // The sidebar's upper limit is a share of the window's width, so it has to be worked out again
    // here.
    FitSidebar();
}

void CLibraryView::SetTileSize(int nSize)
{
    // The preferences settle the size, and the cache, the grid and the slider all follow the value
    // returned rather than the one asked for. The large previews are not touched: their size is
    // fixed.
    const int nTaken = m_pPreferences->SetTileSize(nSize);
    m_pPreviews->SetIconSize(nTaken);
    m_pTiles->SetTileSize(nTaken);
    // The slider shows the size taken (a step of it, within its range), without coming back here.
    const QSignalBlocker blocker(m_pTileSize);
    m_pTileSize->setValue(nTaken);
}

void CLibraryView::MarkUsed(const CMaterialModel* pModel, const QString& strId)
{
    if (pModel && !strId.isEmpty())
    {
        // The same key as in the filter's rank function. The preferences are updated before the
        // filter is told, because it reads the new ranks from them.
        m_pPreferences->MarkUsed(pModel->Key() + QLatin1Char('\n') + strId);
        m_pFilter->RecentChanged();
    }
}

void CLibraryView::PlaceConfirmBar()
{
    const QRect rcTiles = m_pTiles->geometry();
    // A wrapped text needs more lines in a narrow grid, so the height is asked for the grid's
    // present width where the bar supports that.
    const int nHeight = m_pConfirmBar->hasHeightForWidth() ? m_pConfirmBar->heightForWidth(rcTiles.width())
                                                           : m_pConfirmBar->sizeHint().height();
    // QRect::bottom() is the last row inside, hence the +1: a grid from 100 with height 400 ends
    // at 499, and a bar 40 high starts at 460 and ends at 499 as well. Grid and bar have the same
    // parent, so the geometry needs no mapping.
    m_pConfirmBar->setGeometry(rcTiles.left(), rcTiles.bottom() + 1 - nHeight, rcTiles.width(), nHeight);
    m_pConfirmBar->raise();
}

bool CLibraryView::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // The application's filter sees the grid's resize too.
    if (pWatched == m_pTiles && pEvent->type() == QEvent::Resize && m_pConfirmBar->isVisible())
    {
        PlaceConfirmBar();
    }
    auto* pWidget = qobject_cast<QWidget*>(pWatched);
    // Installed on the application, this filter is shown the events of other windows too. An open
    // menu or combo box list is a window of its own, so Escape there closes just that and does not
    // reach onEscape.
    if (!pWidget || pWidget->window() != this)
    {
        return QWidget::eventFilter(pWatched, pEvent);
    }
    if (pEvent->type() == QEvent::KeyPress)
    {
        const auto* pKey = static_cast<QKeyEvent*>(pEvent);
        if (pKey->key() == Qt::Key_Escape && pKey->modifiers() == Qt::NoModifier)
        {
            onEscape();
            // The key is used up here; passed on, it would also reach the focused widget and its
            // parents.
            return true;
        }
    }
    else if (pEvent->type() == QEvent::MouseButtonPress && windowHandle())
    {
        // Embedded in another process's window, the view gets the keyboard only when it asks:
        // keys typed after the pointer has moved on still reach the field clicked. Asked on
        // every press: where the focus follows the pointer, the view may count itself active
        // while the keys go elsewhere.
        windowHandle()->requestActivate();
        // The press is not consumed: it goes on below to the widget that was clicked.
        ml::platform::FocusViewWindow(static_cast<quintptr>(windowHandle()->winId()));
    }
    return QWidget::eventFilter(pWatched, pEvent);
}
} // namespace ml::view
