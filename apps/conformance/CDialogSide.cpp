/*
 * Plays the dialog's part against a view program and files what it observes as verdicts on a rule
 * report. The view is started twice: a full session with requests, sound and bad answers and a
 * farewell, then a short one that only ends its standard input. Arriving frames are queued under a
 * lock by the receiver's handler; HandleInbound takes them over while a check pumps, judges them
 * and lets Answer reply as the dialog would. Messages to the view go through Send, which holds the
 * session to one reply per message. A session's state lives in a CRun, which Launch must fill
 * before a check uses it and End winds down.
 */
#include "CDialogSide.h"

#include "CLaunchSegment.h"
#include "MessageForms.h"
#include "WindowTree.h"
#include "operations/units/NameIndex.h"

#include <atomic>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QScopeGuard>
#include <QThread>

namespace ml::kit
{
namespace
{
// One row of the rule table. The id is the key under which the checks below file their verdicts,
// so a changed id must be changed in those calls too.
struct CRuleText
{
    const char* pId;
    const char* pText;
    const char* pDependsOn; // blank-separated ids of earlier rules
};

// Without a window id nothing else can be judged; without sound replies nothing that is sent.
constexpr const char* pAfterLaunch = "launch-id-line";
// For rules that are tested by sending something: once a reply is broken, Send refuses further
// messages, so these rules can no longer be judged.
constexpr const char* pAfterReplies = "launch-id-line reply-per-frame";
// Bad input says something about the view only when it has already taken the sound events.
constexpr const char* pAfterAnswers = "launch-id-line reply-per-frame answers-accepted";

// The rules a view must keep, in the order they are printed (docs/protocol.md, section 4).
const CRuleText aViewRules[] = {
    {"launch-id-line", "first line of standard output is a decimal X11 window id, within the start time", ""},
    {"launch-block-order", "the launch block, when read, is read before the window id is printed",
     pAfterLaunch},
    {"launch-parent", "the view's window is a child of the parent window", pAfterLaunch},
    {"request-config", "the view asks for its configuration (\"RequestConfigurationInfo\")", pAfterLaunch},
    {"request-frames", "request frames are well formed: \"MLCD\", cbData within 256 MiB, never stalled",
     pAfterLaunch},
    {"request-peer", "requests come from the view process or one of its descendants", pAfterLaunch},
    {"request-envelope",
     "each request is a JSON object with a known \"MessageType\" and a string \"ParameterStr\"",
     pAfterLaunch},
    {"request-parameters", "each request's parameter has its type's form", pAfterLaunch},
    {"request-expected", "the requests named with --expect arrive", pAfterLaunch},
    {"request-rate", "the view does not flood the dialog with requests", pAfterLaunch},
    {"reply-per-frame", "every dialog message gets exactly one \"MLCR\" reply within the reply time",
     pAfterLaunch},
    {"answers-accepted", "every answer event is taken and the view stays", pAfterReplies},
    {"survive-unknown-event", "an unknown event name is ignored", pAfterAnswers},
    {"survive-unknown-message", "an unknown \"MessageType\" is ignored", pAfterAnswers},
    {"survive-not-json", "a datum that is not a JSON object (empty, array, broken text) is ignored",
     pAfterAnswers},
    {"survive-malformed-payloads", "events with missing, mistyped or non-JSON payloads are survived",
     pAfterAnswers},
    {"survive-large-configuration",
     "a large configuration (20 MB, or --large-config-mb) is taken within the reply time", pAfterAnswers},
    {"leave-on-delete", "the view leaves within 1.5 s of \"DeleteWindow\"", pAfterReplies},
    {"leave-on-eof", "the view leaves within 0.5 s of the end of its standard input", pAfterLaunch},
};

// Far beyond any session's requests, well below what would hurt the machine.
constexpr qint64 nFloodBytes = 512ll * 1024 * 1024;

// Builds a sample material with the same colour and roughness for each id. The session's own
// libraries, the sound events and the large configuration are made from it.
QJsonObject Material(const QString& strId, const QString& strName)
{
    return {{QStringLiteral("id"), strId},
            {QStringLiteral("name"), strName},
            {QStringLiteral("base_color"), QJsonArray{0.5, 0.4, 0.3}},
            {QStringLiteral("roughness"), 0.5}};
}

// Returns a library as JSON text rather than as an object, because the configuration carries its
// libraries as strings: a reader has to parse the member's value a second time. The name serves as
// the library's id as well.
QString LibraryText(const QString& strName, const QJsonArray& instances)
{
    return Compact({{QStringLiteral("name"), strName},
                    {QStringLiteral("id"), strName},
                    {QStringLiteral("instances"), instances}});
}
} // namespace

// The state of one start of the view. Run makes a new one for the second start, so names, counters
// and queue begin empty there. The receiver's handler holds a reference to it, so it has to stay
// in place while the receiver listens.
struct CDialogSide::CRun
{
    QProcess process;
    std::unique_ptr<QWindow> pParent;
    CReceiver receiver;
    CSender sender;
    CLaunchSegment segment;
    // 0 until Launch has accepted the id line; HandleInbound sends no answers before that.
    quint64 nView = 0;
    // Atomic because the handler reads it while Launch sets it. 0 means not yet known, and then
    // the handler counts a sender as the view's own.
    std::atomic<qint64> nViewPid{0};
    QByteArray baStdout;
    bool bGotLine = false;
    std::mutex mutex;
    // Filled by the handler and emptied by HandleInbound, both under the mutex, which the handler
    // also holds when it changes the frame and byte counters and the flood flag.
    std::deque<CInbound> dequeInbound;
    int nFrames = 0;
    qint64 nBytes = 0;
    bool bFlooded = false;
    bool bWrongPeer = false;
    // Frames taken from the queue and judged, as opposed to nFrames, which counts them on arrival
    // and includes those dropped as a flood.
    int nRequests = 0;
    // One entry for each request with a sound envelope, repeats included. The checks only ask
    // whether a type occurs in it.
    QStringList listSeenTypes;
    // What the segment told when the window id arrived: 1 for a block already read, 0 for one not
    // read yet, negative when that cannot be observed. A 0 is looked at again at the end of the
    // session.
    int nAttachedAtId = -1;
    // A reply went wrong: nothing more is sent, the session ends.
    bool bBroken = false;
    // The project's names as the dialog keeps them: a checked name is granted free and reserved.
    QMap<QString, QString> mapProjectNames;
    // Goes with mapProjectNames: both are handed to the name functions together, so a change to
    // one alone would leave the two out of step.
    ml::CNameIndex projectNameIndex;
    bool bProjectNamesFiled = false;

