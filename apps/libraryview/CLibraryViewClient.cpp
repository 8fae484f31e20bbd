/*
 * Carries everything that passes between the library view and its dialog. Dialog messages come in
 * through the native event or the link made in Listen(), are unpacked in HandleDialogMessage() and
 * handed by event name to the functions that change the library models. User actions go the other
 * way: they build a JSON parameter and leave through SendRequest(), so Listen() has to run before
 * any of them can succeed. What an answer needs is kept in between, as pending names by material
 * id, favourite sources in request order, batch counts by target library and downloads by ticket.
 * Such an entry is stored before its request is sent and taken back if sending fails. Undo and
 * redo run the same requests again and mark them, so that their answers are not recorded as new
 * edits.
 */
#include "CCloudHttpSource.h"
#include "CCloudLibrarySource.h"
#include "CLibraryView.h"
#include "CPreviewCache.h"
#include "CPropertiesPanel.h"
#include "CRequestSender.h"
#include "CTileView.h"
#include "FavoriteOrigin.h"
#include "FittedLabel.h"
#include "MessageText.h"
#include "platform/CopyData.h"
#include "platform/ViewLink.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include <QAction>
#include <QColorDialog>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUndoStack>

// The dialog's client: requests to the dialog, its answers, and the state they leave.

namespace ml::view
{
namespace
{
// The dialog names the cloud libraries; more than this in one list is not a real configuration.
constexpr int kMaxCloudLibraries = 64;

// The keys under which Library() finds these models. Cloud libraries use "cloud:" followed by
// their id, so the two kinds cannot collide.
const QString kSystemKey = QStringLiteral("system");
const QString kFavoriteKey = QStringLiteral("favorite");
const QString kProjectKey = QStringLiteral("project");

// A material travels as text inside another JSON object: SourceParameter() puts the result of this
// into a member and then compacts the whole again.
QString Compact(const QJsonObject& json)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// Malformed text, empty text and a JSON array all give an empty object, so callers meet missing
// members instead of an error.
QJsonObject ParseObject(const QString& strText)
{
    const QJsonDocument document = QJsonDocument::fromJson(strText.toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

// What a request does, in the words of the interface.
QString RequestWords(const QString& strType)
{
    // Built once, on the first call; the words are kept untranslated here and translated each time
    // they are asked for.
    static const QHash<QString, const char*> s_hashWords = {
        {QStringLiteral("RequestConfigurationInfo"), "Loading the libraries"},
        {QStringLiteral("AddMaterialToProject"), "Adding to the project"},
        {QStringLiteral("AddMaterialToFavorite"), "Adding to the favourites"},
        {QStringLiteral("DeleteFavoriteMaterial"), "Removing from the favourites"},
        {QStringLiteral("ApplyMaterial"), "Applying the material"},
        {QStringLiteral("CheckMaterialName"), "Renaming"},
        {QStringLiteral("UpdateProjectMaterial"), "Saving the change"},
        {QStringLiteral("CopyProjectMaterial"), "Duplicating"},
        {QStringLiteral("DeleteProjectMaterial"), "Deleting"},
        {QStringLiteral("ExitMaterialLibraryDlg"), "Closing"},
    };
    // For a type that is not in the table value() gives a null pointer, and the request is then
    // shown under its own type name.
    const char* szWords = s_hashWords.value(strType);
    return szWords ? QCoreApplication::translate("ml::view::CLibraryView", szWords) : strType;
}

// One edit of a member of a project material: undo puts the value before back, redo the value
// after; the first redo is the edit that was just made.
class CEditCommand final : public QUndoCommand
{
public:
    using Apply = std::function<void(const QJsonValue&)>;
    // The command knows nothing of what it changes: the function decides. The same class therefore
    // serves names, colours, roughness and favourite toggles, whose two values are plain booleans.
    CEditCommand(const QString& strText, const QJsonValue& valueBefore, const QJsonValue& valueAfter,
                 Apply fnApply)
        : QUndoCommand(strText)
        , m_valueBefore(valueBefore)
        , m_valueAfter(valueAfter)
        , m_fnApply(std::move(fnApply))
    {
    }
    // Hands over the earlier value without checking the material; the function looks it up again
    // and reports when it is gone.
    void undo() override { m_fnApply(m_valueBefore); }
    void redo() override
    {
        // QUndoStack::push() calls redo() at once, but the edit has already been sent by then. The
        // first call therefore only sets the flag; without it each edit would go to the dialog
        // twice.
        if (m_bDone)
        {
            m_fnApply(m_valueAfter);
        }
        m_bDone = true;
    }

private:
    // Undefined when the material did not have the member before the edit; ApplyEdit() then
    // removes the member again.
    QJsonValue m_valueBefore;
    // What was really set, not what was typed: for a rename, the name the dialog granted.
    QJsonValue m_valueAfter;
    // Holds ids or source keys rather than rows, because rows shift as materials come and go
    // between undo steps.
    Apply m_fnApply;
    // False until the stack's own first redo() has passed.
    bool m_bDone = false;
};

// For example "system\n42" for id 42 of the system library. The readers split at the first line
// break, so a library key must not contain one.
QString SourceKey(const CMaterialModel* pModel, const QString& strId)
{
    return pModel->Key() + QLatin1Char('\n') + strId;
}
} // namespace

// The result tells only whether the link listens. The sender is created in either case, so
// requests can work even when this returns false.
bool CLibraryView::Listen()
{
    // Asking for the id makes Qt create the native window, which must exist before the link and
    // the sender are set up for it.
    winId();
    // The link to the dialog, as the dialog has one to us: our receiver, and the one sender
    // (its worker) that carries our requests.
    delete ml::platform::CViewLink::Of(this);
    // The bytes are copied into the QByteArray, so handling does not depend on how long the link
    // keeps its message.
    auto* pLink = new ml::platform::CViewLink(this, [this](ml::platform::CCopyDataMessage& message) {
        return HandleDialogMessage(QByteArray(message.vecBytes.data(), int(message.vecBytes.size())));
    });
    pLink->SetTarget(m_settings.hDialog);
    const bool bListening = pLink->IsListening();
    // A repeated call replaces the sender; deleting the old one also drops its connection, so
    // requestDone is not handled twice. On the first call the pointer is null and the delete does
    // nothing.
    delete m_pSender;
    m_pSender = new CRequestSender(m_settings.hDialog, winId(), this);
    connect(m_pSender, &CRequestSender::requestDone, this, &CLibraryView::onRequestDone);
    // Without a dialog the window still opens and can be browsed; SendRequest() turns down each
    // request later on.
    if (!m_pSender->HasTarget())
    {
        ShowStatus(tr("Running on its own: nothing you do here reaches a project."));
    }
    return bListening;
}

// The answer comes as two events, one for the system, project and cloud libraries and one for the
// favourites. A failure is already shown by SendRequest().
void CLibraryView::RequestConfiguration()
{
    SendRequest(QStringLiteral("RequestConfigurationInfo"), QString());
}

// True means that the sender has taken the request, not that the dialog has received it; delivery
// is reported later to onRequestDone(). On false the reason is already in the status bar, so
// callers should show no message of their own over it and must take back what they stored for the
// answer.
bool CLibraryView::SendRequest(const QString& strType, const QString& strParameter)
{
    // The sender is null until Listen() has run, and has no target when the view was started
    // without a dialog.
    if (!m_pSender || !m_pSender->HasTarget())
    {
        ShowStatus(tr("%1 is not possible: the view runs without its dialog.").arg(RequestWords(strType)));
        return false;
    }
    if (!m_pSender->Send(strType, strParameter))
    {
        ShowStatus(tr("%1 did not happen: the library window is busy. Try again in a moment.")
                       .arg(RequestWords(strType)));
        return false;
    }
    return true;
}

// Speaks up only on failure. For a delivered request the action itself or the dialog's answer sets
// the status, and a text from here would replace it.
void CLibraryView::onRequestDone(const QString& strType, bool bDelivered, qint64 nResult)
{
    Q_UNUSED(nResult);
    if (!bDelivered)
    {
        ShowStatus(tr("%1 did not happen: the library window did not respond.").arg(RequestWords(strType)));
    }
}

// Messages that are not copy-data go on to QWidget, so ordinary window handling stays intact.
bool CLibraryView::nativeEvent(const QByteArray& eventType, void* pMessage, ml::NativeEventResult* pResult)
{
    ml::platform::CCopyDataMessage message;
    if (!ml::platform::ReadCopyDataEvent(eventType, pMessage, message))
    {
        return QWidget::nativeEvent(eventType, pMessage, pResult);
    }
    // True tells Qt that the message is dealt with and needs no further handling; false is
    // returned only when its JSON cannot be read.
    return HandleDialogMessage(QByteArray(message.vecBytes.data(), int(message.vecBytes.size())));
}

// Reads in two steps: first the envelope, with "Parameter2" taken out as bytes, then the payload
// inside it, with the three library texts taken out in the same way. The result says whether the
// envelope was readable, not whether anything was done with it.
bool CLibraryView::HandleDialogMessage(const QByteArray& bytes)
{
    QString strEvent;
    QJsonObject jsonPayload;
    // The libraries' texts, as UTF-8 bytes taken straight out of the message: neither the message
    // nor its payload is held as one object of strings.
    QHash<QString, QByteArray> hashTexts;
    {
        // The message holds the payload as text; it is let go before the payload is acted on.
        QJsonObject jsonMessage;
        QHash<QString, QByteArray> hashMessage;
        // Only this failure makes the function return false; a bad payload further down does not.
        if (!ReadObjectTakingTexts(bytes, {QLatin1String("Parameter2")}, jsonMessage, hashMessage))
        {
            return false;
        }
        const QString strType = jsonMessage.value(QLatin1String("MessageType")).toString();
        if (strType == QLatin1String("DeleteWindow"))
        {
            // Closing is left to whoever listens to the signal; nothing is torn down here, so the
            // function can still return normally.
            emit deleteWindowReceived();
            return true;
        }
        if (strType != QLatin1String("SendCustomizedEvent"))
        {
            // A readable message of another type counts as handled, though nothing is done for it.
            return true;
        }
        strEvent = jsonMessage.value(QLatin1String("Parameter1")).toString();
        if (!ReadObjectTakingTexts(hashMessage.value(QStringLiteral("Parameter2")),
                                   {QLatin1String("SysJsonString"), QLatin1String("ProJsonString"),
                                    QLatin1String("FavJsonString")},
                                   jsonPayload, hashTexts))
        {
            // Drops whatever was read before the failure. The event is still dispatched, and its
            // handler then finds the members missing.
            jsonPayload = QJsonObject();
        }
    }
    HandleEvent(strEvent, jsonPayload, hashTexts);
    // Comes after HandleEvent(), so a listener that waits for an event finds the models and flags
    // already changed.
    emit eventHandled(strEvent, jsonPayload);
    return true;
}

// Exactly one branch runs for a known name. An unknown name changes nothing, yet the caller still
// emits eventHandled for it.
void CLibraryView::HandleEvent(const QString& strEvent, const QJsonObject& jsonPayload,
                               const QHash<QString, QByteArray>& hashTexts)
{
    if (strEvent == QLatin1String("ConfigMaterialLibViewEvent"))
    {
        onConfiguration(jsonPayload, hashTexts);
    }
    else if (strEvent == QLatin1String("ConfigFavoriteLibraryEvent"))
    {
        onFavoriteConfiguration(jsonPayload, hashTexts);
    }
    else if (strEvent == QLatin1String("AddMaterialToProjectEvent"))
    {
        // The model passed in decides what the answer settles: the batch count is looked up by its
        // key, and a stored source is used up only when it is the favourites.
        onMaterialAdded(Library(kProjectKey), jsonPayload, QStringLiteral("the project"));
    }
    else if (strEvent == QLatin1String("AddMaterialToFavoriteEvent"))
    {
        onMaterialAdded(Library(kFavoriteKey), jsonPayload, QStringLiteral("the favourites"));
    }
    else if (strEvent == QLatin1String("AddMaterialFailedEvent"))
    {
        // The dialog's own words: the user has to make room before trying again.
        ShowStatus(tr("Not added: %1").arg(jsonPayload.value(QLatin1String("Reason")).toString()));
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

// Can run again at any time: system and project contents are replaced and the cloud libraries are
// rebuilt from the list of ids. Favourites are left alone, as they have an event of their own.
void CLibraryView::onConfiguration(const QJsonObject& jsonPayload,
                                   const QHash<QString, QByteArray>& hashTexts)
{
    // Also the switch for onApply(), which does nothing while this is false. A missing member, or
    // one that is not a boolean, reads as false.
    m_bApplyShown = jsonPayload.value(QLatin1String("ApplyBtnStatus")).toBool();
    const QString strCacheDir = jsonPayload.value(QLatin1String("CacheDir")).toString();
    // An empty folder keeps the one known so far instead of clearing it.
    if (!strCacheDir.isEmpty())
    {
        m_strCacheDir = strCacheDir;
    }
    // Has to come before the Fetch() calls below, because m_pCloudHttp and m_pCloudSource are the
    // same object when a server is set.
    if (m_pCloudHttp)
    {
        m_pCloudHttp->Configure(m_strCacheDir, jsonPayload.value(QLatin1String("UserToken")).toString());
        m_pPreviews->SetFetcher(m_pCloudHttp->PreviewFetcher());
        m_pLargePreviews->SetFetcher(m_pCloudHttp->PreviewFetcher());
    }

    CMaterialModel* pSystem = Library(kSystemKey);
    // The folder goes in before Reset(), so whoever reacts to the reset finds the new folder in
    // place. The other libraries keep the same order.
    pSystem->SetTextureFolder(jsonPayload.value(QLatin1String("TexturePath")).toString());
    // A library that cannot be read says so, with the reason; the others stay usable.
    const QJsonObject jsonSystem =
        pSystem->Reset(hashTexts.value(QStringLiteral("SysJsonString")), tr("The system library text: %1."));
    // Without a name in the text, or when the text could not be read, the title falls back to a
    // general one instead of staying blank.
    const QString strSystemName = jsonSystem.value(QLatin1String("name")).toString();
    pSystem->SetTitle(strSystemName.isEmpty() ? tr("System library") : strSystemName);

    CMaterialModel* pProject = Library(kProjectKey);
    pProject->SetTextureFolder(QString());
    pProject->Reset(hashTexts.value(QStringLiteral("ProJsonString")), tr("The project's materials: %1."));

    // Takes out the cloud libraries of an earlier configuration, which would otherwise be listed a
    // second time.
    RemoveCloudLibraries();
    QSet<QString> setSeen;
    // The ids come as one comma-separated text: "a, b,a" gives a and b, since spaces are trimmed
    // and repeats dropped. An absent list still gives one empty entry, which is left to
    // IsSafeLibraryId().
    const QStringList listIds =
        jsonPayload.value(QLatin1String("LibIdList")).toString().split(QLatin1Char(','));
    for (const QString& strRaw : listIds)
    {
        const QString strLibId = strRaw.trimmed();
        // The limit counts accepted ids, so repeated or rejected ones do not use it up. An id that
        // IsSafeLibraryId() turns down never becomes a key and never reaches Fetch().
        if (setSeen.size() >= kMaxCloudLibraries || setSeen.contains(strLibId) ||
            !CCloudLibrarySource::IsSafeLibraryId(strLibId))
        {
            continue;
        }
        setSeen.insert(strLibId);
        // Titled by its id until its listing names it.
        AddLibrary(ELibraryKind::Cloud, QStringLiteral("cloud:") + strLibId, strLibId);
        // Model and state must both be there before Fetch(): onCloudLibraryReady() drops content
        // that has no model, and onCloudFetchFinished() passes over a key that has no state.
        m_hashCloudStates.insert(QStringLiteral("cloud:") + strLibId, CCloudState());
        m_pCloudSource->Fetch(m_strCacheDir, strLibId);
    }
    // Set last: the model signals above reach whoever waits for the configuration.
    m_bConfigured = true;
    // The apply flag and the contents have both changed by now, so the actions have to be brought
    // into step.
    UpdateActions();
    ShowStatus(tr("%1, %2").arg(tr("%n system material(s)", nullptr, pSystem->rowCount()),
                                tr("%n project material(s)", nullptr, pProject->rowCount())));
}

void CLibraryView::onFavoriteConfiguration(const QJsonObject& jsonPayload,
                                           const QHash<QString, QByteArray>& hashTexts)
{
    CMaterialModel* pFavorites = Library(kFavoriteKey);
    pFavorites->SetTextureFolder(jsonPayload.value(QLatin1String("FavoriteLibPath")).toString());
    pFavorites->Reset(hashTexts.value(QStringLiteral("FavJsonString")), tr("The favourites text: %1."));
    // Set after Reset(), so a listener on the model's signals does not take the configuration for
    // complete while the favourites are still being replaced.
    m_bFavoritesConfigured = true;
    UpdateActions();
}

// Content can arrive for a library that a newer configuration has taken out; it then has no model
// and is dropped.
void CLibraryView::onCloudLibraryReady(const QString& strLibId, const CCloudLibrarySource::CContent& content)
{
    CMaterialModel* pModel = Library(QStringLiteral("cloud:") + strLibId);
    if (!pModel)
    {
        return;
    }
    pModel->SetTextureFolder(content.strTextureFolder);
    pModel->SetPreviewPaths(content.hashPreviews);
    // Set for every delivery, so a good one clears the error of an earlier one. It goes in before
    // Reset(), whose listeners may show it.
    pModel->SetReadError(content.strReadError.isEmpty() ? QString()
                                                        : content.strReadError + QLatin1Char('.'));
    pModel->Reset(content.jsonLibrary);
    const QString strName = content.jsonLibrary.value(QLatin1String("name")).toString();
    // A listing without a name leaves the title as it was, which is the library's id at first.
    if (!strName.isEmpty())
    {
        pModel->SetTitle(strName);
    }
    CCloudState& state = m_hashCloudStates[pModel->Key()];
    // Tells onCloudFetchFinished() that content did arrive, so that it does not declare the
    // library offline.
    state.bLoaded = true;
    state.bOffline = content.bOffline;
    state.timeCached = content.timeCached;
    state.strReason = content.strReason;
    UpdateActions();
}

// The end of a fetch, whether or not it brought anything. The state's bLoaded tells the two apart:
// still false here means that onCloudLibraryReady() was not reached for this attempt.
void CLibraryView::onCloudFetchFinished(const QString& strLibId)
{
    const QString strKey = QStringLiteral("cloud:") + strLibId;
    if (m_hashCloudStates.contains(strKey))
    {
        CCloudState& state = m_hashCloudStates[strKey];
        if (!state.bLoaded)
        {
            // Nothing came: neither the server nor the cache had it.
            state.bLoaded = true;
            // Loaded and offline together stand for an attempt that is over and brought nothing,
            // as opposed to one still under way.
            state.bOffline = true;
            // A null time, because there is no stored copy whose age could be told.
            state.timeCached = QDateTime();
            // A reason already recorded is kept; otherwise the text depends on whether a server is
            // set up at all.
            if (state.strReason.isEmpty())
            {
                state.strReason = m_pCloudHttp
                                      ? tr("The cloud server cannot be reached, or it does not offer "
                                           "this library.")
                                      : tr("No cloud server is set up, and this computer holds no "
                                           "copy of the library.");
            }
        }
    }
    // Titles, states and whoever waits for the libraries.
    RefreshLibraryTitles();
}

// Works on the shown library only, and only while no fetch is pending, so repeated clicks do not
// start a second one.
void CLibraryView::onRetry()
{
    const CMaterialModel* pModel = CurrentLibrary();
    if (!pModel || pModel->Kind() != ELibraryKind::Cloud || m_pCloudSource->Pending() > 0)
    {
        return;
    }
    // A fresh state has bLoaded false again. Without this reset a second failure would be passed
    // over in onCloudFetchFinished(), which acts only on libraries not yet loaded.
    m_hashCloudStates.insert(pModel->Key(), CCloudState());
    // Asked for by a person: the server is asked, not the cache answering for a quiet server.
    if (m_pCloudHttp)
    {
        m_pCloudHttp->EndQuietTime();
    }
    m_pCloudSource->Fetch(m_strCacheDir, pModel->LibraryId());
    ShowStatus(tr("Trying \"%1\" again...").arg(pModel->Title()));
    RefreshLibraryTitles();
}

// Takes in a material that the dialog has added, and settles what was stored for its request: the
// favourite's source, the undo step and the batch count. The material carries the id it has in the
// target library, not the id it was requested under.
void CLibraryView::onMaterialAdded(CMaterialModel* pModel, const QJsonObject& jsonPayload,
                                   const QString& strWhere)
{
    // The material is JSON text inside the payload; if it cannot be read, Put() is given an empty
    // object.
    const QJsonObject jsonMaterial = ParseObject(jsonPayload.value(QLatin1String("MaterialJson")).toString());
    // The dialog answers favourite requests in their order: this answer is the oldest one's.
    const QString strSource = pModel->Kind() == ELibraryKind::Favorite && !m_listFavoriteSources.isEmpty()
                                  ? m_listFavoriteSources.takeFirst()
                                  : QString();
    // The source has left the queue before this check, so a refused material still uses up its
    // entry and the answers that follow keep matching their requests.
    if (!pModel->Put(jsonMaterial))
    {
        return;
    }
    MarkUsed(pModel, jsonMaterial.value(QLatin1String("id")).toString());
    if (!strSource.isEmpty())
    {
        // Lets FavoriteIdOf() find the favourite for this source even when the stored copy records
        // no origin.
        m_hashFavoriteCopies.insert(strSource, jsonMaterial.value(QLatin1String("id")).toString());
        // When undo or redo asked for this favourite, its command is already on the stack. Pushing
        // another would also throw away the steps that can still be redone.
        if (!m_setReplayedFavorites.remove(strSource))
        {
            RecordFavoriteToggle(strSource, true);
        }
    }
    // Tiles in every library can show whether they are favourites, so all models refresh and not
    // just the one that grew.
    if (pModel->Kind() == ELibraryKind::Favorite)
    {
        for (CMaterialModel* pLibrary : qAsConst(m_vecLibraries))
        {
            pLibrary->RefreshFavorites();
        }
    }
    const auto itBatch = m_hashBatches.find(pModel->Key());
    if (itBatch != m_hashBatches.end())
    {
        // Copied out because erase() below invalidates the iterator. In a batch of three the
        // status counts 1, 2, 3; the third answer removes the entry, and a later single one is
        // reported by name again.
        const int nArrived = ++itBatch->nArrived;
        if (nArrived >= itBatch->nExpected)
        {
            m_hashBatches.erase(itBatch);
        }
        ShowStatus(tr("%n material(s) added to %1.", nullptr, nArrived).arg(strWhere));
    }
    else
    {
        ShowStatus(
            tr("\"%1\" is now in %2.").arg(jsonMaterial.value(QLatin1String("name")).toString(), strWhere));
    }
    UpdateActions();
}

// Second half of a rename: AskName() stored the wanted name, and the dialog now says which name
// the material gets. Only here does the name change in the model.
void CLibraryView::onNameGranted(const QJsonObject& jsonPayload)
{
    const QString strId = jsonPayload.value(QLatin1String("MaterialId")).toString();
    // An answer to a question this view did not ask, or one already settled, is ignored.
    if (!m_hashPendingRenames.contains(strId))
    {
        return;
    }
    const QString strWanted = m_hashPendingRenames.take(strId);
    CMaterialModel* pProject = Library(kProjectKey);
    const int nRow = pProject->FindById(strId);
    // The material may have been deleted between the question and its answer.
    if (nRow < 0)
    {
        return;
    }
    const QString strGranted = jsonPayload.value(QLatin1String("MaterialName")).toString();
    // The whole material is sent back with only its name replaced, since an update request carries
    // the complete object.
    QJsonObject jsonMaterial = pProject->Entry(nRow).Json();
    const QJsonValue valueBefore = jsonMaterial.value(QLatin1String("name"));
    jsonMaterial.insert(QStringLiteral("name"), strGranted);
    // A name an undo or redo asked for is no new edit.
    if (UpdateProjectMaterial(jsonMaterial, QStringLiteral("name")) && !m_setReplayedRenames.remove(strId))
    {
        // Stores the granted name and not the typed one: if "Oak" was asked for and "Oak 2"
        // granted, redo asks for "Oak 2".
        RecordEdit(strId, QStringLiteral("name"), valueBefore, strGranted, QStringLiteral("name"));
    }
    // The field shows the name the material has now, and why it is not the one typed.
    const CSelection selection = Selected();
    // The selection may have moved while the check was under way; the hint must not land beside
    // another material's name.
    const bool bShown = selection.IsValid() && selection.pModel == pProject && selection.nRow == nRow;
    if (bShown)
    {
        m_pProperties->SetNameText(strGranted);
        m_pProperties->SetNameHint(
            strGranted == strWanted
                ? QString()
                : tr("Another material is already called \"%1\", so this one is now \"%2\".")
                      .arg(strWanted, strGranted),
            false);
    }
    ShowStatus(strGranted == strWanted
                   ? tr("Renamed to \"%1\".").arg(strGranted)
                   : tr("\"%1\" is taken; renamed to \"%2\".").arg(strWanted, strGranted));
}

// The tile stays in the grid until this answer arrives, because the application may refuse the
// deletion.
void CLibraryView::onDeleteConfirmed(const QJsonObject& jsonPayload)
{
    const QString strId = jsonPayload.value(QLatin1String("MaterialId")).toString();
    CMaterialModel* pProject = Library(kProjectKey);
    const int nRow = pProject->FindById(strId);
    // The name is needed after the material is gone, so it is fetched before Remove(). Without a
    // stored one, as when this view did not ask for the deletion, it is read from the model.
    QString strName = m_hashPendingDeletes.take(strId);
    if (strName.isEmpty() && nRow >= 0)
    {
        strName = pProject->Entry(nRow).strName;
    }
    // The flag is compared as text. A JSON boolean or a missing member gives an empty string and
    // so counts as a refusal.
    if (jsonPayload.value(QLatin1String("DeleteFlag")).toString() == QLatin1String("true"))
    {
        pProject->Remove(strId);
        ShowStatus(tr("Deleted \"%1\".").arg(strName));
        UpdateActions();
    }
    else
    {
        ShowStatus(tr("The application refused to delete \"%1\"; it stays in the project.").arg(strName));
    }
}

// Only builds the text and sends nothing. Both ways in SendSourceRequest() and
// onDownloadFinished() use it, so a request looks the same with or without a download before it.
QString CLibraryView::SourceParameter(const QString& strType, const CMaterialModel* pModel,
                                      const QString& strId, const QJsonObject& jsonMaterial) const
{
    // A favourite records what it was made of; a project copy records nothing of the kind.
    const QJsonObject jsonSent = strType == QLatin1String("AddMaterialToFavorite")
                                     ? WithOrigin(jsonMaterial, *pModel)
                                     : WithoutOrigin(jsonMaterial);
    QJsonObject jsonParameter;
    // The id within the source library; together with the library's type and id below it says
    // where the material comes from.
    jsonParameter.insert(QStringLiteral("MaterialId"), strId);
    jsonParameter.insert(QStringLiteral("MaterialJson"), Compact(jsonSent));
    jsonParameter.insert(QStringLiteral("IsCloudMaterial"), pModel->Kind() == ELibraryKind::Cloud);
    jsonParameter.insert(QStringLiteral("LibType"), LibTypeWord(pModel->Kind()));
    jsonParameter.insert(QStringLiteral("LibId"), pModel->LibraryId());
    return Compact(jsonParameter);
}

// Sends at once, or starts a download and leaves the sending to onDownloadFinished(). A refusal is
// shown in the status and not returned, since callers go through whole selections.
void CLibraryView::SendSourceRequest(const QString& strType, const CSelection& selection)
{
    const CMaterialEntry& entry = selection.pModel->Entry(selection.nRow);
    const bool bFavorite = strType == QLatin1String("AddMaterialToFavorite");
    // Without a dialog the direct way is taken too: SendRequest() then explains the refusal, and
    // nothing is downloaded for a request that could not follow.
    if (selection.pModel->Kind() != ELibraryKind::Cloud || !m_pCloudHttp || !m_pCloudHttp->IsOnline() ||
        !m_pSender || !m_pSender->HasTarget())
    {
        if (bFavorite)
        {
            // Queued before sending, so the answer is sure to find it. If sending fails,
            // removeLast() takes off exactly this entry, as nothing else was appended in between.
            m_listFavoriteSources.append(SourceKey(selection.pModel, entry.strId));
        }
        if (SendRequest(strType, SourceParameter(strType, selection.pModel, entry.strId, entry.Json())))
        {
            MarkUsed(selection.pModel, entry.strId);
        }
        else if (bFavorite)
        {
            m_listFavoriteSources.removeLast();
        }
        return;
    }
    // The dialog looks the material and its textures up on its GUI thread; fetched here first,
    // they are in the cache by then.
    const int nTicket = m_pCloudHttp->Download(selection.pModel->LibraryId(), entry.strId);
    // Ticket 0 means that the download was not taken on, so there is nothing to wait for and
    // nothing is stored.
    if (nTicket == 0)
    {
        ShowStatus(tr("\"%1\" was not added: too many downloads are waiting. Try again when they are done.")
                       .arg(entry.strName));
        return;
    }
    // Keeps the library's key and the material's id instead of a pointer and a row: a new
    // configuration may rebuild the cloud libraries while the files are loading.
    m_hashDownloads.insert(nTicket, CDownload{strType, selection.pModel->Key(), entry.strId, entry.strName});
    ShowStatus(tr("Downloading \"%1\"...").arg(entry.strName));
    UpdateActions();
}

// Second half of SendSourceRequest() for a cloud material: the request goes out now that its files
// have been fetched.
void CLibraryView::onDownloadFinished(int nTicket, const QJsonObject& jsonMaterial, int nMissingTextures)
{
    // onCancelDownloads() empties the table, so a result that still arrives for a cancelled ticket
    // stops here and sends nothing.
    if (!m_hashDownloads.contains(nTicket))
    {
        return;
    }
    const CDownload download = m_hashDownloads.take(nTicket);
    CMaterialModel* pModel = Library(download.strLibrary);
    // An empty material stands for a failed download; a missing model means that the library was
    // taken out in the meantime.
    if (jsonMaterial.isEmpty() || !pModel)
    {
        const QString strWhy = QStringLiteral("could not download \"%1\"").arg(download.strName);
        ShowStatus(tr("\"%1\" could not be downloaded, so it was not added. Check the connection and try "
                      "again.")
                       .arg(download.strName));
        emit downloadEnded(false, strWhy);
        return;
    }
    // The tile shows the material as fetched: the listing may have named it only.
    if (jsonMaterial.value(QLatin1String("id")).toString() == download.strId)
    {
        pModel->Put(jsonMaterial);
    }
    const bool bFavorite = download.strType == QLatin1String("AddMaterialToFavorite");
    if (bFavorite)
    {
        // Queued now and not when the download began. Downloads may finish in another order than
        // they started, and the list must follow the order in which the requests reach the dialog.
        m_listFavoriteSources.append(SourceKey(pModel, download.strId));
    }
    // Sends the material as it was fetched, not the model's entry.
    const bool bSent = SendRequest(download.strType,
                                   SourceParameter(download.strType, pModel, download.strId, jsonMaterial));
    if (!bSent && bFavorite)
    {
        m_listFavoriteSources.removeLast();
    }
    if (bSent)
    {
        MarkUsed(pModel, download.strId);
    }
    // Missing pictures do not hold the material back; the status just tells how many it lacks.
    if (bSent && nMissingTextures > 0)
    {
        ShowStatus(tr("\"%1\" was added without %n of its pictures: they could not be downloaded.", nullptr,
                      nMissingTextures)
                       .arg(download.strName));
    }
    emit downloadEnded(bSent, bSent ? QString() : QStringLiteral("the request could not be sent"));
}

void CLibraryView::onDownloadProgress(int nDone, int nTotal)
{
    // A total of zero means that nothing is being downloaded, and both the bar and its button
    // disappear.
    m_pProgress->setVisible(nTotal > 0);
    m_pCancelDownloads->setVisible(nTotal > 0);
    // At least 1, because a QProgressBar with the range 0 to 0 shows the endless busy animation.
    m_pProgress->setRange(0, std::max(1, nTotal));
    m_pProgress->setValue(std::min(nDone, nTotal));
    // The bar says how far; the materials are named in its tool tip and the status message.
    const QString strFiles = tr("%1 of %n file(s)", nullptr, nTotal).arg(nDone);
    m_pProgress->setFormat(strFiles);
    QStringList listNames;
    for (const CDownload& download : qAsConst(m_hashDownloads))
    {
        listNames << download.strName;
    }
    m_pProgress->setToolTip(tr("Downloading %1: %2").arg(listNames.join(QStringLiteral(", ")), strFiles));
    // Wide enough for its text as the style draws it, whatever the count.
    const int nText = m_pProgress->fontMetrics().horizontalAdvance(strFiles);
    // The minimum only ever grows: it is the larger of its present value and the text's width plus
    // four average characters. Going from "9 of 12" to "10 of 12" widens the bar, and it does not
    // shrink back afterwards.
    m_pProgress->setMinimumWidth(
        std::max(m_pProgress->minimumWidth(), nText + 4 * fontMetrics().averageCharWidth()));
}

void CLibraryView::onCancelDownloads()
{
    if (!m_pCloudHttp || m_hashDownloads.isEmpty())
    {
        return;
    }
    // Counted before the table is emptied; both the message and the loop below need the number.
    const int nCancelled = m_hashDownloads.size();
    // Cleared before the downloads are stopped, so that any result reported while stopping is
    // already unknown to onDownloadFinished().
    m_hashDownloads.clear();
    m_pCloudHttp->CancelDownloads();
    ShowStatus(tr("%n download(s) cancelled: nothing was added.", nullptr, nCancelled));
    // One signal for each download, so a listener that counts them gets as many endings as there
    // were starts.
    for (int i = 0; i < nCancelled; ++i)
    {
        emit downloadEnded(false, QStringLiteral("the download was cancelled"));
    }
    UpdateActions();
}

// A download is counted until its ticket is taken out; after that its request counts with the
// sender. Zero means that neither is left, though answers may still be on their way.
int CLibraryView::PendingWork() const
{
    return (m_pSender ? m_pSender->Pending() : 0) + m_hashDownloads.size();
}

// Applies the current material only, and only from the project, since a material of another
// library has to be added there first.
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
    // The message appears once the request is taken by the sender; should delivery fail,
    // onRequestDone() replaces it.
    if (SendRequest(QStringLiteral("ApplyMaterial"), Compact(jsonParameter)))
    {
        MarkUsed(selection.pModel, selection.pModel->Entry(selection.nRow).strId);
        ShowStatus(tr("Applied \"%1\".").arg(selection.pModel->Entry(selection.nRow).strName));
    }
}

// To be called before the first request of the batch goes out. A new batch replaces the counts of
// an earlier one for the same library.
void CLibraryView::ExpectBatch(const QString& strLibraryKey, int nCount)
{
    if (nCount > 1)
    {
        m_hashBatches.insert(strLibraryKey, CBatch{nCount, 0});
    }
    else
    {
        // For one material or none a leftover batch is dropped, so that the next answer is
        // reported by the material's name and not as part of an old count.
        m_hashBatches.remove(strLibraryKey);
    }
}

// Collects first and sends afterwards, because the number of requests has to be known before the
// first answer can come. Materials already in the project are left out of both.
void CLibraryView::onAddToProject()
{
    QVector<CSelection> vecSources;
    for (const CSelection& selection : SelectedAll())
    {
        if (selection.pModel->Kind() != ELibraryKind::Project)
        {
            vecSources << selection;
        }
    }
    ExpectBatch(kProjectKey, vecSources.size());
    for (const CSelection& selection : qAsConst(vecSources))
    {
        SendSourceRequest(QStringLiteral("AddMaterialToProject"), selection);
    }
}

QString CLibraryView::FavoriteIdOf(const CMaterialModel* pModel, const CMaterialEntry& entry) const
{
    const CMaterialModel* pFavorites = Library(kFavoriteKey);
    if (!pModel || !pFavorites)
    {
        return {};
    }
    // In the favourites themselves the tile is its own favourite, so no origin has to be looked
    // up.
    if (pModel->Kind() == ELibraryKind::Favorite)
    {
        return entry.strId;
    }
    // A favourite is a copy with an id of its own that records the material it was made of. The
    // copy made in this run counts too: the dialog stores a cloud material as its server has it.
    // Never by name: another material of that name is another material.
    const QString strRecorded = pFavorites->FavoriteByOrigin(OriginKeyOf(*pModel, entry.strId));
    if (!strRecorded.isEmpty())
    {
        return strRecorded;
    }
    const QString strCopy = m_hashFavoriteCopies.value(SourceKey(pModel, entry.strId));
    // Entries of this table are not removed along with the favourite, so the remembered copy
    // counts only while the favourites still hold it.
    return !strCopy.isEmpty() && pFavorites->FindById(strCopy) >= 0 ? strCopy : QString();
}

// Returns true only when the request was taken and the tile is gone. It records no undo step; that
// is left to callers which know the source material.
bool CLibraryView::RemoveFavorite(const QString& strFavoriteId)
{
    CMaterialModel* pFavorites = Library(kFavoriteKey);
    const int nRow = pFavorites->FindById(strFavoriteId);
    if (nRow < 0)
    {
        return false;
    }
    // Copied before the removal, as the message needs it afterwards.
    const QString strName = pFavorites->Entry(nRow).strName;
    // The dialog sends no answer: the favourite leaves the view when the request is on its way.
    if (!SendRequest(QStringLiteral("DeleteFavoriteMaterial"), strFavoriteId))
    {
        return false;
    }
    pFavorites->Remove(strFavoriteId);
    // The source material's tile, in whichever library it is, has to lose its favourite mark as
    // well.
    for (CMaterialModel* pModel : qAsConst(m_vecLibraries))
    {
        pModel->RefreshFavorites();
    }
    ShowStatus(tr("Removed \"%1\" from the favourites.").arg(strName));
    UpdateActions();
    return true;
}

// Removes only when the whole selection is favourite already; otherwise it adds the ones that are
// missing. With three tiles selected and one of them a favourite, two requests go out and nothing
// is removed.
void CLibraryView::onToggleFavorite()
{
    const QVector<CSelection> vecSelected = SelectedAll();
    // An empty selection counts as not all favourite, and goes on to the adding part with nothing
    // to add.
    bool bAllFavorites = !vecSelected.isEmpty();
    for (const CSelection& selection : vecSelected)
    {
        bAllFavorites = bAllFavorites &&
                        !FavoriteIdOf(selection.pModel, selection.pModel->Entry(selection.nRow)).isEmpty();
    }
    if (bAllFavorites)
    {
        // The ids first: each removal changes the favourites and so the selection's marks.
        QStringList listIds;
        // Runs parallel to the ids: entry i of one list belongs to entry i of the other, and the
        // loop below relies on it.
        QStringList listSources;
        for (const CSelection& selection : vecSelected)
        {
            listIds << FavoriteIdOf(selection.pModel, selection.pModel->Entry(selection.nRow));
            listSources << SourceKey(selection.pModel, selection.pModel->Entry(selection.nRow).strId);
        }
        RemoveFavorites(listIds);
        const CMaterialModel* pFavorites = Library(kFavoriteKey);
        for (int i = 0; i < listIds.size(); ++i)
        {
            // An undo step is pushed only for favourites that really went. Tiles selected in the
            // favourites library get none: their key points at the entry just removed, so there
            // would be nothing left to add again.
            if (!listSources.at(i).startsWith(kFavoriteKey + QLatin1Char('\n')) &&
                pFavorites->FindById(listIds.at(i)) < 0)
            {
                RecordFavoriteToggle(listSources.at(i), false);
            }
        }
        return;
    }
    QVector<CSelection> vecSources;
    for (const CSelection& selection : vecSelected)
    {
        if (selection.pModel->Kind() != ELibraryKind::Favorite &&
            FavoriteIdOf(selection.pModel, selection.pModel->Entry(selection.nRow)).isEmpty())
        {
            vecSources << selection;
        }
    }
    // Counts only what will be requested, so that the status reaches its last number when all
    // answers are in.
    ExpectBatch(kFavoriteKey, vecSources.size());
    for (const CSelection& selection : qAsConst(vecSources))
    {
        SendSourceRequest(QStringLiteral("AddMaterialToFavorite"), selection);
    }
}

// Skips the check for existing favourites that onToggleFavorite() makes, so a further copy can be
// asked for.
bool CLibraryView::AddSelectedToFavorites()
{
    const int nBefore = PendingWork();
    for (const CSelection& selection : SelectedAll())
    {
        if (selection.pModel->Kind() != ELibraryKind::Favorite)
        {
            SendSourceRequest(QStringLiteral("AddMaterialToFavorite"), selection);
        }
    }
    // SendSourceRequest() returns nothing, so success is read from the work it leaves behind: a
    // queued request or a waiting download raises the count.
    return PendingWork() != nBefore;
}

// Covers only tiles selected in the favourites library itself, and pushes no undo step.
void CLibraryView::onRemoveFavorite()
{
    QStringList listIds;
    for (const CSelection& selection : SelectedAll())
    {
        if (selection.pModel->Kind() == ELibraryKind::Favorite)
        {
            listIds << selection.pModel->Entry(selection.nRow).strId;
        }
    }
    RemoveFavorites(listIds);
}

void CLibraryView::RemoveFavorites(const QStringList& listIds)
{
    int nRemoved = 0;
    for (const QString& strId : listIds)
    {
        nRemoved += RemoveFavorite(strId) ? 1 : 0;
    }
    // With a single removal the message naming the material, set by RemoveFavorite(), stays; with
    // several the count replaces the last name.
    if (nRemoved > 1)
    {
        ShowStatus(tr("%n material(s) removed from the favourites.", nullptr, nRemoved));
    }
}

void CLibraryView::onDuplicate()
{
    const CSelection selection = Selected();
    if (selection.IsValid() && selection.pModel->Kind() == ELibraryKind::Project)
    {
        // The parameter is the material's own text, not an object wrapped around it as in most
        // other requests.
        SendRequest(QStringLiteral("CopyProjectMaterial"), selection.pModel->MaterialText(selection.nRow));
    }
}

// Sends nothing: it stores the ids and shows the question, and onConfirmDelete() does the rest.
void CLibraryView::onAskDelete()
{
    // The host removes a deleted material for good, and a new one would get a new id: no undo,
    // so the view asks first.
    QStringList listIds;
    QStringList listNames;
    for (const CSelection& selection : SelectedAll())
    {
        if (selection.pModel->Kind() == ELibraryKind::Project)
        {
            listIds << selection.pModel->Entry(selection.nRow).strId;
            listNames << selection.pModel->Entry(selection.nRow).strName;
        }
    }
    if (listIds.isEmpty())
    {
        return;
    }
    // Ids and not rows, because answers from the dialog can change the project while the question
    // is open. Asking again replaces the earlier list.
    m_listDeleteAsked = listIds;
    m_pConfirmText->SetFullText(
        listIds.size() == 1
            ? tr("Delete \"%1\" from the project? This cannot be undone.").arg(listNames.first())
            : tr("Delete %n material(s) from the project? This cannot be undone.", nullptr, listIds.size()));
    // The bar shows only a number when several are to go; the tool tip then lists each name on a
    // line of its own.
    m_pConfirmText->SetFullToolTip(listNames.join(QLatin1Char('\n')));
    PlaceConfirmBar();
    m_pConfirmBar->show();
    // The keyboard starts on the button that does no harm, so a key pressed by habit does not
    // delete anything.
    m_hashButtons.value(QStringLiteral("cancelDelete"))->setFocus();
}

// Forgets the ids and puts the bar away. onConfirmDelete() uses it as well, so it must not be
// taken to mean that the user declined.
void CLibraryView::onCancelDelete()
{
    m_listDeleteAsked.clear();
    // Focus goes back to the tiles only if the bar was showing; a call without an open question
    // leaves the focus where it is.
    if (m_pConfirmBar && m_pConfirmBar->isVisible())
    {
        m_pConfirmBar->hide();
        m_pTiles->setFocus();
    }
}

void CLibraryView::onConfirmDelete()
{
    // A copy, because onCancelDelete() empties the member.
    const QStringList listIds = m_listDeleteAsked;
    onCancelDelete();
    CMaterialModel* pProject = Library(kProjectKey);
    for (const QString& strId : listIds)
    {
        const int nRow = pProject->FindById(strId);
        // Skips materials that left the project while the question was open.
        if (nRow < 0)
        {
            continue;
        }
        // Stored before sending, so that the answer finds the name. The material itself stays in
        // the model until onDeleteConfirmed().
        m_hashPendingDeletes.insert(strId, pProject->Entry(nRow).strName);
        if (!SendRequest(QStringLiteral("DeleteProjectMaterial"), strId))
        {
            m_hashPendingDeletes.remove(strId);
        }
    }
}

// Checks what can be checked here and then asks the dialog. True means that the question went out;
// the name changes only when onNameGranted() runs.
bool CLibraryView::RenameSelected(const QString& strNewName)
{
    const CSelection selection = Selected();
    if (!selection.IsValid() || selection.pModel->Kind() != ELibraryKind::Project)
    {
        return false;
    }
    // Trimmed before all checks: "  Oak " on a material called "Oak" counts as its present name,
    // and nothing is sent.
    const QString strName = strNewName.trimmed();
    const CMaterialEntry& entry = selection.pModel->Entry(selection.nRow);
    if (strName.isEmpty())
    {
        m_pProperties->SetNameHint(tr("A material needs a name."), true);
        return false;
    }
    if (std::any_of(strName.begin(), strName.end(),
                    [](QChar ch) { return ch.category() == QChar::Other_Control; }))
    {
        m_pProperties->SetNameHint(tr("A name cannot hold line breaks or tabs."), true);
        return false;
    }
    // The name check counts the material's own name as taken, so asking for it would rename it.
    if (strName == entry.strName)
    {
        m_pProperties->SetNameHint(tr("That is already its name."), false);
        return false;
    }
    if (!AskName(entry.strId, strName))
    {
        m_pProperties->SetNameHint(tr("The name could not be checked: the dialog is not answering."), true);
        return false;
    }
    // Clears the hint of an earlier attempt while the answer is awaited.
    m_pProperties->SetNameHint(QString(), false);
    return true;
}

void CLibraryView::onColorClicked()
{
    const CSelection selection = Selected();
    if (!selection.IsValid() || selection.pModel->Kind() != ELibraryKind::Project)
    {
        return;
    }
    // A material may have no valid colour of its own; the dialog then opens on grey.
    const QColor colorOld = selection.pModel->Entry(selection.nRow).look.color;
    const QColor color =
        QColorDialog::getColor(colorOld.isValid() ? colorOld : QColor(Qt::gray), this, tr("Material colour"));
    // getColor() returns an invalid colour when the user cancels, and the material stays as it is.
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
    QJsonObject jsonMaterial = selection.pModel->Entry(selection.nRow).Json();
    // Undefined if the material has no such member yet; the undo step keeps that and later removes
    // the member.
    const QJsonValue valueBefore = jsonMaterial.value(QLatin1String("base_color"));
    const QJsonValue valueAfter = ColorToJson(color);
    jsonMaterial.insert(QStringLiteral("base_color"), valueAfter);
    if (!UpdateProjectMaterial(jsonMaterial, QStringLiteral("color")))
    {
        return false;
    }
    // Two names for one thing: "base_color" is the member in the material's JSON, "color" the
    // property type that the dialog is told. The step is recorded only after the update was sent,
    // so a refused change leaves no undo entry.
    RecordEdit(jsonMaterial.value(QLatin1String("id")).toString(), QStringLiteral("base_color"), valueBefore,
               valueAfter, QStringLiteral("color"));
    return true;
}

bool CLibraryView::SetSelectedRoughness(double dRoughness)
{
    const CSelection selection = Selected();
    // NaN has to be turned away first, because neither clamping nor rounding would remove it.
    if (!selection.IsValid() || selection.pModel->Kind() != ELibraryKind::Project ||
        !std::isfinite(dRoughness))
    {
        return false;
    }
    // Limited to 0 to 1 and rounded to hundredths: 0.456 becomes 0.46, and 1.7 becomes 1.0.
    const double dRounded = std::round(std::clamp(dRoughness, 0.0, 1.0) * 100.0) / 100.0;
    const CMaterialEntry& entry = selection.pModel->Entry(selection.nRow);
    // The slider and its field both report a change: one update for one value.
    if (entry.look.bHasRoughness && std::abs(entry.look.dRoughness - dRounded) < 0.001)
    {
        // The tolerance of 0.001 lies well below the step of 0.01, so a real step always gets
        // through while a repeated value does not. The result is false here although nothing went
        // wrong.
        return false;
    }
    QJsonObject jsonMaterial = entry.Json();
    const QJsonValue valueBefore = jsonMaterial.value(QLatin1String("roughness"));
    jsonMaterial.insert(QStringLiteral("roughness"), dRounded);
    if (!UpdateProjectMaterial(jsonMaterial, QStringLiteral("roughness")))
    {
        return false;
    }
    RecordEdit(entry.strId, QStringLiteral("roughness"), valueBefore, dRounded, QStringLiteral("roughness"));
    return true;
}

// Sends the complete material together with the name of the property that changed. The model is
// touched only once the request is taken, so after a refusal the view still shows the old value.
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
    MarkUsed(Library(kProjectKey), jsonMaterial.value(QLatin1String("id")).toString());
    return true;
}

// To be called after the update has gone out: pushing runs the command's first redo(), which does
// nothing by design.
void CLibraryView::RecordEdit(const QString& strId, const QString& strMember, const QJsonValue& valueBefore,
                              const QJsonValue& valueAfter, const QString& strProperty)
{
    const CMaterialModel* pProject = Library(kProjectKey);
    const int nRow = pProject->FindById(strId);
    // The name at the time of recording, which for a rename is already the new one.
    const QString strName = nRow >= 0 ? pProject->Entry(nRow).strName : strId;
    const QString strText = strProperty == QLatin1String("name")    ? tr("rename of \"%1\"").arg(strName)
                            : strProperty == QLatin1String("color") ? tr("colour of \"%1\"").arg(strName)
                                                                    : tr("roughness of \"%1\"").arg(strName);
    m_pUndo->push(new CEditCommand(strText, valueBefore, valueAfter,
                                   [this, strId, strMember, strProperty](const QJsonValue& value) {
                                       ApplyEdit(strId, strMember, value, strProperty);
                                   }));
}

// Carries out one undo or redo step. It finds the material by id and changes one member of its
// present state, so later edits to other members survive.
void CLibraryView::ApplyEdit(const QString& strId, const QString& strMember, const QJsonValue& value,
                             const QString& strProperty)
{
    CMaterialModel* pProject = Library(kProjectKey);
    const int nRow = pProject->FindById(strId);
    if (nRow < 0)
    {
        ShowStatus(tr("That material is no longer in the project."));
        return;
    }
    if (strProperty == QLatin1String("name"))
    {
        // Through the name check, as a rename: the name may have been taken meanwhile.
        if (AskName(strId, value.toString()))
        {
            // Marked only when the question was sent, as only then will an answer come to use the
            // mark up. The rename itself happens in onNameGranted().
            m_setReplayedRenames.insert(strId);
        }
        return;
    }
    QJsonObject jsonMaterial = pProject->Entry(nRow).Json();
    if (value.isUndefined())
    {
        // The material had no such member before the edit, so undo takes it out again.
        jsonMaterial.remove(strMember);
    }
    else
    {
        jsonMaterial.insert(strMember, value);
    }
    if (UpdateProjectMaterial(jsonMaterial, strProperty))
    {
        // This change did not come from the panel's own controls, so they have to be set to the
        // new value.
        UpdateProperties();
    }
}

// The two values are the states before and after, as booleans, and ApplyFavorite() is given the
// state to reach.
void CLibraryView::RecordFavoriteToggle(const QString& strSourceKey, bool bNowFavorite)
{
    // Splits at the first line break: "cloud:a\n42" gives the key "cloud:a" and the id "42".
    const int nBreak = strSourceKey.indexOf(QLatin1Char('\n'));
    const CMaterialModel* pModel = Library(strSourceKey.left(nBreak));
    const int nRow = pModel ? pModel->FindById(strSourceKey.mid(nBreak + 1)) : -1;
    // Only for the step's text; if the material is gone the name is left empty and the step is
    // pushed all the same.
    const QString strName = nRow >= 0 ? pModel->Entry(nRow).strName : QString();
    m_pUndo->push(new CEditCommand(
        bNowFavorite ? tr("favourite of \"%1\"").arg(strName) : tr("unfavourite of \"%1\"").arg(strName),
        !bNowFavorite, bNowFavorite,
        [this, strSourceKey](const QJsonValue& value) { ApplyFavorite(strSourceKey, value.toBool()); }));
}

// Brings the material to the wanted state instead of flipping it, so a step that finds the state
// already reached adds nothing.
void CLibraryView::ApplyFavorite(const QString& strSourceKey, bool bFavorite)
{
    const int nBreak = strSourceKey.indexOf(QLatin1Char('\n'));
    CMaterialModel* pModel = Library(strSourceKey.left(nBreak));
    const int nRow = pModel ? pModel->FindById(strSourceKey.mid(nBreak + 1)) : -1;
    if (nRow < 0)
    {
        ShowStatus(tr("That material is no longer there."));
        return;
    }
    // Looked up afresh on every step, because a favourite that was added again is a new copy with
    // a new id.
    const QString strFavorite = FavoriteIdOf(pModel, pModel->Entry(nRow));
    if (!bFavorite)
    {
        RemoveFavorite(strFavorite);
        return;
    }
    if (strFavorite.isEmpty())
    {
        // Its answer is this toggle's, not a new one.
        m_setReplayedFavorites.insert(strSourceKey);
        // Takes the ordinary way, so a cloud material may be downloaded again before its request
        // goes out.
        SendSourceRequest(QStringLiteral("AddMaterialToFavorite"), CSelection{pModel, nRow});
    }
}

// Shared by RenameSelected() and by the undo of a rename. The wanted name is stored before
// sending, because onNameGranted() ignores ids that it does not find there; a second question for
// the same material replaces the first name.
bool CLibraryView::AskName(const QString& strId, const QString& strName)
{
    QJsonObject jsonParameter;
    jsonParameter.insert(QStringLiteral("MaterialName"), strName);
    jsonParameter.insert(QStringLiteral("MaterialId"), strId);
    m_hashPendingRenames.insert(strId, strName);
    if (!SendRequest(QStringLiteral("CheckMaterialName"), Compact(jsonParameter)))
    {
        m_hashPendingRenames.remove(strId);
        return false;
    }
    return true;
}

// Only asks the dialog to close; the window is not closed from here.
void CLibraryView::onClose()
{
    SendRequest(QStringLiteral("ExitMaterialLibraryDlg"), QStringLiteral("close"));
}

} // namespace ml::view

namespace ml::view
{
// Only a drop on the project counts, and only from another library. Other targets are ignored
// without a message.
void CLibraryView::onTilesDropped(const QString& strTarget, const QString& strSource,
                                  const QStringList& listIds)
{
    CMaterialModel* pSource = Library(strSource);
    if (strTarget != kProjectKey || !pSource || pSource->Kind() == ELibraryKind::Project)
    {
        return;
    }
    // As "Add to project" on each dropped tile.
    QVector<CSelection> vecSources;
    for (const QString& strId : listIds)
    {
        const int nRow = pSource->FindById(strId);
        // Ids that are no longer in the source library are left out before counting, so the batch
        // expects only answers to requests that are really made.
        if (nRow >= 0)
        {
            vecSources << CSelection{pSource, nRow};
        }
    }
    ExpectBatch(kProjectKey, vecSources.size());
    for (const CSelection& selection : qAsConst(vecSources))
    {
        SendSourceRequest(QStringLiteral("AddMaterialToProject"), selection);
    }
}
} // namespace ml::view
