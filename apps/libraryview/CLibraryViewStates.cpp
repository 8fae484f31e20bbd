/*
 * Works out two texts for the current library, one for the grid and one for the notice bar, and
 * hands both to the widgets at the end. Each run that gets past the first check starts from empty
 * texts, so nothing of an earlier state is left over, and it has to be run again when the model,
 * the cloud state, the filter or the search changes. The grid takes the first reason that fits,
 * while the bar can appear above tiles.
 */
#include "CCloudLibrarySource.h"
#include "CLibraryView.h"
#include "CSearchFilter.h"
#include "CTileView.h"
#include "FittedLabel.h"
#include "ViewTexts.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>

// What the grid says instead of tiles (loading, empty, no matches, not available) and what the
// notice bar above it says (a cloud library shown from its cached copy), so that a state never
// looks like data.

namespace ml::view
{
void CLibraryView::UpdateStates()
{
    // Calls that come before the tiles and the bar exist do nothing. The other members used below
    // must be there by the time these two are.
    if (!m_pTiles || !m_pNoticeBar)
    {
        return;
    }
    const CMaterialModel* pModel = CurrentLibrary();
    QString strGrid;
    QString strBar;
    if (pModel)
    {
        const bool bCloud = pModel->Kind() == ELibraryKind::Cloud;
        // A key without an entry gives a default state; each use below is guarded by bCloud, so it
        // doesn't matter for other kinds.
        const CCloudState state = m_hashCloudStates.value(pModel->Key());
        const int nAll = pModel->rowCount();
        const int nShown = m_pFilter->rowCount();
        if (bCloud && state.bLoaded && state.bOffline)
        {
            strBar = state.timeCached.isValid()
                         ? tr("Offline: showing the copy saved %1.")
                               .arg(AgeText(state.timeCached.secsTo(QDateTime::currentDateTime())))
                         : tr("Offline: nothing of this library is stored on this computer yet.");
            strBar += QLatin1Char(' ') + state.strReason;
        }
        // An error counts only while there are no rows, and it goes before the cloud cases so that
        // a failed read isn't shown as loading.
        if (!pModel->ReadError().isEmpty() && nAll == 0)
        {
            strGrid = tr("\"%1\" could not be read.").arg(pModel->Title()) + QLatin1Char('\n') +
                      pModel->ReadError();
        }
        else if (bCloud && !state.bLoaded && nAll == 0)
        {
            strGrid = tr("Loading \"%1\"...").arg(pModel->Title());
        }
        else if (bCloud && state.bOffline && nAll == 0)
        {
            strGrid = tr("\"%1\" is not available right now.").arg(pModel->Title());
        }
        else if (nAll == 0)
        {
            // A cloud library gets here only when loaded and not offline. There is no default, so
            // a new kind leaves the grid text empty until it has a case.
            switch (pModel->Kind())
            {
            case ELibraryKind::Project:
                strGrid = tr("The project has no materials yet. Add some from the other libraries, by "
                             "double-click or by dragging them onto \"%1\".")
                              .arg(pModel->Title());
                break;
            case ELibraryKind::Favorite:
                strGrid = tr("No favourites yet. Select a material and press Favourite.");
                break;
            case ELibraryKind::System:
            case ELibraryKind::Cloud:
                strGrid = tr("This library has no materials.");
                break;
            }
        }
        else if (nShown == 0 && !m_pFilter->Query().IsEmpty())
        {
            strGrid =
                tr("No materials in \"%1\" match \"%2\".").arg(pModel->Title(), m_pSearch->text().trimmed());
            QStringList listElsewhere;
            for (const CMaterialModel* pOther : qAsConst(m_vecLibraries))
            {
                // The current library counts as 0 without being asked. If two others have 3 and 0
                // matches, only the first is listed, with "(3)" after its title.
                const int nMatches = pOther == pModel ? 0 : m_pMatchCounts->Count(pOther, m_pFilter->Query());
                if (nMatches > 0)
                {
                    listElsewhere << QStringLiteral("%1 (%2)").arg(pOther->Title()).arg(nMatches);
                }
            }
            strGrid +=
                QLatin1Char('\n') + (listElsewhere.isEmpty()
                                         ? tr("No other library has any either.")
                                         : tr("Found in: %1.").arg(listElsewhere.join(QStringLiteral(", "))));
        }
    }
    // Taken before the close-match text can fill strBar, otherwise a mere search message would
    // bring up the retry button.
    const bool bOfflineBar = !strBar.isEmpty();
    // A search that found nothing as typed says what it shows instead.
    if (m_pFilter->Query().IsClose() && strGrid.isEmpty() && !bOfflineBar)
    {
        // One arg call fills both places marked %1.
        strBar = tr("Nothing matches \"%1\" exactly. Showing close matches for \"%1\".")
                     .arg(m_pSearch->text().trimmed());
    }
    m_pTiles->SetNotice(strGrid);
    m_pNoticeText->SetFullText(strBar);
    m_pNoticeBar->setVisible(!strBar.isEmpty());
    m_hashButtons.value(QStringLiteral("retry"))->setVisible(bOfflineBar);
    // While a cloud request is pending the button stays visible but disabled; another run after
    // the request ends enables it again if the library is still offline.
    m_hashActions.value(QStringLiteral("retry"))->setEnabled(bOfflineBar && m_pCloudSource->Pending() == 0);
}
} // namespace ml::view