    // Members are destroyed in reverse order, so the queue and the mutex would go before the
    // receiver whose handler uses them. Stopping it here comes before any member is destroyed.
    ~CRun() { receiver.Stop(); }
};

// Builds the two configuration payloads once. Both starts, the sound events and the bad-input
// checks share them, and the large configuration is a changed copy.
CDialogSide::CDialogSide(CDialogOptions options)
    : m_options(std::move(options))
{
    const QString strUserLib = QStringLiteral("/tmp/");
    // One name is not ASCII, so the session also carries multi-byte text through both levels of
    // JSON.
    QJsonArray system{Material(QStringLiteral("kit-oak"), QStringLiteral("Oak")),
                      Material(QStringLiteral("kit-steel"), QStringLiteral("Brushed Steel")),
                      Material(QStringLiteral("kit-glass"), QStringLiteral("磨砂玻璃"))};
    // CheckAnswers renames this material by its id, so the id here and the one there must stay
    // equal.
    QJsonArray project{Material(QStringLiteral("kit-wall"), QStringLiteral("Painted Wall"))};
    QJsonArray favorites{Material(QStringLiteral("kit-fav-1"), QStringLiteral("Walnut"))};
    // Launch copies the engine type, the user token and the cache folder from here into the launch
    // block, so that the view is told the same values both times.
    m_jsonConfig = {
        {QStringLiteral("UserToken"), QStringLiteral("kit-token")},
        {QStringLiteral("EngineType"), QStringLiteral("kit")},
        {QStringLiteral("LibIdList"), QString()},
        {QStringLiteral("SysJsonString"), LibraryText(QStringLiteral("Kit Library"), system)},
        {QStringLiteral("TexturePath"), QStringLiteral("/tmp/")},
        {QStringLiteral("ProJsonString"), LibraryText(QStringLiteral("Customer Library"), project)},
        {QStringLiteral("ApplyBtnStatus"), true},
        {QStringLiteral("CacheDir"), QStringLiteral("/tmp/materiallib-kit-cache/")}};
    m_jsonFavorites = {
        {QStringLiteral("FavJsonString"), LibraryText(QStringLiteral("Favorite Library"), favorites)},
        {QStringLiteral("FavoriteLibPath"), strUserLib}};
}

CDialogSide::~CDialogSide() = default;

// Makes the rules known to the report in table order before anything is judged. The order matters
// because a rule's dependencies name rules declared earlier.
void CDialogSide::DeclareRules(CRuleReport& report)
{
    for (const CRuleText& rule : aViewRules)
    {
        // Skipping empty parts turns an empty dependency text into an empty list instead of a list
        // with one empty id. "launch-id-line reply-per-frame" gives two ids.
        report.Declare(QLatin1String(rule.pId), QString::fromUtf8(rule.pText),
                       QString::fromLatin1(rule.pDependsOn).split(QLatin1Char(' '), Qt::SkipEmptyParts));
    }
}

// Runs the full session in an inner block, so that the first view and its sockets are gone before
// the second start. Phases follow one another only while the view runs and its replies are in
// order. Several Pass calls are made without asking for an earlier failure, so they rely on the
// report keeping a verdict once it is filed.
void CDialogSide::Run(CRuleReport& report)
{
    DeclareRules(report);
    if (m_options.listExpected.isEmpty())
    {
        // Decided here because the check further down is left out when the list is empty.
        report.Skip(QStringLiteral("request-expected"), QStringLiteral("no --expect given"));
    }
    {
        CRun run;
        if (Launch(run, report, true))
        {
            CheckParent(run, report);
            // The pump also answers: when a request for the configuration is seen after the window
            // id, HandleInbound has already sent the configuration by the time the predicate turns
            // true.
            const bool bAsked = PumpUntil(run, report, m_options.nStartTimeoutMs, [&run]() {
                return run.listSeenTypes.contains(QStringLiteral("RequestConfigurationInfo"));
            });
            if (bAsked)
            {
                report.Pass(QStringLiteral("request-config"));
            }
            else if (run.process.state() == QProcess::Running)
            {
                // A view that stays silent still gets its configuration, so the later checks meet
                // a view with content. One that has exited gets no verdict here, as its silence
                // has another cause.
                report.Fail(QStringLiteral("request-config"),
                            QStringLiteral("none within %1 ms; the configuration is sent unasked")
                                .arg(m_options.nStartTimeoutMs));
                SendConfiguration(run, report);
            }
            if (!m_options.listExpected.isEmpty() && run.process.state() == QProcess::Running && !run.bBroken)
            {
                // The types may come in any order and at any time since the start, since
                // listSeenTypes is not cleared between the phases.
                const bool bAll = PumpUntil(run, report, m_options.nExpectTimeoutMs, [&]() {
                    for (const QString& strType : m_options.listExpected)
                    {
                        if (!run.listSeenTypes.contains(strType))
                        {
                            return false;
                        }
                    }
                    return true;
                });
                // Collected after the wait, so the report can name what is absent: with A and B
                // expected and only A seen, it says "missing: B".
                QStringList listMissing;
                for (const QString& strType : m_options.listExpected)
                {
                    if (!run.listSeenTypes.contains(strType))
                    {
                        listMissing << strType;
                    }
                }
                if (bAll)
                {
                    report.Pass(QStringLiteral("request-expected"),
                                m_options.listExpected.join(QLatin1Char(' ')));
                }
                else
                {
                    report.Fail(QStringLiteral("request-expected"),
                                QStringLiteral("missing: ") + listMissing.join(QLatin1Char(' ')));
                }
            }
            // Asked anew before each phase, because the phase before it may have ended the view,
            // met a flood or broken the reply order.
            auto going = [&run]() {
                return run.process.state() == QProcess::Running && !run.bFlooded && !run.bBroken;
            };
            if (going())
            {
                CheckAnswers(run, report);
            }
            if (going())
            {
                CheckBadAnswers(run, report);
            }
            // Takes in what arrived during the last check, so those requests count before the
            // request rules are decided.
            HandleInbound(run, report);
            DecideRequestRules(run, report);
            // Send looks for surplus bytes only before the next message, so the last reply needs a
            // look of its own.
            if (run.sender.HasStrayBytes())
            {
                report.Fail(QStringLiteral("reply-per-frame"), QStringLiteral("bytes after the last reply"));
            }
            if (going())
            {
                QString strWhy;
                QElapsedTimer timer;
                timer.start();
                // The last argument says that the view may leave on this message. A missing reply
                // is then a broken reply even when the process is gone.
                Send(run, report, DialogMessage(QStringLiteral("DeleteWindow")), strWhy, 0, true);
                qint64 nTook = 0;
                // The limit runs from before the message was sent, so the time spent on the reply
                // is taken off: with a limit of 1500 ms and a reply after 200 ms, 1300 ms are
                // left. WaitForExit takes a negative rest as 0.
                if (WaitForExit(run, m_options.nDeleteWaitMs - int(timer.elapsed()), nTook))
                {
                    report.Pass(QStringLiteral("leave-on-delete"),
                                QStringLiteral("left after %1 ms").arg(timer.elapsed()));
                }
                else
                {
                    report.Fail(QStringLiteral("leave-on-delete"),
                                QStringLiteral("still running %1 ms after \"DeleteWindow\"")
                                    .arg(m_options.nDeleteWaitMs));
                }
            }
            report.Pass(QStringLiteral("reply-per-frame"));
            // Only the undecided case is left here. Launch has already filed a block read in time
            // and one that cannot be observed.
            if (run.nAttachedAtId == 0)
            {
                if (run.segment.ReadSinceWrite() == 1)
                {
                    report.Fail(QStringLiteral("launch-block-order"),
                                QStringLiteral("read after the window id, when the block is already wiped"));
                }
                else
                {
                    report.Pass(QStringLiteral("launch-block-order"),
                                QStringLiteral("not read; reading is optional"));
                }
            }
        }
        End(run);
        // Judged after End, when the receiver has stopped and the frame count is final. A view
        // that gave no window id is left out, as its low count would prove nothing.
        if (!report.IsDecided(QStringLiteral("request-rate")) &&
            report.IsDecided(QStringLiteral("launch-id-line")) &&
            !report.HasFailed(QStringLiteral("launch-id-line")))
        {
            report.Pass(QStringLiteral("request-rate"), QStringLiteral("%1 frames").arg(run.nFrames));
        }
    }
    // Set up before the early returns below, so the report is concluded on each way out, whether
    // or not the second start takes place.
    auto conclude = qScopeGuard([&report]() { report.Conclude(); });
    // A view that did not come up the first time is not started again.
    if (report.HasFailed(QStringLiteral("launch-id-line")))
    {
        return;
    }
    CRun run;
    if (!Launch(run, report, false))
    {
        // In this start the missing window id counts against the rule under test, since
        // launch-id-line has its verdict from the first session.
        report.Fail(QStringLiteral("leave-on-eof"), QStringLiteral("the second start gave no window id"));
        End(run);
        return;
    }
    // Lets the view get through its start before its input is closed. If the first session showed
    // that it does not ask, waiting would only use up the whole start timeout.
    if (!report.HasFailed(QStringLiteral("request-config")))
    {
        PumpUntil(run, report, m_options.nStartTimeoutMs, [&run]() {
            return run.listSeenTypes.contains(QStringLiteral("RequestConfigurationInfo"));
        });
    }
    QElapsedTimer timer;
    timer.start();
    // Closing the write channel gives the view end-of-file on its standard input. The timer starts
    // just before, so the reported time covers the whole way out.
    run.process.closeWriteChannel();
    qint64 nTook = 0;
    if (WaitForExit(run, m_options.nEofWaitMs, nTook))
    {
        report.Pass(QStringLiteral("leave-on-eof"), QStringLiteral("left after %1 ms").arg(timer.elapsed()));
    }
    else
    {
        report.Fail(
            QStringLiteral("leave-on-eof"),
            QStringLiteral("still running %1 ms after its standard input ended").arg(m_options.nEofWaitMs));
    }
    End(run);
}

// Brings a view up to the point where messages can be sent to it. The order is fixed: the parent
// window gives the socket its number, the receiver listens before the process can send, and the
// launch block exists before its key goes on the command line. Returns false when any step fails;
// the caller then still calls End. Verdicts on the id line's content and on the block order are
// filed only with bFirst.
bool CDialogSide::Launch(CRun& run, CRuleReport& report, bool bFirst)
{
    const QString strId = QStringLiteral("launch-id-line");
    run.pParent = std::make_unique<QWindow>();
    run.pParent->setTitle(QStringLiteral("materiallib-conformance dialog"));
    run.pParent->resize(900, 600);
    run.pParent->show();
    QElapsedTimer timer;
    timer.start();
    // Gives the window system up to 5 s to show the parent. After that the launch goes on with the
    // window as it is.
    while (!run.pParent->isExposed() && timer.elapsed() < 5000)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const quint64 nParent = run.pParent->winId();

    QString strError;
    QString strSocketDir = m_options.strSocketDir;
    // Three cases: no folder where the wire does not use one, the shared folder when none was
    // given, otherwise the folder from the options.
    QString strFolder = !WireUsesFolders()       ? QString()
                        : strSocketDir.isEmpty() ? SocketFolder(strError)
                                                 : strSocketDir;
    QString strMade;
    const auto removeMade = qScopeGuard([&strMade]() {
        if (!strMade.isEmpty())
        {
            QDir().rmdir(strMade);
        }
    });
    if (WireUsesFolders() && strFolder.isEmpty() && strSocketDir.isEmpty() &&
        qEnvironmentVariable("XDG_RUNTIME_DIR").isEmpty())
    {
        // Someone else holds the shared name: a private folder, handed to the view, as the dialog does.
        const QString strRefused = strError;
        // strError is handed over again here, so the first refusal was copied beforehand for the
        // message below.
        strMade = PrivateSocketFolder(strError);
        strFolder = strMade;
        // Marks the folder as one the view must be told of: a non-empty strSocketDir goes into the
        // launch block and onto the command line.
        strSocketDir = strMade;
        if (!strMade.isEmpty())
        {
            std::fprintf(stderr, "materiallib-conformance: %s; using the private folder %s instead\n",
                         qPrintable(strRefused), qPrintable(strMade));
        }
    }
    if (WireUsesFolders() && strFolder.isEmpty())
    {
        report.Fail(strId, QStringLiteral("kit cannot listen: ") + strError);
        return false;
    }
    // Decides the result value that goes back for a frame and queues it for HandleInbound. It
    // captures the run by reference and works under its mutex, so it should stay short and must
    // not send anything itself.
    auto handler = [&run, this](const CInbound& inbound) -> qint64 {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.nBytes += inbound.baPayload.size();
        // The frame is counted before the comparison, so with a limit of 1000 the 1001st frame
        // sets the flag. That frame and the later ones are not queued, which keeps the queue
        // bounded.
        if (inbound.eKind == CInbound::Frame &&
            (++run.nFrames > m_options.nFloodFrames || run.nBytes > nFloodBytes))
        {
            run.bFlooded = true;
            return 0;
        }
        // Whether the sender belongs to the view is settled on arrival, not when the queue is
        // emptied, because a short-lived helper process may have gone by then.
        run.dequeInbound.push_back(inbound);
        // A sender of no known process (Windows: no sender window in wParam) cannot be judged.
        run.dequeInbound.back().bFromView =
            run.nViewPid == 0 || inbound.nPeerPid == 0 || IsSameOrDescendant(inbound.nPeerPid, run.nViewPid);
        if (inbound.eKind != CInbound::Frame)
        {
            return 0;
        }
        // The dialog's result: 0 for a datum that is no object and for a name check without one.
        const CRequestCheck check = CheckRequest(inbound.baPayload);
        // Depends on the wording of CheckRequest's error texts: those that begin with "the datum"
        // mean there was no JSON object at all. Rewording them changes the result sent back.
        if (check.strEnvelopeError.startsWith(QLatin1String("the datum")))
        {
            return 0;
        }
        bool bObject = false;
        ParseObject(check.strParameter, &bObject);
        // 0 only for a name check whose parameter is not an object. Other requests get 1, even
        // those that HandleInbound will later fail for their envelope or parameter.
        return check.strType == QLatin1String("CheckMaterialName") && !bObject ? 0 : 1;
    };
    if (!run.receiver.Listen(SocketPath(strFolder, nParent), handler, m_options.nStallMs, strError))
    {
        report.Fail(strId, QStringLiteral("kit cannot listen: ") + strError);
        return false;
    }
    // Says much the same as the command line, and adds what does not appear there: the engine
    // type, the user token and the cache folder.
    QJsonObject jsonBlock{{QStringLiteral("ClientId"), QStringLiteral("KVT")},
                          {QStringLiteral("ViewArgument"), QString()},
                          {QStringLiteral("Options"), QStringLiteral("{}")},
                          {QStringLiteral("EngineType"), m_jsonConfig.value(QStringLiteral("EngineType"))},
                          {QStringLiteral("UserToken"), m_jsonConfig.value(QStringLiteral("UserToken"))},
                          {QStringLiteral("CacheDir"), m_jsonConfig.value(QStringLiteral("CacheDir"))},
                          {QStringLiteral("ParentWindow"), QString::number(nParent)}};
    if (!strSocketDir.isEmpty())
    {
        jsonBlock.insert(QStringLiteral("SocketDir"), strSocketDir);
    }
    if (!run.segment.Create(jsonBlock, strError))
    {
        report.Fail(strId, QStringLiteral("kit cannot make the launch block: ") + strError);
        return false;
    }
    QStringList listArgs{QStringLiteral("--client"),     QStringLiteral("KVT"),
                         QStringLiteral("--parent"),     QString::number(nParent),
                         QStringLiteral("--launch-key"), run.segment.Key()};
    if (!strSocketDir.isEmpty())
    {
        listArgs << QStringLiteral("--socket-dir") << strSocketDir;
    }
    // The caller's own arguments come after the fixed ones.
    listArgs += m_options.listArgs;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& strPair : m_options.listViewEnv)
    {
        // Splits at the first equals sign: "A=b=c" sets A to "b=c" and "A=" sets A to an empty
        // value. A pair without the sign, or with nothing before it, is passed over.
        const int nEquals = strPair.indexOf(QLatin1Char('='));
        if (nEquals > 0)
        {
            environment.insert(strPair.left(nEquals), strPair.mid(nEquals + 1));
        }
    }
    run.process.setProcessEnvironment(environment);
    // The view's error output goes straight to this program's own, so standard output carries
    // nothing but what the view prints there, beginning with the id line.
    run.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.process.start(m_options.strProgram, listArgs);
    // Taken before the wait below, so that frames sent during the start can already be compared
    // with the view's process.
    run.nViewPid = run.process.processId();
    if (!run.process.waitForStarted(5000))
    {
        report.Fail(
            strId,
            QStringLiteral("cannot start %1: %2").arg(m_options.strProgram, run.process.errorString()));
        return false;
    }

