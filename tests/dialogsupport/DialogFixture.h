#pragma once

// The real dialog with the fake view embedded, driven as the view drives it, and a host
// material library that records what the dialog tells it.

#include "CMaterialLibApplication.h"
#include "FakeViewProcess.h"

#include <optional>
#include <orvane/AppearanceModel.h>

#include <QJsonObject>
#include <QPointer>
#include <QStringList>

// A host's material library with a "Customer Library"; records its virtual calls in order.
class CRecordingMaterialLibrary final : public kvt::CMaterialLibrary
{
public:
    CRecordingMaterialLibrary();
    void OnMaterialChanged(const std::wstring& strMaterialId) override;
    void OnMaterialDeleted(const std::wstring& strMaterialId) override;

    kvt::CAppearanceLibraryPtr Project();
    // Adds a material given as JSON text to the project; false when it is no material.
    bool AddMaterial(const QString& strJson);

    // "changed:<id>" and "deleted:<id>", in call order.
    QStringList m_listCalls;
    // When set, OnMaterialDeleted removes the material from the project, as a real host does.
    bool m_bRemoveOnDelete = true;
};

class CDialogFixture final
{
public:
    CDialogFixture();
    // Deletes the dialog (and so ends the view).
    ~CDialogFixture();

    // Constructs the dialog (8-argument form when options is set) with the fake view; true when
    // the view reported its window and the dialog holds it.
    bool Open(const std::optional<QString>& options = std::nullopt, bool bWithLibrary = true,
              const QString& strFakeViewMode = QString(), int nFakeViewDelayMs = 0);

    CMaterialLibApplication* Dialog() const { return m_pDialog; }
    CFakeViewProcess& View() { return m_view; }
    CRecordingMaterialLibrary& Library() { return m_library; }
    ml::platform::NativeWindowHandle DialogWindow() const;

    // Sends {"MessageType", "ParameterStr"} (ParameterStr left out when nullopt) as the view
    // and returns the dialog's result.
    std::optional<std::int64_t> Request(const QString& strType, const std::optional<QString>& parameter);
    // The same with the parameter given as a JSON object rendered to text.
    std::optional<std::int64_t> Request(const QString& strType, const QJsonObject& parameter);

    // Waits for the next customised event of that name that was not yet taken, and returns its
    // payload text ("Parameter2"); nullopt on time-out.
    std::optional<QString> WaitForEvent(const QString& strEventName, int nTimeoutMs = 10000);
    // The payload parsed as a JSON object.
    std::optional<QJsonObject> WaitForEventObject(const QString& strEventName, int nTimeoutMs = 10000);
    // Number of customised events of that name received so far, and their payloads.
    int EventCount(const QString& strEventName);
    QStringList EventPayloads(const QString& strEventName);

private:
    CFakeViewProcess m_view;
    CRecordingMaterialLibrary m_library;
    QPointer<CMaterialLibApplication> m_pDialog;
    QMap<QString, int> m_mapTaken;
};
