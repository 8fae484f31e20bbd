/*
 * Looks up libraries by key and materials by name, and answers with flags, texts or points in this
 * widget's coordinates. One index serves both m_vecLibraries and the rows of m_pLibraryList, so
 * the two must keep the same order. A material goes from its source row through m_pFilter to a
 * grid index, which means a search text can hide one that exists. Methods that return a point use
 * {-1, -1} for a target that can't be clicked.
 */
#include "CLibraryList.h"
#include "CLibraryView.h"
#include "CPreviewCache.h"
#include "CPropertiesPanel.h"
#include "CSearchFilter.h"
#include "CTileView.h"
#include "FittedLabel.h"

#include <QAction>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

// What the automation script asks of the window: it finds, selects and locates as a user
// would, and reads what the window says.

namespace ml::view
{
// Zero is the value to wait for, not an exact number of pictures: one load in m_pLargePreviews
// with the flag still set adds up to 2.
int CLibraryView::PendingPreviews() const
{
    // The large picture counts until it shows what was loaded.
    return m_pPreviews->PendingLoads() + m_pLargePreviews->PendingLoads() + (m_bLargePreviewLoading ? 1 : 0);
}

// Covers the cloud source alone; pictures still on their way are in PendingPreviews.
bool CLibraryView::IsLoading() const
{
    return m_pCloudSource->Pending() > 0;
}

// False means that no library has this key, and the current row then stays as it was.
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

bool CLibraryView::SelectMaterial(const QString& strLibrary, const QString& strName, bool bAdd)
{
    const CMaterialModel* pModel = Library(strLibrary);
    // -1 stands for an unknown library as well as an unknown name. The name is looked up before
    // ShowLibrary runs, so a failed lookup doesn't switch the library.
    const int nRow = pModel ? pModel->FindByName(strName) : -1;
    if (nRow < 0 || !ShowLibrary(strLibrary))
    {
        return false;
    }
    // A proxy maps only indexes of its own source model, so the library has to be the shown one by
    // now.
    QModelIndex index = m_pFilter->mapFromSource(pModel->index(nRow));
    if (!index.isValid())
    {
        // The search hides the row. The old index stays invalid after clearing, so the row is
        // mapped again, which relies on the filter following the field at once.
        m_pSearch->clear();
        index = m_pFilter->mapFromSource(pModel->index(nRow));
    }
    if (bAdd)
    {
        // As Ctrl+click: the tile joins the selection and becomes the current one.
        m_pTiles->selectionModel()->setCurrentIndex(index, QItemSelectionModel::Select);
    }
    else
    {
        // Going through the view lets its selection mode decide what happens to the tiles selected
        // before.
        m_pTiles->setCurrentIndex(index);
    }
    m_pTiles->scrollTo(index);
    return Selected().IsValid();
}

void CLibraryView::SetSearchText(const QString& strText)
{
    m_pSearch->setText(strText);
    // The grid lays its rows out on a timer; a script's next line sees the filtered grid.
    m_pTiles->doItemsLayout();
}

QAction* CLibraryView::Action(const QString& strName) const
{
    // An unknown name gives a null pointer, which the caller has to check.
    return m_hashActions.value(strName);
}
// More than a query: it can switch the library and empty the search field, and it drops the
// selection once the material is found.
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
    // Scrolling comes first because visualRect depends on the scroll position.
    m_pTiles->scrollTo(index);
    const QRect rect = m_pTiles->visualRect(index);
    // The centre itself must be in view: in a viewport 600 high, a tile 100 high starting at y 560
    // has its centre at 609 and is refused.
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
        pButton = m_pProperties->RenameButton();
    }
    else if (strAction == QLatin1String("nameField"))
    {
        pButton = m_pProperties->NameEdit();
    }
    else if (strAction == QLatin1String("search"))
    {
        pButton = m_pSearch;
    }
    else if (strAction == QLatin1String("roughnessField"))
    {
        pButton = m_pProperties->RoughnessField();
    }
    else if (strAction == QLatin1String("extension"))
    {
        // The tool bar's "»": where folded actions are.
        pButton = m_pToolBar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    }
    // isVisible is also false when a parent is hidden, so a button in a hidden bar has no point
    // either.
    if (!pButton || !pButton->isVisible())
    {
        return {-1, -1};
    }
    // Where it is once the layouts have followed the last change (a new title, a shown bar).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return pButton->mapTo(this, pButton->rect().center());
}

bool CLibraryView::IsFavoriteMaterial(const QString& strLibrary, const QString& strName) const
{
    const CMaterialModel* pModel = Library(strLibrary);
    const int nRow = pModel ? pModel->FindByName(strName) : -1;
    // The row test comes first: it keeps a null model and row -1 away from Entry.
    return nRow >= 0 && !FavoriteIdOf(pModel, pModel->Entry(nRow)).isEmpty();
}

QPoint CLibraryView::LibraryCentre(const QString& strLibrary) const
{
    for (int i = 0; i < m_vecLibraries.size(); ++i)
    {
        if (m_vecLibraries.at(i)->Key() == strLibrary)
        {
            // Unlike TileCentre this doesn't scroll, so a row outside the visible part of the list
            // ends in {-1, -1}.
            const QRect rect = m_pLibraryList->visualItemRect(m_pLibraryList->item(i));
            if (rect.isValid() && m_pLibraryList->viewport()->rect().contains(rect.center()))
            {
                return m_pLibraryList->viewport()->mapTo(this, rect.center());
            }
        }
    }
    return {-1, -1};
}

QString CLibraryView::GridNotice() const
{
    return m_pTiles->Notice();
}

QString CLibraryView::NoticeBarText() const
{
    // isHidden looks at the bar's own state, so the text is still reported while the window itself
    // isn't on screen.
    return m_pNoticeBar->isHidden() ? QString() : m_pNoticeText->FullText();
}

QString CLibraryView::NameHintText() const
{
    return m_pProperties->NameHint()->isHidden() ? QString() : m_pProperties->NameHint()->FullText();
}

QString CLibraryView::LibraryTitle(const QString& strLibrary) const
{
    for (int i = 0; i < m_vecLibraries.size(); ++i)
    {
        if (m_vecLibraries.at(i)->Key() == strLibrary)
        {
            return m_pLibraryList->item(i)->text();
        }
    }
    return {};
}
} // namespace ml::view