    timer.restart();
    QString strWhy;
    // Collects output until a line end, more than 64 bytes, an exit or the timeout. Requests that
    // arrive meanwhile are judged but not answered, since the view's window is not known yet.
    while (timer.elapsed() < m_options.nStartTimeoutMs)
    {
        run.process.waitForReadyRead(20);
        run.baStdout += run.process.readAllStandardOutput();
        if (run.baStdout.contains('\n') || run.baStdout.size() > 64)
        {
            break;
        }
        // The view may have printed between the last read and its exit, so the rest is fetched
        // once more. If a line turns up, the next round leaves the loop and the line is judged
        // like any other.
        if (run.process.state() != QProcess::Running)
        {
            run.baStdout += run.process.readAllStandardOutput();
            if (!run.baStdout.contains('\n'))
            {
                strWhy = QStringLiteral("exited with code %1 before printing its window id")
                             .arg(run.process.exitCode());
                break;
            }
        }
        HandleInbound(run, report);
    }
    const qint64 nStartMs = timer.elapsed();
    const int nNewline = run.baStdout.indexOf('\n');
    if (strWhy.isEmpty() && nNewline < 0)
    {
        strWhy = run.baStdout.size() > 64
                     ? QStringLiteral("more than 64 bytes without a line end")
                     : QStringLiteral("no window id line within %1 ms").arg(m_options.nStartTimeoutMs);
    }
    if (strWhy.isEmpty())
    {
        QByteArray baLine = run.baStdout.left(nNewline);
        // Accepts a line ended by carriage return and line feed as well.
        if (baLine.endsWith('\r'))
        {
            baLine.chop(1);
        }
        // Checked by hand because the conversion below is more lenient, for instance about blanks
        // around the number. An empty line counts as no number.
        bool bDigits = !baLine.isEmpty();
        for (char c : baLine)
        {
            bDigits = bDigits && c >= '0' && c <= '9';
        }
        bool bOk = false;
        // A row of digits too long for 64 bits leaves bOk false and is reported as no decimal
        // number.
        const quint64 nView = bDigits ? baLine.toULongLong(&bOk) : 0;
        // The line end can arrive in the same read as an overlong line, so the length is tested
        // again here: 64 bytes before the line end pass, 65 do not.
        if (nNewline > 64)
        {
            strWhy = QStringLiteral("more than 64 bytes without a line end");
        }
        else if (!bDigits || !bOk)
        {
            // Quotes at most 40 bytes, with control characters and non-ASCII bytes percent-encoded
            // and blanks kept, so that odd output cannot upset the report.
            strWhy = QStringLiteral("first line is not a decimal number: \"%1\"")
                         .arg(QString::fromLatin1(baLine.left(40).toPercentEncoding(" ")));
        }
        else if (nView == 0 || nView > 0xffffffffu)
        {
            strWhy = QStringLiteral("%1 is no X11 window id (0 or above 32 bits)").arg(nView);
        }
        else
        {
            run.nView = nView;
        }
    }
    // Later lines are read and dropped, as the handler does.
    QObject::connect(&run.process, &QProcess::readyReadStandardOutput, &run.process,
                     [&run]() { run.process.readAllStandardOutput(); });
    // Still 0 after each of the failures above, so this one test covers them all.
    if (run.nView == 0)
    {
        if (bFirst)
        {
            report.Fail(strId, strWhy);
        }
        return false;
    }
    if (bFirst)
    {
        report.Pass(strId, QStringLiteral("window %1 after %2 ms").arg(run.nView).arg(nStartMs));
        // Has to be read before Wipe below, as the question is whether the view read the block
        // while it still had its content.
        const int nAttached = run.segment.ReadSinceWrite();
        run.nAttachedAtId = nAttached;
        if (nAttached == 1)
        {
            report.Pass(QStringLiteral("launch-block-order"), QStringLiteral("read before the id"));
        }
        else if (nAttached < 0)
        {
            report.Skip(QStringLiteral("launch-block-order"),
                        QStringLiteral("the segment cannot be observed here"));
        }
    }
    // From here on the block's content is gone, the user token with it. A view that reads it only
    // after printing its id comes too late.
    run.segment.Wipe();
    // The view listens under its own window id in the same folder, so nothing could be addressed
    // to it before the id was known.
    run.sender.SetTarget(SocketPath(strFolder, run.nView));
    return true;
}

