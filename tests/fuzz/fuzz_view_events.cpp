// The reference view's handling of every dialog message: a run of events with any payloads
// (and raw messages) never breaks the view, and a good configuration afterwards still takes.
//
// Input: records separated by zero bytes; a record's first byte picks the event (or
// "DeleteWindow", or raw message bytes), the rest is the payload text.

#include "CLibraryView.h"
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{
// The order is part of the input format: a record's first byte modulo 8 picks the entry, so
// reordering or adding names changes what a saved input does. Byte 'A' is 65, 65 % 8 is 1, and the
// record becomes a ConfigFavoriteLibraryEvent.
const char* const kEvents[] = {"ConfigMaterialLibViewEvent", "ConfigFavoriteLibraryEvent",
                               "AddMaterialToProjectEvent",  "AddMaterialToFavoriteEvent",
                               "ModifyMaterialNameEvent",    "DeleteConfirmEvent"};
constexpr int kEventCount = static_cast<int>(sizeof(kEvents) / sizeof(kEvents[0]));

// The payload becomes a JSON string value and is escaped on the way, so broken payload text still
// arrives inside a well-formed envelope.
QByteArray EventMessage(const QString& strEvent, const QString& strPayload)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("MessageType"), QStringLiteral("SendCustomizedEvent")},
                                     {QStringLiteral("Parameter1"), strEvent},
                                     {QStringLiteral("Parameter2"), strPayload}})
        .toJson(QJsonDocument::Compact);
}

// The view is built on the first call and kept for the whole process, so its state carries over
// from one input to the next. The application object has to exist before the view is made.
ml::view::CLibraryView& View()
{
    static ml::view::CLibraryView* s_pView = [] {
        mlfuzz::EnsureApplication();
        auto* pView = new ml::view::CLibraryView(ml::view::CViewSettings());
        pView->resize(800, 600);
        pView->show();
        return pView;
    }();
    return *s_pView;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    ml::view::CLibraryView& view = View();
    const QByteArray input(reinterpret_cast<const char*>(pData), static_cast<int>(nSize));
    for (const QByteArray& record : input.split('\0'))
    {
        if (record.isEmpty())
        {
            continue;
        }
        // The two extra values stand for DeleteWindow (6) and a raw message (7). The unsigned cast
        // keeps a byte such as 0xFF at 255, which gives 7 and not a negative index.
        const int nPick = static_cast<std::uint8_t>(record.at(0)) % (kEventCount + 2);
        const QByteArray payload = record.mid(1);
        if (nPick < kEventCount)
        {
            view.HandleDialogMessage(EventMessage(QLatin1String(kEvents[nPick]), QString::fromUtf8(payload)));
        }
        else if (nPick == kEventCount)
        {
            view.HandleDialogMessage(QByteArrayLiteral(R"({"MessageType":"DeleteWindow"})"));
        }
        else
        {
            // This branch alone can hand over text that is not JSON at all: the picking byte is
            // dropped and the rest goes in undecoded.
            view.HandleDialogMessage(payload);
        }
        // Work queued by one message runs before the next message arrives.
        QCoreApplication::processEvents();
    }
    // Whatever came before, the dialog's next handshake configures the view.
    const QJsonObject configuration{
        {"UserToken", ""},
        {"EngineType", "Engine"},
        {"LibIdList", ""},
        {"SysJsonString", R"({"name":"System","id":"System","instances":[{"id":"s1","name":"Brick"}]})"},
        {"TexturePath", "/nonexistent/"},
        {"ProJsonString", R"({"name":"Customer Library","id":"Customer Library","instances":[]})"},
        {"ApplyBtnStatus", true},
        {"CacheDir", "cache"}};
    // The configuration is serialized twice: here into text, then as a string inside the envelope.
    view.HandleDialogMessage(EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"),
                                          QString::fromUtf8(QJsonDocument(configuration).toJson())));
    const QJsonObject favorites{
        {"FavJsonString", R"({"name":"Favorite Library","id":"Favorite Library","instances":[]})"},
        {"FavoriteLibPath", "/nonexistent/"}};
    view.HandleDialogMessage(EventMessage(QStringLiteral("ConfigFavoriteLibraryEvent"),
                                          QString::fromUtf8(QJsonDocument(favorites).toJson())));
    QCoreApplication::processEvents();
    mlfuzz::Check(view.HasConfiguration(), "a good configuration takes after any events");
    return 0;
}
