/*
 * Opens the real dialog with a fake view and stands in for both of its partners, the view and the
 * host's library. Open comes first, because requests are sent to the window of the dialog it
 * creates. Requests leave through the fake view as JSON, and the dialog's answers are picked out
 * of the messages that view has received. That message list is read afresh on each look, while
 * m_mapTaken remembers per event name how many WaitForEvent has already handed out. The library
 * notes the dialog's calls in order and can remove a deleted material as a host would.
 */
#include "DialogFixture.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTest>

CRecordingMaterialLibrary::CRecordingMaterialLibrary()
{
    // Project() finds the library by this same name, so the two texts have to stay equal.
    GetMaterialManager()->AddUserAppearanceLibrary("Customer Library");
}

void CRecordingMaterialLibrary::OnMaterialChanged(const std::wstring& strMaterialId)
{
    m_listCalls << QStringLiteral("changed:") + QString::fromStdWString(strMaterialId);
}

void CRecordingMaterialLibrary::OnMaterialDeleted(const std::wstring& strMaterialId)
{
    // The call is noted before the removal, so it is on record whether or not m_bRemoveOnDelete is
    // set.
    m_listCalls << QStringLiteral("deleted:") + QString::fromStdWString(strMaterialId);
    if (m_bRemoveOnDelete)
    {
        Project()->DeleteInstance(QString::fromStdWString(strMaterialId).toStdString());
    }
}

kvt::CAppearanceLibraryPtr CRecordingMaterialLibrary::Project()
{
    return GetMaterialManager()->FindUserAppearanceLibrary("Customer Library");
}

bool CRecordingMaterialLibrary::AddMaterial(const QString& strJson)
{
    const kvt::CAppearanceInstancePtr pInstance =
        kvt::CAppearanceParser::AppearanceFromString(strJson.toLocal8Bit().toStdString());
    // Text that gives no instance stops here, before the project is touched.
    return pInstance && Project()->AddInstance(pInstance);
}

CDialogFixture::CDialogFixture() = default;

CDialogFixture::~CDialogFixture()
{
    // The body runs before the members are destroyed, so the dialog goes while m_view and
    // m_library, to which it may hold a pointer, still exist. If the dialog is already gone, the
    // QPointer is null and nothing happens.
    delete m_pDialog;
}

bool CDialogFixture::Open(const std::optional<QString>& options, bool bWithLibrary,
                          const QString& strFakeViewMode, int nFakeViewDelayMs)
{
    // The fake view has to be prepared before the dialog is constructed, as the launch it waits
    // for follows from that construction.
    m_view.ExpectLaunch(strFakeViewMode, nFakeViewDelayMs);
    kvt::CMaterialLibrary* pLibrary = bWithLibrary ? &m_library : nullptr;
    // An empty text still counts as options and takes the 8-argument form; only nullopt selects
    // the 7-argument one.
    if (options)
    {
        m_pDialog = CMaterialLibApplication::GetSingletonInstance(
            QStringLiteral("view-arg"), *options, pLibrary, QStringLiteral("token"),
            QStringLiteral("libA,libB"), QStringLiteral("cache"), QStringLiteral("engine"), nullptr);
    }
    else
    {
        m_pDialog = CMaterialLibApplication::GetSingletonInstance(
            QStringLiteral("view-arg"), pLibrary, QStringLiteral("token"), QStringLiteral("libA,libB"),
            QStringLiteral("cache"), QStringLiteral("engine"), nullptr);
    }
    return m_pDialog != nullptr && m_view.WaitForLaunch();
}

ml::platform::NativeWindowHandle CDialogFixture::DialogWindow() const
{
    return static_cast<ml::platform::NativeWindowHandle>(m_pDialog->winId());
}

std::optional<std::int64_t> CDialogFixture::Request(const QString& strType,
                                                    const std::optional<QString>& parameter)
{
    QJsonObject request;
    request.insert(QStringLiteral("MessageType"), strType);
    // An empty text is sent as an empty ParameterStr, which differs from leaving the key out.
    if (parameter)
    {
        request.insert(QStringLiteral("ParameterStr"), *parameter);
    }
    return m_view.SendJson(DialogWindow(), request);
}

std::optional<std::int64_t> CDialogFixture::Request(const QString& strType, const QJsonObject& parameter)
{
    // The object travels as text inside the outer message: {"a":1} is sent as
    // "ParameterStr":"{\"a\":1}".
    return Request(strType, QString::fromUtf8(QJsonDocument(parameter).toJson(QJsonDocument::Compact)));
}

std::optional<QString> CDialogFixture::WaitForEvent(const QString& strEventName, int nTimeoutMs)
{
    // With two events of this name already taken, the third is wanted, which is index 2 of the
    // payloads. A time-out leaves the count alone, so the next call waits for the same event.
    const int nWanted = m_mapTaken.value(strEventName) + 1;
    QDeadlineTimer deadline(nTimeoutMs);
    for (;;)
    {
        // Looking comes before the deadline check, so an event that arrived before the call is
        // found even with a time-out of 0.
        const QStringList listPayloads = EventPayloads(strEventName);
        if (listPayloads.size() >= nWanted)
        {
            m_mapTaken[strEventName] = nWanted;
            return listPayloads.at(nWanted - 1);
        }
        if (deadline.hasExpired())
        {
            return std::nullopt;
        }
        // The dialog lives in this process; qWait runs its event loop, without which it could not
        // send anything.
        QTest::qWait(5);
    }
}

QStringList CDialogFixture::EventPayloads(const QString& strEventName)
{
    QStringList listPayloads;
    for (const CFakeViewProcess::CMessage& message : m_view.Received())
    {
        const QJsonObject object = message.Json();
        if (object.value(QStringLiteral("MessageType")).toString() == QLatin1String("SendCustomizedEvent") &&
            object.value(QStringLiteral("Parameter1")).toString() == strEventName)
        {
            listPayloads << object.value(QStringLiteral("Parameter2")).toString();
        }
    }
    return listPayloads;
}

std::optional<QJsonObject> CDialogFixture::WaitForEventObject(const QString& strEventName, int nTimeoutMs)
{
    const std::optional<QString> payload = WaitForEvent(strEventName, nTimeoutMs);
    if (!payload)
    {
        return std::nullopt;
    }
    // A payload that is no JSON object gives an empty object, so nullopt stands for a time-out
    // alone.
    return QJsonDocument::fromJson(payload->toUtf8()).object();
}

int CDialogFixture::EventCount(const QString& strEventName)
{
    // Counts the events already taken by WaitForEvent too, and takes none itself.
    return EventPayloads(strEventName).size();
}