// Compares the view's parent, as the window system reports it, with the dialog window. Where
// parents cannot be asked for, the rule is skipped with the reason and not failed.
void CDialogSide::CheckParent(CRun& run, CRuleReport& report)
{
    const QString strId = QStringLiteral("launch-parent");
    QString strWhy;
    if (!CanAskParents(strWhy))
    {
        report.Skip(strId, strWhy);
        return;
    }
    const quint64 nWanted = run.pParent->winId();
    quint64 nParent = 0;
    // The view's reparenting may still sit in its connection's buffer when the id arrives.
    PumpUntil(run, report, 2000, [&]() {
        nParent = ParentOfWindow(run.nView);
        return nParent == nWanted;
    });
    if (nParent == nWanted)
    {
        report.Pass(strId);
    }
    else
    {
        // 0 is reported as an unknown window, which also covers a printed number that does not
        // belong to a window.
        report.Fail(strId, nParent == 0
                               ? QStringLiteral("the window system knows no window %1").arg(run.nView)
                               : QStringLiteral("its parent is %1, not %2").arg(nParent).arg(nWanted));
    }
}

// Waits for a condition while requests go on being judged and answered. The predicate is tested
// after the queue is emptied and before the reasons to give up, so a request that came just before
// the view's exit still counts, and even a timeout of 0 gives one test.
bool CDialogSide::PumpUntil(CRun& run, CRuleReport& report, int nTimeoutMs,
                            const std::function<bool()>& predicate)
{
    QElapsedTimer timer;
    timer.start();
    while (true)
    {
        HandleInbound(run, report);
        if (predicate())
        {
            return true;
        }
        if (timer.elapsed() >= nTimeoutMs || run.process.state() != QProcess::Running || run.bFlooded ||
            run.bBroken)
        {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Besides pausing, this lets QProcess notice an exit, on which the state test above
        // depends.
        run.process.waitForFinished(10);
    }
}

// Judges and answers the queued frames in order of arrival. Failures are filed at once;
// DecideRequestRules files the passes at the end of the session.
void CDialogSide::HandleInbound(CRun& run, CRuleReport& report)
{
    std::deque<CInbound> dequeTaken;
    bool bFlooded = false;
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        // The queue is swapped out so that the lock is not held while answers are sent. Send waits
        // for the view's reply, and the view may at that moment be waiting for a result from the
        // handler, which needs the same lock.
        dequeTaken.swap(run.dequeInbound);
        bFlooded = run.bFlooded;
    }
    for (const CInbound& inbound : dequeTaken)
    {
        switch (inbound.eKind)
        {
        case CInbound::BadMagic:
            report.Fail(QStringLiteral("request-frames"), QStringLiteral("bad magic: ") + inbound.strDetail);
            continue;
        case CInbound::TooLarge:
        case CInbound::Stalled:
            report.Fail(QStringLiteral("request-frames"), inbound.strDetail);
            continue;
        // Dropped without a verdict, and not counted as a request.
        case CInbound::WrongUser:
            continue;
        case CInbound::Frame:
            break;
        }
        ++run.nRequests;
        if (!inbound.bFromView)
        {
            report.Fail(QStringLiteral("request-peer"),
                        QStringLiteral("a frame from process %1, which the view (%2) did not start")
                            .arg(inbound.nPeerPid)
                            .arg(run.nViewPid.load()));
        }
        const CRequestCheck check = CheckRequest(inbound.baPayload);
        // Without a sound envelope the request is neither listed as seen nor answered.
        if (!check.strEnvelopeError.isEmpty())
        {
            report.Fail(QStringLiteral("request-envelope"), check.strEnvelopeError);
            continue;
        }
        run.listSeenTypes << check.strType;
        // A bad parameter fails the rule, but the request still counts as seen and goes on to
        // Answer, which tests what it needs for itself.
        if (!check.strParameterError.isEmpty())
        {
            report.Fail(QStringLiteral("request-parameters"),
                        QStringLiteral("%1: %2").arg(check.strType, check.strParameterError));
        }
        if (run.nView != 0)
        {
            Answer(run, report, check.strType, check.strParameter);
        }
    }
    // The flag stays set for the rest of the session, so the second condition keeps later calls
    // from filing the failure and ending the view again.
    if (bFlooded && !report.HasFailed(QStringLiteral("request-rate")))
    {
        report.Fail(QStringLiteral("request-rate"),
                    QStringLiteral("more than %1 frames or 512 MiB in one session; the view is ended")
                        .arg(m_options.nFloodFrames));
        End(run);
    }
}

