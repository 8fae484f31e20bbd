/*
 * Runs the view's executable as a child process, embeds its window and plays the other side of the
 * message exchange for the tests. Start launches the process, reads the window id from its first
 * output line and then answers what came in before that id was known. Requests arrive as copy data
 * and end in Receive, which records them and passes them to Answer; replies leave through
 * SendEvent and SendMessage. The hashes of names by id are shared state: the configuration request
 * fills them from the configured libraries, and later answers use them to grant free names. The
 * waiting methods poll with QTest::qWait, so messages and process output keep flowing meanwhile.
 */
#include "CFakeDialog.h"

#include "platform/CopyData.h"
#include "platform/ViewLink.h"
#include "quillon/LaunchBlock.h"

#include <cstring>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>
#include <QWindow>

namespace
{
QString Compact(const QJsonObject& json)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// Malformed text and a top-level array both give an empty object, so callers need only test
// isEmpty().
QJsonObject ParseObject(const QString& strText)
{
    const QJsonDocument document = QJsonDocument::fromJson(strText.toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

// Windows programs end their lines with CR LF.
QStringList LinesOf(const QByteArray& baText)
{
    // For example "a\r\n\r\nb\n" gives "a" and "b". Text after the last line end counts as a line
    // too, even while the process is still writing it.
    return QString::fromUtf8(baText).remove(QLatin1Char('\r')).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

CFakeDialog::CFakeDialog()
{
    setWindowTitle(QStringLiteral("fake dialog"));
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    resize(1000, 680);
    // Asking for the id makes Qt create the native window now, before the link is built on this
    // widget.
    winId();
    m_pLink = new ml::platform::CViewLink(
        this, [this](ml::platform::CCopyDataMessage& message) { return Receive(message); });
    // Collects the error output as it arrives. IsScriptDone is const and looks only at this
    // buffer, so it depends on this slot having run.
    connect(&m_process, &QProcess::readyReadStandardError, this,
            [this]() { m_baStderr += m_process.readAllStandardError(); });
}

CFakeDialog::~CFakeDialog()
{
    // Closing its standard input is how the view is told to leave. It gets five seconds for that
    // before it is killed, so a hung view cannot outlive its test.
    if (m_process.state() != QProcess::NotRunning)
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
        {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    // The path is set only when Start wrote a script; that file does not remove itself.
    if (!m_strScriptPath.isEmpty())
    {
        QFile::remove(m_strScriptPath);
    }
}

// Gives up with false at the first step that fails. The public configuration members must be set
// before the call: the launch block takes its cache folder from m_jsonConfig, and the first
// requests may be answered before this returns.
bool CFakeDialog::Start(const QString& strOptions, const QString& strScript, bool bLaunchBlock)
{
    show();
    if (!QTest::qWaitForWindowExposed(this))
    {
        return false;
    }
    QStringList listArgs{QStringLiteral("--client"), QStringLiteral("KVT"), QStringLiteral("--parent"),
                         QString::number(winId())};
    if (bLaunchBlock)
    {
        CLaunchBlock block;
        block.strClientId = QStringLiteral("KVT");
        block.strOptions = strOptions;
        block.strCacheDir = m_jsonConfig.value(QStringLiteral("CacheDir")).toString();
        block.nParentWindow = winId();
        const QByteArray bytes = block.Encode();
        // The segment is a member and not a local, so it still exists when the child looks it up
        // by its key after this block has ended.
        if (!m_segment.Create(bytes.size()) || !m_segment.Write(bytes))
        {
            return false;
        }
        listArgs << QStringLiteral("--launch-key") << m_segment.Key();
    }
    // A copy of this process's environment: what a test set with qputenv reaches the child, while
    // the script variables added below stay out of the test process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!strScript.isEmpty())
    {
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/mlview-script-XXXXXX.txt"));
        // The file object goes out of scope before the child starts. That flushes and closes the
        // text, but with automatic removal it would also delete the script before the child could
        // read it.
        file.setAutoRemove(false);
        if (!file.open())
        {
            return false;
        }
        file.write(strScript.toUtf8());
        m_strScriptPath = file.fileName();
        environment.insert(QStringLiteral("MATERIALLIB_VIEW_SCRIPT"), m_strScriptPath);
        environment.insert(QStringLiteral("MATERIALLIB_VIEW_SCRIPT_TIMEOUT_MS"), QStringLiteral("8000"));
    }
    m_process.setProcessEnvironment(environment);
    m_process.start(qEnvironmentVariable("MATERIALLIB_TEST_BIN") + QStringLiteral("/materiallib-view"),
                    listArgs);
    if (!m_process.waitForStarted(5000))
    {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Waits for a whole line, so a half-written id is never parsed. A process that ends early
    // stops the wait at once. Requests that arrive during these waits are queued, as m_hView is
    // still 0.
    while (!m_process.canReadLine() && timer.elapsed() < 10000 && m_process.state() == QProcess::Running)
    {
        QTest::qWait(20);
    }
    bool bOk = false;
    // With no output the text is empty, the conversion fails and m_hView is 0. A valid id makes
    // Receive answer directly from here on.
    m_hView = QString::fromLatin1(m_process.readLine()).trimmed().toULongLong(&bOk);
    m_pLink->SetTarget(bOk ? m_hView : 0);
    if (!bOk || m_hView == 0)
    {
        return false;
    }
    QWindow* pForeign = QWindow::fromWinId(WId(m_hView));
    if (!pForeign)
    {
        return false;
    }
    // The container is put in the layout, which has no margins, so the view's window takes the
    // dialog's full size and follows its resizes.
    m_pContainer = QWidget::createWindowContainer(pForeign, this);
    layout()->addWidget(m_pContainer);
    // The queue is emptied before the first answer goes out, so the loop walks a list that nothing
    // can add to. It runs last because the answers need the view's window id.
    for (const CRequest& request : std::exchange(m_vecUnanswered, {}))
    {
        Answer(request);
    }
    return true;
}

// Takes what the process has written since the last signal as well, then splits the whole output
// again; the lines therefore start from the beginning of the run on each call.
QStringList CFakeDialog::ErrorLines()
{
    m_baStderr += m_process.readAllStandardError();
    return LinesOf(m_baStderr);
}

// True for either ending, so a caller learns that the script is over but not how. Only whole lines
// count.
bool CFakeDialog::IsScriptDone() const
{
    const QStringList listLines = LinesOf(m_baStderr);
    return listLines.contains(QStringLiteral("script: done")) ||
           listLines.contains(QStringLiteral("script: FAIL"));
}

// False stands for a failed script and for a timeout alike; ErrorLines() tells them apart.
bool CFakeDialog::WaitForScript(int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nTimeoutMs)
    {
        const QStringList listLines = ErrorLines();
        if (listLines.contains(QStringLiteral("script: done")))
        {
            return true;
        }
        if (listLines.contains(QStringLiteral("script: FAIL")))
        {
            return false;
        }
        QTest::qWait(20);
    }
    return false;
}

// Searches from the first line on every round, so a line printed before the call is found and the
// earliest match wins. With the prefix "script: at ", the line "script: at 120 80" gives "120 80".
// On a timeout strRest is left as it was.
bool CFakeDialog::WaitForErrorLine(const QString& strPrefix, QString& strRest, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nTimeoutMs)
    {
        for (const QString& strLine : ErrorLines())
        {
            if (strLine.startsWith(strPrefix))
            {
                strRest = strLine.mid(strPrefix.size());
                return true;
            }
        }
        QTest::qWait(20);
    }
    return false;
}

QStringList CFakeDialog::RequestTypes() const
{
    QStringList listTypes;
    for (const CRequest& request : m_vecRequests)
    {
        listTypes << request.strType;
    }
    return listTypes;
}

// Looks at least once, even with a timeout of 0, and returns the earliest recorded request of the
// type. A second call for the same type finds that same request again, so tests count
// RequestTypes() to see a repeat.
bool CFakeDialog::WaitForRequest(const QString& strType, CRequest* pFound, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    do
    {
        for (const CRequest& request : m_vecRequests)
        {
            if (request.strType == strType)
            {
                if (pFound)
                {
                    *pFound = request;
                }
                return true;
            }
        }
        QTest::qWait(20);
    } while (timer.elapsed() < nTimeoutMs);
    return false;
}

// Empty parameters are left out of the message altogether instead of being sent as empty texts.
void CFakeDialog::SendMessage(const QString& strType, const QString& strEvent, const QString& strPayload)
{
    QJsonObject jsonMessage{{QStringLiteral("MessageType"), strType}};
    if (!strEvent.isEmpty())
    {
        jsonMessage.insert(QStringLiteral("Parameter1"), strEvent);
    }
    if (!strPayload.isEmpty())
    {
        jsonMessage.insert(QStringLiteral("Parameter2"), strPayload);
    }
    const QByteArray bytes = QJsonDocument(jsonMessage).toJson(QJsonDocument::Compact);
    ml::platform::QueueCopyDataBytes(m_hView, std::vector<char>(bytes.begin(), bytes.end()), strType);
}

// The payload travels as JSON text inside a JSON string, so the receiver has to parse twice.
void CFakeDialog::SendEvent(const QString& strEvent, const QJsonObject& jsonPayload)
{
    SendMessage(QStringLiteral("SendCustomizedEvent"), strEvent, Compact(jsonPayload));
}

bool CFakeDialog::nativeEvent(const QByteArray& eventType, void* pMessage, ml::NativeEventResult* pResult)
{
    ml::platform::CCopyDataMessage message;
    if (!ml::platform::ReadCopyDataEvent(eventType, pMessage, message))
    {
        return QWidget::nativeEvent(eventType, pMessage, pResult);
    }
    return Receive(message);
}

// Bytes that are no JSON object still leave a record, with an empty type and parameter. Recording
// comes before answering, so a test that sees the effect of an answer also finds its request.
bool CFakeDialog::Receive(const ml::platform::CCopyDataMessage& message)
{
    const QJsonObject jsonRequest =
        QJsonDocument::fromJson(QByteArray(message.vecBytes.data(), int(message.vecBytes.size()))).object();
    CRequest request{jsonRequest.value(QStringLiteral("MessageType")).toString(),
                     jsonRequest.value(QStringLiteral("ParameterStr")).toString()};
    m_vecRequests.push_back(request);
    // The handler reads the window id before the dialog handles any request; so does this one.
    if (m_hView == 0)
    {
        m_vecUnanswered.push_back(request);
    }
    else
    {
        Answer(request);
    }
    return true;
}

// Numbers are added to the wanted name and not to the last attempt: with "Oak" and "Oak_1" taken,
// the result is "Oak_2". Storing the name under strId replaces that material's earlier name, which
// becomes free for others.
QString CFakeDialog::GrantName(const QString& strWanted, const QString& strId)
{
    const QList<QString> listTaken = m_hashProjectNames.values();
    QString strName = strWanted;
    for (int n = 1; listTaken.contains(strName); ++n)
    {
        strName = QStringLiteral("%1_%2").arg(strWanted).arg(n);
    }
    m_hashProjectNames.insert(strId, strName);
    return strName;
}

// Gives the material a new id and a name not yet in hashNames, which decides whether it joins the
// project or the favourites. Text that is no JSON object gives an empty result, and the caller
// then sends no reply.
QString CFakeDialog::CopyMaterial(const QString& strMaterialJson, QHash<QString, QString>& hashNames)
{
    QJsonObject jsonMaterial = ParseObject(strMaterialJson);
    if (jsonMaterial.isEmpty())
    {
        return {};
    }
    // One counter serves both libraries, so a project copy and a favourite never share an id.
    const QString strId = QStringLiteral("copy-%1").arg(m_nNextId++);
    const QString strWanted = jsonMaterial.value(QStringLiteral("name")).toString();
    const QList<QString> listTaken = hashNames.values();
    QString strName = strWanted;
    for (int n = 1; listTaken.contains(strName); ++n)
    {
        strName = QStringLiteral("%1_%2").arg(strWanted).arg(n);
    }
    hashNames.insert(strId, strName);
    jsonMaterial.insert(QStringLiteral("id"), strId);
    jsonMaterial.insert(QStringLiteral("name"), strName);
    return Compact(jsonMaterial);
}

// Types without a branch here, such as "ApplyMaterial" or "DeleteFavoriteMaterial", are only
// recorded and get no reply.
void CFakeDialog::Answer(const CRequest& request)
{
    // Some requests carry a bare id instead of JSON; this object is then empty and their branches
    // use strParameter itself.
    const QJsonObject jsonParameter = ParseObject(request.strParameter);
    if (request.strType == QLatin1String("RequestConfigurationInfo"))
    {
        const QJsonObject jsonProject =
            ParseObject(m_jsonConfig.value(QStringLiteral("ProJsonString")).toString());
        // The names already in the project count as taken from now on, so a later copy of "橡木 Oak"
        // is granted "橡木 Oak_1".
        for (const QJsonValue& value : jsonProject.value(QStringLiteral("instances")).toArray())
        {
            m_hashProjectNames.insert(value[QStringLiteral("id")].toString(),
                                      value[QStringLiteral("name")].toString());
        }
        SendEvent(QStringLiteral("ConfigMaterialLibViewEvent"), m_jsonConfig);
        // As the dialog does, the favourites follow the configuration, also when there are none.
        if (m_jsonFavoriteConfig.isEmpty())
        {
            SendEvent(QStringLiteral("ConfigFavoriteLibraryEvent"), QJsonObject());
        }
        else
        {
            const QJsonObject jsonFavorites =
                ParseObject(m_jsonFavoriteConfig.value(QStringLiteral("FavJsonString")).toString());
            for (const QJsonValue& value : jsonFavorites.value(QStringLiteral("instances")).toArray())
            {
                m_hashFavoriteNames.insert(value[QStringLiteral("id")].toString(),
                                           value[QStringLiteral("name")].toString());
            }
            SendEvent(QStringLiteral("ConfigFavoriteLibraryEvent"), m_jsonFavoriteConfig);
        }
    }
    else if (request.strType == QLatin1String("AddMaterialToProject") ||
             request.strType == QLatin1String("CopyProjectMaterial"))
    {
        // A copy request carries the material itself as its parameter; an add request wraps it in
        // "MaterialJson".
        const QString strSource = request.strType == QLatin1String("CopyProjectMaterial")
                                      ? request.strParameter
                                      : jsonParameter.value(QStringLiteral("MaterialJson")).toString();
        const QString strCopy = CopyMaterial(strSource, m_hashProjectNames);
        if (!strCopy.isEmpty())
        {
            SendEvent(QStringLiteral("AddMaterialToProjectEvent"),
                      {{QStringLiteral("MaterialJson"), strCopy}});
        }
    }
    else if (request.strType == QLatin1String("AddMaterialToFavorite"))
    {
        const QString strCopy =
            CopyMaterial(jsonParameter.value(QStringLiteral("MaterialJson")).toString(), m_hashFavoriteNames);
        if (!strCopy.isEmpty())
        {
            SendEvent(QStringLiteral("AddMaterialToFavoriteEvent"),
                      {{QStringLiteral("MaterialJson"), strCopy}});
        }
    }
    else if (request.strType == QLatin1String("DeleteProjectMaterial"))
    {
        // A refused material keeps its name in the hash, as it stays in the project. The flag goes
        // back as the text "true" or "false", not as a JSON boolean.
        const bool bRefused = m_setRefusedDeletes.contains(request.strParameter);
        if (!bRefused)
        {
            m_hashProjectNames.remove(request.strParameter);
        }
        SendEvent(
            QStringLiteral("DeleteConfirmEvent"),
            {{QStringLiteral("MaterialId"), request.strParameter},
             {QStringLiteral("DeleteFlag"), bRefused ? QStringLiteral("false") : QStringLiteral("true")}});
    }
    else if (request.strType == QLatin1String("CheckMaterialName"))
    {
        // Starts from the request's own members, so the id and whatever else came with it return
        // unchanged and only the name may differ.
        QJsonObject jsonAnswer = jsonParameter;
        jsonAnswer.insert(QStringLiteral("MaterialName"),
                          GrantName(jsonParameter.value(QStringLiteral("MaterialName")).toString(),
                                    jsonParameter.value(QStringLiteral("MaterialId")).toString()));
        SendEvent(QStringLiteral("ModifyMaterialNameEvent"), jsonAnswer);
    }
    else if (request.strType == QLatin1String("UpdateProjectMaterial") &&
             jsonParameter.value(QStringLiteral("PropertyType")).toString() == QLatin1String("name"))
    {
        // Keeps the taken names in step with the view. Updates of other properties change no name
        // and end here without a reply, as this one does.
        const QJsonObject jsonMaterial =
            ParseObject(jsonParameter.value(QStringLiteral("MaterialJson")).toString());
        m_hashProjectNames.insert(jsonMaterial.value(QStringLiteral("id")).toString(),
                                  jsonMaterial.value(QStringLiteral("name")).toString());
    }
}
