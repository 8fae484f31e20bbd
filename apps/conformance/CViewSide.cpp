/*
 * Plays the view against a dialog and judges the dialog's conduct by the declared rules. Run
 * checks the launch arguments and block, listens under its window's id, prints that id, then sends
 * requests and waits for the events that answer them. The receiver's handler only queues datums
 * under m_mutex and signals m_condition; Pump empties the queue, checks each datum's form and
 * appends it to m_vecMessages. The waits search that list from an index taken before the request,
 * so old events are not mistaken for answers.
 */
#include "CViewSide.h"

#include "CLaunchSegment.h"
#include "MessageForms.h"
#include "WindowTree.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <QWindow>

namespace ml::kit
{
namespace
{
struct CRuleText
{
    const char* pId;
    const char* pText;
};

// What a host's dialog owes its view (docs/protocol.md, section 4).
const CRuleText aHostRules[] = {
    {"host-launch-args", "the view is started with --client, --parent <decimal window> and --launch-key"},
    {"host-launch-block", "the launch block is \"MLLB\", a length and a JSON object of string members"},
    {"host-config", "\"RequestConfigurationInfo\" is answered by both configuration events"},
    {"host-event-order", "the favourites event comes after the configuration event"},
    {"host-message-form", "every dialog message has its envelope and its event's payload form"},
    {"host-reply-results", "replies are 1, and 0 for a datum that is no object or a name check without one"},
    {"host-name-check", "\"CheckMaterialName\" is answered with the granted name, other members unchanged"},
    {"host-add-project", "\"AddMaterialToProject\" is answered by \"AddMaterialToProjectEvent\""},
    {"host-copy-project", "\"CopyProjectMaterial\" is answered by \"AddMaterialToProjectEvent\""},
    {"host-add-favorite", "\"AddMaterialToFavorite\" is answered by \"AddMaterialToFavoriteEvent\""},
    {"host-update-apply",
     "\"UpdateProjectMaterial\", \"ApplyMaterial\" and \"DeleteFavoriteMaterial\" are taken"},
    {"host-delete",
     "\"DeleteProjectMaterial\" is answered by \"DeleteConfirmEvent\" with \"DeleteFlag\" \"true\""},
    {"host-delete-veto", "a delete the host refuses is answered with \"DeleteFlag\" \"false\""},
    {"host-delete-window", "the dialog sends \"DeleteWindow\" before it goes"},
};
} // namespace

CViewSide::CViewSide(CViewOptions options)
    : m_options(std::move(options))
{
}

// Expects "MLLB" in bytes 0 to 3, the text's length in bytes 4 to 7 and the text from byte 8. Each
// fault fails the one rule and ends the check. Run goes on whatever the result; jsonBlock may
// already be filled when a later check fails, and Run still reads "SocketDir" from it.
bool CViewSide::ReadLaunchBlock(CRuleReport& report, QJsonObject& jsonBlock)
{
    const QString strId = QStringLiteral("host-launch-block");
    QByteArray baBlock;
    QString strError;
    if (!ReadLaunchSegment(m_options.strLaunchKey, baBlock, strError))
    {
        report.Fail(strId, strError);
        return false;
    }
    // The size test comes first because the code below reads eight header bytes and subtracts 8
    // from the size, which would wrap round for a shorter block.
    if (baBlock.size() < 8 || !baBlock.startsWith("MLLB"))
    {
        report.Fail(strId, QStringLiteral("the segment does not start with \"MLLB\""));
        return false;
    }
    quint32 nLength = 0;
    // Little-endian, taken from the highest byte down: 2C 01 00 00 becomes 0, 0, 1 and then 1 *
    // 256 + 44 = 300.
    for (int n = 3; n >= 0; --n)
    {
        nLength = (nLength << 8) | quint8(baBlock.at(4 + n));
    }
    // Only a length that is too great is a fault; the segment may well be larger than the block,
    // and the bytes after the text are ignored.
    if (nLength > quint32(baBlock.size() - 8))
    {
        report.Fail(
            strId,
            QStringLiteral("length %1 beyond the segment's %2 bytes").arg(nLength).arg(baBlock.size()));
        return false;
    }
    bool bOk = false;
    jsonBlock = ParseObject(QString::fromUtf8(baBlock.mid(8, int(nLength))), &bOk);
    if (!bOk)
    {
        report.Fail(strId, QStringLiteral("the block's text is not a JSON object"));
        return false;
    }
    // The members a block must have, even if their strings are empty. "SocketDir" is not among
    // them, as Run can do without it.
    for (const char* pKey :
         {"ClientId", "ViewArgument", "Options", "EngineType", "UserToken", "CacheDir", "ParentWindow"})
    {
        if (!jsonBlock.value(QLatin1String(pKey)).isString())
        {
            report.Fail(strId, QStringLiteral("\"%1\" is missing or not a string").arg(QLatin1String(pKey)));
            return false;
        }
    }
    // Compared as text, so the same number written differently, such as with a leading zero,
    // fails.
    if (jsonBlock.value(QStringLiteral("ParentWindow")).toString() != m_options.strParent)
    {
        report.Fail(
            strId, QStringLiteral("\"ParentWindow\" %1 is not --parent %2")
                       .arg(jsonBlock.value(QStringLiteral("ParentWindow")).toString(), m_options.strParent));
        return false;
    }
    report.Pass(strId);
    return true;
}

// Takes in what has already arrived before counting. The result is the index at which the next
// message will be filed, which makes it the starting point for WaitForEvent.
int CViewSide::MessageCount()
{
    Pump();
    return m_vecMessages.size();
}

// Moves the queued datums into m_vecMessages in the order of arrival and gives the window's own
// events a turn. The waiting loops have to call it again and again, since nothing else files
// messages or notices "DeleteWindow".
void CViewSide::Pump()
{
    std::deque<QByteArray> dequeTaken;
    {
        // The lock is held for the swap only, so the handler can go on queueing while the datums
        // are checked.
        std::lock_guard<std::mutex> lock(m_mutex);
        dequeTaken.swap(m_dequeIncoming);
    }
    for (const QByteArray& baDatum : dequeTaken)
    {
        const CDialogMessageCheck check = CheckDialogMessage(baDatum);
        if (!check.strError.isEmpty())
        {
            // Faults are only gathered here and judged at the end of Run. The message is filed all
            // the same, so a wait for its event can still succeed.
            m_reportFaults << check.strError;
        }
        if (check.strType == QLatin1String("DeleteWindow"))
        {
            m_bDeleteWindow = true;
        }
        m_vecMessages.push_back({check.strType, check.strEvent, check.jsonPayload});
    }
    // Runs the Qt event loop for up to about 5 ms; without it the window would not react while the
    // session waits.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Returns the dialog's result, or -1 if the datum was not delivered. The first failure sets
// m_bNoDialog, after which each call returns -1 without sending.
qint64 CViewSide::RequestRaw(CRuleReport& report, const QByteArray& baDatum)
{
    qint64 nResult = 0;
    // One dialog that stopped answering fails the rest at once rather than one wait each.
    if (m_bNoDialog)
    {
        return -1;
    }
    const CSender::EResult eResult = m_sender.Send(0, baDatum, nResult, m_options.nAnswerTimeoutMs);
    if (eResult != CSender::Ok)
    {
        m_bNoDialog = true;
        report.Fail(QStringLiteral("host-reply-results"),
                    QStringLiteral("%1 for %2")
                        .arg(m_sender.ResultText(eResult), QString::fromUtf8(baDatum.left(60))));
        return -1;
    }
    return nResult;
}

// For requests that a dialog has to take: a 0 fails the rule where the wire carries results. The
// cases in which 0 is the right answer go through RequestRaw instead.
qint64 CViewSide::Request(CRuleReport& report, const QString& strType, const QString& strParameter)
{
    const qint64 nResult = RequestRaw(report, ViewRequest(strType, strParameter));
    if (nResult == 0 && WireCarriesResults())
    {
        report.Fail(QStringLiteral("host-reply-results"), QStringLiteral("\"%1\" got 0").arg(strType));
    }
    return nResult;
}

// Gives the first message of that event at index nFrom or later. On a timeout or the end of
// standard input it returns false and leaves found as it was.
bool CViewSide::WaitForEvent(CRuleReport& report, const QString& strEvent, int nFrom, CMessage& found)
{
    Q_UNUSED(report);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < m_options.nAnswerTimeoutMs && !m_bEof)
    {
        Pump();
        // The search starts at nFrom again in each round, so an event that Pump filed during an
        // earlier wait is found too.
        for (int n = nFrom; n < m_vecMessages.size(); ++n)
        {
            if (m_vecMessages.at(n).strEvent == strEvent)
            {
                found = m_vecMessages.at(n);
                return true;
            }
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        // A new datum ends the wait at once. The limit of 20 ms brings the loop back to Pump in
        // any case, so window events are not held up for the whole timeout.
        m_condition.wait_for(lock, std::chrono::milliseconds(20),
                             [this]() { return !m_dequeIncoming.empty(); });
    }
    return false;
}

// The order of the table is the order of the printed lines. No dependencies are given, so each of
// these rules is judged by itself.
void CViewSide::DeclareRules(CRuleReport& report)
{
    for (const CRuleText& rule : aHostRules)
    {
        report.Declare(QLatin1String(rule.pId), QString::fromUtf8(rule.pText));
    }
}

int CViewSide::Run(CRuleReport& report)
{
    DeclareRules(report);
    // Standard output carries nothing but our window id; the rule lines go to the report file
    // and to standard error, which the host passes through.
    auto finish = [&]() {
        // Each way out of Run goes through here, so a session cut short still prints its lines,
        // with the rules it did not get to as SKIP "not reached".
        const QString strText = report.Text(QStringLiteral("conformance: "));
        std::fputs(strText.toUtf8().constData(), stderr);
        std::fflush(stderr);
        if (!m_options.strReport.isEmpty())
        {
            QSaveFile file(m_options.strReport);
            if (file.open(QIODevice::WriteOnly))
            {
                // The file gets the lines without the "conformance: " prefix, which sets them
                // apart only on a standard error shared with the host.
                file.write(report.Text().toUtf8());
                file.commit();
            }
        }
        // Skipped rules do not count: the result is 1 only if some rule failed.
        return report.Failures() == 0 ? 0 : 1;
    };

    bool bOk = false;
    // Decimal only: "1234" gives 1234, while "0x4D2" gives 0 with bOk false. A zero parent leads
    // to a window of its own further down, not to an early end.
    const quint64 nParent = m_options.strParent.toULongLong(&bOk);
    if (m_options.strClient.isEmpty() || !bOk || nParent == 0 || m_options.strLaunchKey.isEmpty())
    {
        report.Fail(QStringLiteral("host-launch-args"),
                    QStringLiteral("--client \"%1\" --parent \"%2\" --launch-key \"%3\"")
                        .arg(m_options.strClient, m_options.strParent, m_options.strLaunchKey));
    }
    else
    {
        report.Pass(QStringLiteral("host-launch-args"));
    }
    QJsonObject jsonBlock;
    if (!m_options.strLaunchKey.isEmpty())
    {
        // The result is not needed: a fault is already in the report, and the session goes on with
        // what could be read.
        ReadLaunchBlock(report, jsonBlock);
    }
    // The folder comes from the options first, then from the launch block, and last from
    // SocketFolder, which is asked only where the wire uses folders at all.
    QString strFolder = m_options.strSocketDir;
    if (strFolder.isEmpty())
    {
        strFolder = jsonBlock.value(QStringLiteral("SocketDir")).toString();
    }
    QString strError;
    if (strFolder.isEmpty() && WireUsesFolders())
    {
        strFolder = SocketFolder(strError);
    }

    QWindow window;
    window.setTitle(QStringLiteral("materiallib-conformance view"));
    QWindow* pParent = nParent ? QWindow::fromWinId(WId(nParent)) : nullptr;
    if (nParent != 0 && !pParent)
    {
        // A window system that cannot take our window in: leave rather than show a window of our own.
        std::fputs("conformance: the parent window cannot be embedded into here\n", stderr);
        return finish();
    }
    auto embed = [&window, pParent]() {
        window.setFlags(window.flags() | Qt::FramelessWindowHint);
        window.setParent(pParent);
        // An empty parent size, such as 800 x 0, gives 600 x 400 instead. The window is shown
        // last, once it has its parent and size, so it does not appear as a top-level window
        // first.
        window.resize(pParent->geometry().size().isEmpty() ? QSize(600, 400) : pParent->geometry().size());
        window.show();
    };
    // Where the dialog takes no messages while it waits for the id, the window becomes its
    // child only after the id is out.
    const bool bEmbedLater = pParent && ParentsAfterId();
    if (pParent && !bEmbedLater)
    {
        embed();
    }
    else if (!pParent)
    {
        window.show();
    }
    // winId creates the native window if there is none yet, so the id is valid even when embedding
    // is put off and nothing has been shown.
    const quint64 nWindow = window.winId();
    // Answers 1 for a frame and 0 for anything else. It judges nothing itself: the checks are left
    // to Pump, so the reply does not wait for them.
    auto handler = [this](const CInbound& inbound) -> qint64 {
        if (inbound.eKind != CInbound::Frame)
        {
            return 0;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dequeIncoming.push_back(inbound.baPayload);
        }
        m_condition.notify_all();
        return 1;
    };
    // Listening before the id goes out: the dialog may answer at once.
    // A view that cannot listen prints no id: the dialog shows its failure instead.
    if ((WireUsesFolders() && strFolder.isEmpty()) ||
        !m_receiver.Listen(SocketPath(strFolder, nWindow), handler, 3000, strError))
    {
        std::fprintf(stderr, "conformance: cannot listen: %s\n", strError.toUtf8().constData());
        return finish();
    }
    // The id has to be flushed: standard output to a pipe is buffered, and the dialog would
    // otherwise wait for a line that is still held here.
    std::printf("%llu\n", static_cast<unsigned long long>(nWindow));
    std::fflush(stdout);
    if (bEmbedLater)
    {
        embed();
    }
    // fgetc blocks, so the watch for the end of input needs a thread of its own, and it is
    // detached because a blocked read cannot be joined. Bytes that do arrive are thrown away; only
    // the end counts.
    std::thread([this]() {
        while (std::fgetc(stdin) != EOF)
        {
        }
        m_bEof = true;
        m_condition.notify_all();
    }).detach();
    // Both ends use the same folder and differ by window id: the view listens under its own and
    // sends to the parent's.
    m_sender.SetTarget(SocketPath(strFolder, nParent));

    // Configuration.
    CMessage config;
    CMessage favorites;
    // Taken before the request, since the dialog may send its events before the request's reply is
    // in.
    int nFrom = MessageCount();
    // A request that was not delivered ends the session here, as the steps below all need a dialog
    // that answers.
    if (Request(report, QStringLiteral("RequestConfigurationInfo"), QString()) < 0)
    {
        return finish();
    }
    // Both waits start from the same index, so the events are found in either order; which came
    // first is judged afterwards.
    const bool bConfig = WaitForEvent(report, QStringLiteral("ConfigMaterialLibViewEvent"), nFrom, config);
    const bool bFavorites =
        WaitForEvent(report, QStringLiteral("ConfigFavoriteLibraryEvent"), nFrom, favorites);
    // The indexes of the first of each event. Once one is set it stays, so a repeated event does
    // not change the order: favourites at 2 and configuration at 3 fail the rule, whatever
    // follows.
    int nConfigAt = -1;
    int nFavoritesAt = -1;
    for (int n = nFrom; n < m_vecMessages.size(); ++n)
    {
        const QString& strEvent = m_vecMessages.at(n).strEvent;
        nConfigAt = nConfigAt < 0 && strEvent == QLatin1String("ConfigMaterialLibViewEvent") ? n : nConfigAt;
        nFavoritesAt =
            nFavoritesAt < 0 && strEvent == QLatin1String("ConfigFavoriteLibraryEvent") ? n : nFavoritesAt;
    }
    if (bConfig && bFavorites)
    {
        if (nFavoritesAt < nConfigAt)
        {
            report.Fail(QStringLiteral("host-event-order"),
                        QStringLiteral("\"ConfigFavoriteLibraryEvent\" came first"));
        }
        else
        {
            report.Pass(QStringLiteral("host-event-order"));
        }
        report.Pass(QStringLiteral("host-config"));
    }
    else
    {
        // If both events are missing, only the configuration event is named. The order rule is
        // left undecided in this branch.
        report.Fail(QStringLiteral("host-config"),
                    QStringLiteral("missing %1")
                        .arg(bConfig ? QStringLiteral("ConfigFavoriteLibraryEvent")
                                     : QStringLiteral("ConfigMaterialLibViewEvent")));
    }
    // A stand-by material for a dialog whose system library is empty or cannot be parsed;
    // otherwise the library's first entry is used.
    QJsonObject material{{QStringLiteral("id"), QStringLiteral("kit-view-material")},
                         {QStringLiteral("name"), QStringLiteral("Kit Oak")}};
    // "SysJsonString" holds JSON as text inside the payload, so it has to be parsed a second time.
    const QJsonArray system =
        ParseObject(config.jsonPayload.value(QStringLiteral("SysJsonString")).toString())
            .value(QStringLiteral("instances"))
            .toArray();
    if (!system.isEmpty() && system.first().isObject())
    {
        material = system.first().toObject();
    }
    const QString strLibId = ParseObject(config.jsonPayload.value(QStringLiteral("SysJsonString")).toString())
                                 .value(QStringLiteral("id"))
                                 .toString();
    auto addParameter = [&](const QJsonObject& json, const QString& strLibType) {
        // The material goes in as JSON text, not as a nested object, in the same way as materialOf
        // reads it from the answers.
        return Compact({{QStringLiteral("MaterialId"), json.value(QStringLiteral("id")).toString()},
                        {QStringLiteral("MaterialJson"), Compact(json)},
                        {QStringLiteral("IsCloudMaterial"), false},
                        {QStringLiteral("LibType"), strLibType},
                        {QStringLiteral("LibId"), strLibId}});
    };
    auto materialOf = [](const CMessage& message) {
        return ParseObject(message.jsonPayload.value(QStringLiteral("MaterialJson")).toString());
    };

    // Add to project, then copy the added one.
    CMessage added;
    nFrom = MessageCount();
    Request(report, QStringLiteral("AddMaterialToProject"), addParameter(material, QStringLiteral("system")));
    const bool bAdded = WaitForEvent(report, QStringLiteral("AddMaterialToProjectEvent"), nFrom, added);
    bAdded ? report.Pass(QStringLiteral("host-add-project"))
           : report.Fail(QStringLiteral("host-add-project"),
                         QStringLiteral("no answer within %1 ms").arg(m_options.nAnswerTimeoutMs));
    // Without an answer the material that was sent takes its place, so the later steps still have
    // an id and a name to work with.
    const QJsonObject addedMaterial = bAdded ? materialOf(added) : material;
    CMessage copied;
    // A new index is essential here: the copy is answered by the same event as the add, whose
    // answer would otherwise be taken for the copy's.
    nFrom = MessageCount();
    Request(report, QStringLiteral("CopyProjectMaterial"), Compact(addedMaterial));
    const bool bCopied = WaitForEvent(report, QStringLiteral("AddMaterialToProjectEvent"), nFrom, copied);
    const QString strCopyId = materialOf(copied).value(QStringLiteral("id")).toString();
    if (!bCopied)
    {
        report.Fail(QStringLiteral("host-copy-project"), QStringLiteral("no answer"));
    }
    else if (strCopyId == addedMaterial.value(QStringLiteral("id")).toString())
    {
        // An answer alone is not enough: a copy has to be an entry of its own, with a new id.
        report.Fail(QStringLiteral("host-copy-project"), QStringLiteral("the copy has the original's id"));
    }
    else
    {
        report.Pass(QStringLiteral("host-copy-project"));
    }

    // Favourite, then remove it.
    CMessage favorite;
    nFrom = MessageCount();
    Request(report, QStringLiteral("AddMaterialToFavorite"),
            addParameter(material, QStringLiteral("system")));
    const bool bFavorite =
        WaitForEvent(report, QStringLiteral("AddMaterialToFavoriteEvent"), nFrom, favorite);
    bFavorite ? report.Pass(QStringLiteral("host-add-favorite"))
              : report.Fail(QStringLiteral("host-add-favorite"), QStringLiteral("no answer"));

    // Name check: the granted name back, the other members as they went.
    const QString strAddedId = addedMaterial.value(QStringLiteral("id")).toString();
    const QString strWanted = addedMaterial.value(QStringLiteral("name")).toString();
    // "KitExtra" is a member made up for this check; it must come back as "kept", which shows that
    // the dialog passes on what it does not know.
    const QJsonObject nameCheck{{QStringLiteral("MaterialName"), strWanted},
                                {QStringLiteral("MaterialId"), strAddedId},
                                {QStringLiteral("KitExtra"), QStringLiteral("kept")}};
    CMessage named;
    nFrom = MessageCount();
    Request(report, QStringLiteral("CheckMaterialName"), Compact(nameCheck));
    if (!WaitForEvent(report, QStringLiteral("ModifyMaterialNameEvent"), nFrom, named))
    {
        // named stays empty in this case, and the update below falls back to the wanted name.
        report.Fail(QStringLiteral("host-name-check"), QStringLiteral("no answer"));
    }
    else if (named.jsonPayload.value(QStringLiteral("KitExtra")).toString() != QLatin1String("kept") ||
             named.jsonPayload.value(QStringLiteral("MaterialId")).toString() != strAddedId)
    {
        report.Fail(QStringLiteral("host-name-check"),
                    QStringLiteral("members changed: ") + Compact(named.jsonPayload));
    }
    else if (named.jsonPayload.value(QStringLiteral("MaterialName")).toString() == strWanted)
    {
        // The id's own registration counts as taken, so the present name is never granted again.
        report.Fail(QStringLiteral("host-name-check"),
                    QStringLiteral("granted the taken name \"%1\"").arg(strWanted));
    }
    else
    {
        report.Pass(QStringLiteral("host-name-check"),
                    QStringLiteral("\"%1\" granted \"%2\"")
                        .arg(strWanted, named.jsonPayload.value(QStringLiteral("MaterialName")).toString()));
    }

    // The results the dialog owes: 0 only for no object and for a name check without one.
    struct CResultCase
    {
        const char* pWhat;
        QByteArray baDatum;
        qint64 nWanted;
    };
    // The third case is a real request's name in lower case, which must count as unknown. It is
    // still a JSON object, so 1 is expected.
    const QVector<CResultCase> vecResults{
        {"a datum that is no JSON object", QByteArray("not json"), 0},
        {"a name check whose parameter is no object",
         ViewRequest(QStringLiteral("CheckMaterialName"), QStringLiteral("plain")), 0},
        {"an unknown request type", ViewRequest(QStringLiteral("requestconfigurationinfo"), QString()), 1},
    };
    bool bResults = true;
    for (const CResultCase& resultCase : vecResults)
    {
        const qint64 nResult = RequestRaw(report, resultCase.baDatum);
        // A result of -1 does not get past this test: a datum that was not delivered is a fault on
        // every wire.
        if (nResult >= 0 && !WireCarriesResults())
        {
            continue; // delivered; the value means nothing here
        }
        if (nResult != resultCase.nWanted)
        {
            report.Fail(QStringLiteral("host-reply-results"), QStringLiteral("%1 got %2, not %3")
                                                                  .arg(QLatin1String(resultCase.pWhat))
                                                                  .arg(nResult)
                                                                  .arg(resultCase.nWanted));
            bResults = false;
        }
    }

    // Update, apply (without closing), unfavourite: taken with a reply of 1 (delivered, where
    // replies carry no result).
    auto taken = [](qint64 nResult) { return WireCarriesResults() ? nResult == 1 : nResult >= 0; };
    // Keeps the id and the other members and changes only the name to the one granted, so the
    // update refers to the material added above.
    QJsonObject renamed = addedMaterial;
    renamed.insert(QStringLiteral("name"),
                   named.jsonPayload.value(QStringLiteral("MaterialName")).toString(strWanted));
    // The three requests are chained: once one is not taken, those after it are not sent, and the
    // reason does not say which it was.
    const bool bUpdate =
        taken(Request(report, QStringLiteral("UpdateProjectMaterial"),
                      Compact({{QStringLiteral("MaterialJson"), Compact(renamed)},
                               {QStringLiteral("PropertyType"), QStringLiteral("name")}}))) &&
        taken(Request(report, QStringLiteral("ApplyMaterial"),
                      Compact({{QStringLiteral("MaterialId"), strAddedId},
                               {QStringLiteral("OperateType"), QStringLiteral("apply")}}))) &&
        taken(Request(report, QStringLiteral("DeleteFavoriteMaterial"),
                      materialOf(favorite).value(QStringLiteral("id")).toString()));
    bUpdate ? report.Pass(QStringLiteral("host-update-apply"))
            : report.Fail(QStringLiteral("host-update-apply"), QStringLiteral("a reply was not 1"));

    // Delete the copy; the host's veto for the refused id.
    auto deleteAnswer = [&](const QString& strId, QString& strFlag) {
        // Returns true once a "DeleteConfirmEvent" for this very id has come, with its flag in
        // strFlag. WaitForEvent looks at the event's name only and may stop at one for another
        // material, so the messages from nStart on are searched again by "MaterialId".
        const int nStart = MessageCount();
        Request(report, QStringLiteral("DeleteProjectMaterial"), strId);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < m_options.nAnswerTimeoutMs && !m_bEof)
        {
            CMessage answer;
            if (WaitForEvent(report, QStringLiteral("DeleteConfirmEvent"), nStart, answer))
            {
                for (int n = nStart; n < m_vecMessages.size(); ++n)
                {
                    if (m_vecMessages.at(n).strEvent == QLatin1String("DeleteConfirmEvent") &&
                        m_vecMessages.at(n).jsonPayload.value(QStringLiteral("MaterialId")).toString() ==
                            strId)
                    {
                        strFlag =
                            m_vecMessages.at(n).jsonPayload.value(QStringLiteral("DeleteFlag")).toString();
                        return true;
                    }
                }
            }
            Pump();
        }
        return false;
    };
    QString strFlag;
    // The copy is deleted by preference; without a copy's id the added material has to serve.
    const QString strDeleteId = strCopyId.isEmpty() ? strAddedId : strCopyId;
    if (!deleteAnswer(strDeleteId, strFlag))
    {
        report.Fail(QStringLiteral("host-delete"),
                    QStringLiteral("no \"DeleteConfirmEvent\" for %1").arg(strDeleteId));
    }
    else
    {
        strFlag == QLatin1String("true") ? report.Pass(QStringLiteral("host-delete"))
                                         : report.Fail(QStringLiteral("host-delete"),
                                                       QStringLiteral("\"DeleteFlag\" \"%1\"").arg(strFlag));
    }
    if (m_options.strRefused.isEmpty())
    {
        // Only the host knows which id it refuses, so without one from the options the veto cannot
        // be tried and the rule counts as neither passed nor failed.
        report.Skip(QStringLiteral("host-delete-veto"), QStringLiteral("no refused id given"));
    }
    else if (!deleteAnswer(m_options.strRefused, strFlag))
    {
        report.Fail(QStringLiteral("host-delete-veto"),
                    QStringLiteral("no \"DeleteConfirmEvent\" for %1").arg(m_options.strRefused));
    }
    else
    {
        strFlag == QLatin1String("false") ? report.Pass(QStringLiteral("host-delete-veto"))
                                          : report.Fail(QStringLiteral("host-delete-veto"),
                                                        QStringLiteral("\"DeleteFlag\" \"%1\"").arg(strFlag));
    }
    // Passed only now, because every request since the start could have failed this rule: through
    // a wrong result, a 0 or a datum that was not delivered.
    if (bResults && !report.HasFailed(QStringLiteral("host-reply-results")))
    {
        report.Pass(QStringLiteral("host-reply-results"),
                    WireCarriesResults() ? QString()
                                         : QStringLiteral("every request delivered; WM_COPYDATA carries no "
                                                          "result from a native-event hook"));
    }
    std::fputs("conformance: requests done; waiting for \"DeleteWindow\"\n", stderr);
    std::fflush(stderr);

    // The end: "DeleteWindow" when the dialog goes, or the end of standard input.
    QElapsedTimer timer;
    timer.start();
    while (!m_bDeleteWindow && !m_bEof && timer.elapsed() < m_options.nEndTimeoutMs)
    {
        Pump();
        std::unique_lock<std::mutex> lock(m_mutex);
        // The end of standard input wakes the wait as well, not only a new datum; the 50 ms limit
        // lets Pump serve the window in between.
        m_condition.wait_for(lock, std::chrono::milliseconds(50),
                             [this]() { return !m_dequeIncoming.empty() || m_bEof; });
    }
    // One last round for datums queued while the loop was ending: a "DeleteWindow" that came just
    // before the end of input or the timeout still counts.
    Pump();
    if (m_bDeleteWindow)
    {
        report.Pass(QStringLiteral("host-delete-window"));
    }
    else
    {
        report.Fail(QStringLiteral("host-delete-window"),
                    m_bEof ? QStringLiteral("standard input ended first")
                           : QStringLiteral("none within %1 ms").arg(m_options.nEndTimeoutMs));
    }
    // Judged last because each Pump may add a fault, the one just above included. The report names
    // the first fault only.
    if (m_reportFaults.isEmpty())
    {
        report.Pass(QStringLiteral("host-message-form"),
                    QStringLiteral("%1 messages").arg(m_vecMessages.size()));
    }
    else
    {
        report.Fail(QStringLiteral("host-message-form"), m_reportFaults.first());
    }
    m_receiver.Stop();
    return finish();
}
} // namespace ml::kit