// Sends the event the dialog would send for a request, if there is one; other types get none. The
// reasons in strWhy are not used here, because Send files a broken reply itself.
void CDialogSide::Answer(CRun& run, CRuleReport& report, const QString& strType, const QString& strParameter)
{
    QString strWhy;
    const QJsonObject json = ParseObject(strParameter);
    // Makes the dialog's copy of a material: the content stays, while the id is new and the name
    // one that is still free. The counter belongs to the object and not to the run, so ids do not
    // repeat across the two starts.
    auto copyOf = [this, &run](const QString& strMaterial) {
        QJsonObject material = ParseObject(strMaterial);
        const QString strCopy = QStringLiteral("kit-copy-%1").arg(m_nNextId++);
        const QString strName = ml::GenerateNoRepeatName(material.value(QStringLiteral("name")).toString(),
                                                         run.mapProjectNames, run.projectNameIndex);
        // Files the granted name at once, so that the next copy of the same material gets a
        // different one.
        ml::AddName(strCopy, strName, run.mapProjectNames, run.projectNameIndex);
        material.insert(QStringLiteral("id"), strCopy);
        material.insert(QStringLiteral("name"), strName);
        return Compact(material);
    };
    if (strType == QLatin1String("RequestConfigurationInfo"))
    {
        SendConfiguration(run, report);
    }
    else if (strType == QLatin1String("AddMaterialToProject") ||
             strType == QLatin1String("CopyProjectMaterial"))
    {
        // The two requests carry the material differently: a copy has it as the parameter itself,
        // an addition has it as text in a member of the parameter.
        const QString strSource = strType == QLatin1String("CopyProjectMaterial")
                                      ? strParameter
                                      : json.value(QStringLiteral("MaterialJson")).toString();
        // A source that is not a sound material gets no event, since the copy would be unsound
        // too.
        if (MaterialError(strSource).isEmpty())
        {
            SendEvent(run, report, QStringLiteral("AddMaterialToProjectEvent"),
                      {{QStringLiteral("MaterialJson"), copyOf(strSource)}}, strWhy);
        }
    }
    else if (strType == QLatin1String("AddMaterialToFavorite"))
    {
        const QString strSource = json.value(QStringLiteral("MaterialJson")).toString();
        if (MaterialError(strSource).isEmpty())
        {
            SendEvent(run, report, QStringLiteral("AddMaterialToFavoriteEvent"),
                      {{QStringLiteral("MaterialJson"), copyOf(strSource)}}, strWhy);
        }
    }
    else if (strType == QLatin1String("DeleteProjectMaterial"))
    {
        // The name is freed before the confirmation goes out, so a check that the view sends in
        // response can already be granted it.
        ml::DeleteName(strParameter, run.mapProjectNames, run.projectNameIndex);
        SendEvent(run, report, QStringLiteral("DeleteConfirmEvent"),
                  {{QStringLiteral("MaterialId"), strParameter},
                   {QStringLiteral("DeleteFlag"), QStringLiteral("true")}},
                  strWhy);
    }
    else if (strType == QLatin1String("CheckMaterialName") && !json.isEmpty())
    {
        // Starts from the request, so members other than the name go back to the view as they
        // came.
        QJsonObject answer = json;
        const QString strGranted =
            ml::GenerateNoRepeatName(answer.value(QStringLiteral("MaterialName")).toString(),
                                     run.mapProjectNames, run.projectNameIndex);
        // Reading a missing member adds it as null, so the answer always carries "MaterialId".
        ml::AddName(answer[QStringLiteral("MaterialId")].toString(), strGranted, run.mapProjectNames,
                    run.projectNameIndex);
        answer.insert(QStringLiteral("MaterialName"), strGranted);
        SendEvent(run, report, QStringLiteral("ModifyMaterialNameEvent"), answer, strWhy);
    }
}

// Sends one datum and waits for its one reply. False means that the view did not take it, with the
// reason in strWhy for the caller's own rule. An nTimeoutMs of 0 stands for the reply timeout of
// the options.
bool CDialogSide::Send(CRun& run, CRuleReport& report, const QByteArray& baDatum, QString& strWhy,
                       int nTimeoutMs, bool bEndsView)
{
    // The report outlives a run, so a reply broken in the first session also stops sending in the
    // second.
    if (run.bBroken || report.HasFailed(QStringLiteral("reply-per-frame")))
    {
        // One broken reply is one fault: the rest is not waited for.
        strWhy = QStringLiteral("nothing is sent after a broken reply");
        return false;
    }
    // Surplus bytes left in the connection could be read as the reply to the next message, so they
    // are looked for before sending.
    if (run.sender.HasStrayBytes())
    {
        report.Fail(QStringLiteral("reply-per-frame"), QStringLiteral("bytes beyond one reply arrived"));
        run.sender.Close();
        run.bBroken = true;
        strWhy = QStringLiteral("bytes beyond one reply arrived");
        return false;
    }
    qint64 nResult = 0;
    const CSender::EResult eResult =
        run.sender.Send(0, baDatum, nResult, nTimeoutMs > 0 ? nTimeoutMs : m_options.nReplyTimeoutMs);
    if (eResult == CSender::Ok)
    {
        return true;
    }
    strWhy = run.sender.ResultText(eResult);
    // A view that died on the message fails the rule that sent it, not the reply rule.
    if (bEndsView || (run.process.state() != QProcess::NotRunning && !run.process.waitForFinished(500)))
    {
        // Reached when the view still runs 500 ms after the failure, or when it was allowed to
        // leave but did not reply first. Only the first 60 bytes are quoted, as a datum can be
        // many megabytes long.
        report.Fail(QStringLiteral("reply-per-frame"),
                    QStringLiteral("%1 for \"%2\"").arg(strWhy, QString::fromUtf8(baDatum.left(60))));
        run.bBroken = true;
    }
    // Closed after any failure, so that a late reply cannot be taken for the answer to another
    // message.
    run.sender.Close();
    return false;
}

// The payload travels as JSON text inside the message and not as a nested object, so the view
// parses twice.
bool CDialogSide::SendEvent(CRun& run, CRuleReport& report, const QString& strEvent, const QJsonObject& json,
                            QString& strWhy)
{
    return Send(run, report, DialogMessage(QStringLiteral("SendCustomizedEvent"), strEvent, Compact(json)),
                strWhy);
}

// Sends both libraries, the main configuration first. It can run more than once in a session, on
// request or unasked.
void CDialogSide::SendConfiguration(CRun& run, CRuleReport& report)
{
    // Filed only once per run: a second request for the configuration must not bring back names
    // that were deleted or changed since.
    if (!run.bProjectNamesFiled)
    {
        // As the dialog files the project's names from the handshake.
        run.bProjectNamesFiled = true;
        const QJsonObject project =
            ParseObject(m_jsonConfig.value(QStringLiteral("ProJsonString")).toString());
        for (const QJsonValue& value : project.value(QStringLiteral("instances")).toArray())
        {
            const QJsonObject material = value.toObject();
            ml::AddName(material.value(QStringLiteral("id")).toString(),
                        material.value(QStringLiteral("name")).toString(), run.mapProjectNames,
                        run.projectNameIndex);
        }
    }
    QString strWhy;
    SendEvent(run, report, QStringLiteral("ConfigMaterialLibViewEvent"), m_jsonConfig, strWhy);
    SendEvent(run, report, QStringLiteral("ConfigFavoriteLibraryEvent"), m_jsonFavorites, strWhy);
}

// Tells whether the view outlived the last message, and if not, replaces strWhy with how it ended.
bool CDialogSide::Alive(CRun& run, QString& strWhy)
{
    // A wait of 0 ms does not pause but lets QProcess take note of an exit; the state alone could
    // still say running.
    run.process.waitForFinished(0);
    if (run.process.state() != QProcess::Running)
    {
        strWhy = run.process.exitStatus() == QProcess::CrashExit
                     ? QStringLiteral("the view crashed")
                     : QStringLiteral("the view exited with code %1").arg(run.process.exitCode());
        return false;
    }
    return true;
}

// Sends sound events in an order in which they build on one another: the libraries first, then a
// new name for a material of the project, then an added material whose deletion is first refused
// and then confirmed. The first event that is not taken ends the check.
void CDialogSide::CheckAnswers(CRun& run, CRuleReport& report)
{
    const QString strId = QStringLiteral("answers-accepted");
    const QVector<QPair<QString, QJsonObject>> vecEvents{
        {QStringLiteral("ConfigMaterialLibViewEvent"), m_jsonConfig},
        {QStringLiteral("ConfigFavoriteLibraryEvent"), m_jsonFavorites},
        {QStringLiteral("ModifyMaterialNameEvent"),
         {{QStringLiteral("MaterialName"), QStringLiteral("Painted Wall_1")},
          {QStringLiteral("MaterialId"), QStringLiteral("kit-wall")}}},
        {QStringLiteral("AddMaterialToProjectEvent"),
         {{QStringLiteral("MaterialJson"),
           Compact(Material(QStringLiteral("kit-added"), QStringLiteral("Oak_1")))}}},
        {QStringLiteral("AddMaterialToFavoriteEvent"),
         {{QStringLiteral("MaterialJson"),
           Compact(Material(QStringLiteral("kit-fav-2"), QStringLiteral("Oak")))}}},
        {QStringLiteral("DeleteConfirmEvent"),
         {{QStringLiteral("MaterialId"), QStringLiteral("kit-added")},
          {QStringLiteral("DeleteFlag"), QStringLiteral("false")}}},
        {QStringLiteral("DeleteConfirmEvent"),
         {{QStringLiteral("MaterialId"), QStringLiteral("kit-added")},
          {QStringLiteral("DeleteFlag"), QStringLiteral("true")}}},
    };
    for (const auto& event : vecEvents)
    {
        QString strWhy;
        // The view may react to an event with requests of its own; they are answered before the
        // next event goes out.
        HandleInbound(run, report);
        // Alive is asked only after a successful send, so the reason given by Send is not
        // overwritten.
        if (!SendEvent(run, report, event.first, event.second, strWhy) || !Alive(run, strWhy))
        {
            report.Fail(strId, QStringLiteral("%1: %2").arg(event.first, strWhy));
            return;
        }
    }
    report.Pass(strId, QStringLiteral("%1 events").arg(vecEvents.size()));
}

// Sends five groups of bad or oversized input, one per rule, and follows each with a sound event
// to see that the view still works. The first group that fails ends the check, and the rules after
// it get no verdict here.
void CDialogSide::CheckBadAnswers(CRun& run, CRuleReport& report)
{
    // Takes the payload as raw text, which SendEvent cannot do, since it only writes valid
    // objects.
    auto custom = [](const QString& strEvent, const QString& strPayload) {
        return DialogMessage(QStringLiteral("SendCustomizedEvent"), strEvent, strPayload);
    };
    QVector<QByteArray> vecMalformed;
    const QStringList listEvents{
        QStringLiteral("ConfigMaterialLibViewEvent"), QStringLiteral("ConfigFavoriteLibraryEvent"),
        QStringLiteral("ModifyMaterialNameEvent"),    QStringLiteral("AddMaterialToProjectEvent"),
        QStringLiteral("AddMaterialToFavoriteEvent"), QStringLiteral("DeleteConfirmEvent")};
    // Six inputs per event: no payload, broken text, an array, an empty object, members of wrong
    // types, and members of the right type whose own text is malformed. Six events make 36 inputs.
    for (const QString& strEvent : listEvents)
    {
        vecMalformed << DialogMessage(QStringLiteral("SendCustomizedEvent"), strEvent) // no payload
                     << custom(strEvent, QStringLiteral("{not json"))
                     << custom(strEvent, QStringLiteral("[1,2,3]")) << custom(strEvent, QStringLiteral("{}"))
                     << custom(strEvent, QStringLiteral(
                                             R"({"SysJsonString":7,"ProJsonString":[],"FavJsonString":{},)"
                                             R"("MaterialJson":{"id":1},"MaterialName":null,"MaterialId":[],)"
                                             R"("DeleteFlag":true,"ApplyBtnStatus":"yes","CacheDir":1})"))
                     << custom(strEvent,
                               QStringLiteral(R"({"SysJsonString":"{\"instances\":[1,null,{\"id\":\"\"}]}",)"
                                              R"("ProJsonString":"{\"instances\":{}}","FavJsonString":"[]",)"
                                              R"("MaterialJson":"{\"name\":5}","MaterialName":"",)"
                                              R"("MaterialId":"no-such-id","DeleteFlag":"maybe"})"));
    }
    // The 37th input is wrong one level further out: the message's own parameters are not strings.
    vecMalformed << QByteArray(
        R"({"MessageType":"SendCustomizedEvent","Parameter1":5,"Parameter2":{"a":1}})");

    // About that many megabytes of system library, at some 200 bytes a material.
    QJsonArray instances;
    const QString strPadding(180, QLatin1Char('x'));
    // A setting of 20 gives 100000 materials. The library is then nested as text in the
    // configuration and again in the message, so escaped quotes make the datum larger than the
    // library itself.
    for (int n = 0; n < m_options.nLargeConfigMb * 5000; ++n)
    {
        QJsonObject material = Material(QStringLiteral("kit-big-%1").arg(n), QStringLiteral("Big %1").arg(n));
        material.insert(QStringLiteral("note"), strPadding);
        instances.append(material);
    }
    // Only the system library is replaced in this copy; the other members stay as in the sample
    // configuration.
    QJsonObject large = m_jsonConfig;
    large.insert(QStringLiteral("SysJsonString"), LibraryText(QStringLiteral("Large Library"), instances));

    // A group of inputs that share one rule. A timeout of 0 leaves the choice to Send.
    struct CCase
    {
        QString strRule;
        QVector<QByteArray> vecData;
        int nTimeoutMs;
    };
    // The last not-JSON input has its length given because it holds a zero byte, at which the text
    // would otherwise end. The large configuration gets at least 60 s: a reply timeout of 5000 ms
    // becomes 60000, one of 90000 stays.
    const QVector<CCase> vecCases{
        {QStringLiteral("survive-unknown-event"),
         {custom(QStringLiteral("NoSuchKitEvent"), QStringLiteral("{\"a\":1}"))},
         0},
        {QStringLiteral("survive-unknown-message"),
         {DialogMessage(QStringLiteral("NoSuchKitMessage"), QStringLiteral("x"), QStringLiteral("{}")),
          QByteArray(R"({"MessageType":7})"), QByteArray(R"({"Parameter1":"ConfigMaterialLibViewEvent"})")},
         0},
        {QStringLiteral("survive-not-json"),
         {QByteArray(), QByteArray("[1,2]"), QByteArray("{\"MessageType\":"),
          QByteArray("\xff\xfe\x00garbage", 10)},
         0},
        {QStringLiteral("survive-malformed-payloads"), vecMalformed, 0},
        {QStringLiteral("survive-large-configuration"),
         {custom(QStringLiteral("ConfigMaterialLibViewEvent"), Compact(large))},
         qMax(m_options.nReplyTimeoutMs, 60000)},
    };
    for (const CCase& testCase : vecCases)
    {
        QString strWhy;
        bool bOk = true;
        int nIndex = 0;
        for (const QByteArray& baDatum : testCase.vecData)
        {
            HandleInbound(run, report);
            if (!Send(run, report, baDatum, strWhy, testCase.nTimeoutMs) || !Alive(run, strWhy))
            {
                // The index counts from 0 within the group. For the malformed payloads, input 7 is
                // the second event with the second variant, since 7 is 6 + 1.
                report.Fail(
                    testCase.strRule,
                    QStringLiteral("input %1 (%2 bytes): %3").arg(nIndex).arg(baDatum.size()).arg(strWhy));
                bOk = false;
                break;
            }
            ++nIndex;
        }
        // The next sound message must still be taken.
        if (bOk &&
            (!SendEvent(run, report, QStringLiteral("ConfigFavoriteLibraryEvent"), m_jsonFavorites, strWhy) ||
             !Alive(run, strWhy)))
        {
            // Charged to the same rule: the view replied to the bad input but was no longer fit
            // for work afterwards.
            report.Fail(testCase.strRule, QStringLiteral("the next sound message: ") + strWhy);
            bOk = false;
        }
        if (bOk)
        {
            report.Pass(testCase.strRule, QStringLiteral("%1 inputs").arg(testCase.vecData.size()));
        }
        else
        {
            return;
        }
    }
    // Back to the sample library for whatever follows.
    QString strWhy;
    // The result is not looked at, because no rule hangs on this message and Send files a broken
    // reply itself.
    SendEvent(run, report, QStringLiteral("ConfigMaterialLibViewEvent"), m_jsonConfig, strWhy);
}

// Closes the four request rules at the end of the session. HandleInbound has filed the failures by
// then; what is left passes, or is skipped when no request came, since nothing was judged.
void CDialogSide::DecideRequestRules(CRun& run, CRuleReport& report)
{
    for (const char* pId : {"request-frames", "request-peer", "request-envelope", "request-parameters"})
    {
        if (run.nRequests == 0)
        {
            report.Skip(QLatin1String(pId), QStringLiteral("no requests came"));
        }
        else
        {
            report.Pass(QLatin1String(pId), QStringLiteral("%1 requests").arg(run.nRequests));
        }
    }
}

// Waits for the view to exit while the dialog window's events go on being handled. With a timeout
// of 0 or less the loop is not entered and the process state as last known decides.
bool CDialogSide::WaitForExit(CRun& run, int nTimeoutMs, qint64& nTookMs)
{
    QElapsedTimer timer;
    timer.start();
    while (run.process.state() != QProcess::NotRunning && timer.elapsed() < qMax(nTimeoutMs, 0))
    {
        run.process.waitForFinished(10);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    nTookMs = timer.elapsed();
    return run.process.state() == QProcess::NotRunning;
}

// Winds a run down whatever state it is in, also after a Launch that failed half way. It can be
// called twice for one run, by HandleInbound on a flood and later by Run; the process part is then
// passed over.
void CDialogSide::End(CRun& run)
{
    if (run.process.state() != QProcess::NotRunning)
    {
        // As the handler ends a view: standard input closed, a short wait, then killed.
        run.process.closeWriteChannel();
        // An exit within 500 ms spares the kill; after a kill, up to 2 s are allowed for the
        // process to be gone.
        if (!run.process.waitForFinished(500))
        {
            run.process.kill();
            run.process.waitForFinished(2000);
        }
    }
    // The receiver stops after the process has ended, so a view that sends something while leaving
    // can still get its result.
    run.sender.Close();
    run.receiver.Stop();
    run.segment.Release();
}
} // namespace ml::kit
