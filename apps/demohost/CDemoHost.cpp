/*
 * Keeps the demo project's materials in one named user library of the material manager and reports
 * what the dialog does to them. Materials enter as JSON through LoadProject, which the built-in
 * samples also use, and leave through SaveProject in a form LoadProject can read again. The
 * dialog's callbacks update or query this state, write a log event and, where the project may have
 * changed, emit ProjectChanged so that a window can redraw. The constructor creates the library,
 * and the other methods rely on finding it by name.
 */
#include "CDemoHost.h"

#include <cstdio>

#include <QJsonArray>
#include <QJsonDocument>

namespace
{
// Creation and both lookups must use the same name. SaveProject also writes it as the project's
// name and id.
const std::string kProjectLibraryName = "Customer Library";

QJsonObject SampleMaterial(const QString& strId, const QString& strName, double r, double g, double b,
                           double dRough)
{
    return QJsonObject{{QStringLiteral("id"), strId},
                       {QStringLiteral("name"), strName},
                       {QStringLiteral("category"), QStringLiteral("Paint")},
                       {QStringLiteral("base_color"), QJsonArray{r, g, b}},
                       {QStringLiteral("roughness"), dRough},
                       {QStringLiteral("metallic"), 0.0}};
}
} // namespace

CDemoHost::CDemoHost(bool bLogJson)
    : m_bLogJson(bLogJson)
{
    GetMaterialManager()->AddUserAppearanceLibrary(kProjectLibraryName);
}

kvt::CAppearanceLibraryPtr CDemoHost::Project()
{
    return GetMaterialManager()->FindUserAppearanceLibrary(kProjectLibraryName);
}

bool CDemoHost::LoadProject(const QByteArray& baJson)
{
    // Text that does not parse gives a null document, so bad JSON and a top-level array both
    // return false, with the project untouched and no signal sent.
    const QJsonDocument document = QJsonDocument::fromJson(baJson);
    if (!document.isObject())
    {
        return false;
    }
    // A missing "instances" counts as an empty array: nothing is added, yet the result is true.
    // Existing materials are not cleared first.
    for (const QJsonValue& value : document.object().value(QStringLiteral("instances")).toArray())
    {
        // The appearance parser takes text, so each element is turned back into JSON. An element
        // for which it returns null is skipped without failing the load.
        const QByteArray baMaterial = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        if (kvt::CAppearanceInstancePtr pInstance =
                kvt::CAppearanceParser::AppearanceFromString(baMaterial.toStdString()))
        {
            Project()->AddInstance(pInstance);
        }
    }
    // Sent once after the loop, so a listener rebuilds its list once rather than per material.
    emit ProjectChanged();
    return true;
}

void CDemoHost::LoadSampleProject()
{
    const QJsonArray instances{
        SampleMaterial(QStringLiteral("proj-0001"), QStringLiteral("Signal Red"), 0.78, 0.1, 0.1, 0.4),
        SampleMaterial(QStringLiteral("proj-0002"), QStringLiteral("Ocean Blue"), 0.1, 0.3, 0.7, 0.3),
        SampleMaterial(QStringLiteral("proj-0003"), QStringLiteral("Matte Graphite"), 0.2, 0.2, 0.22, 0.9)};
    LoadProject(QJsonDocument(QJsonObject{{QStringLiteral("instances"), instances}}).toJson());
}

QByteArray CDemoHost::SaveProject() const
{
    QJsonArray instances;
    // The cast lets this const method reach the manager; the library is only read here.
    const kvt::CAppearanceLibraryPtr pProject =
        const_cast<CDemoHost*>(this)->GetMaterialManager()->FindUserAppearanceLibrary(kProjectLibraryName);
    for (const auto& entry : *pProject)
    {
        // The text is parsed again so that each material nests as an object, not as a quoted
        // string.
        instances.append(
            QJsonDocument::fromJson(
                QByteArray::fromStdString(kvt::CAppearanceParser::AppearanceToString(entry.second)))
                .object());
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("name"), QString::fromStdString(kProjectLibraryName)},
                                     {QStringLiteral("id"), QString::fromStdString(kProjectLibraryName)},
                                     {QStringLiteral("instances"), instances}})
        .toJson();
}

void CDemoHost::OnMaterialChanged(const std::wstring& strMaterialId)
{
    Log({{QStringLiteral("event"), QStringLiteral("OnMaterialChanged")},
         {QStringLiteral("materialId"), QString::fromStdWString(strMaterialId)}});
    emit ProjectChanged();
}

void CDemoHost::OnMaterialDeleted(const std::wstring& strMaterialId)
{
    // A real host takes the material out of its project.
    Project()->DeleteInstance(QString::fromStdWString(strMaterialId).toStdString());
    Log({{QStringLiteral("event"), QStringLiteral("OnMaterialDeleted")},
         {QStringLiteral("materialId"), QString::fromStdWString(strMaterialId)}});
    // Sent after the deletion, so listeners that read the project again no longer find the
    // material.
    emit ProjectChanged();
}

bool CDemoHost::IsDeleteRefused(const QString& matId)
{
    // With "proj-0002" applied and "proj-0003" in the refused set, both are refused and
    // "proj-0001" may go.
    const bool bRefused = matId == m_strAppliedId || m_setRefusedIds.contains(matId);
    Log({{QStringLiteral("event"), QStringLiteral("IsDeleteRefused")},
         {QStringLiteral("materialId"), matId},
         {QStringLiteral("refused"), bRefused}});
    return bRefused;
}

void CDemoHost::Log(const QJsonObject& event)
{
    // "event" first, so that a reader of the log sees what happened before the details.
    QJsonObject details = event;
    // QJsonObject sorts its keys, so putting "event" first takes two objects joined as text.
    // {"event":"X"} loses its closing brace, then gets a comma and {"id":"a"} without its opening
    // brace, which gives {"event":"X","id":"a"}.
    details.remove(QStringLiteral("event"));
    QByteArray baLine =
        QJsonDocument(QJsonObject{{QStringLiteral("event"), event.value(QStringLiteral("event"))}})
            .toJson(QJsonDocument::Compact);
    const QByteArray baDetails = QJsonDocument(details).toJson(QJsonDocument::Compact);
    // An empty object is written as "{}", two bytes; then there are no details and the line is
    // already complete.
    if (baDetails.size() > 2)
    {
        baLine.chop(1);
        baLine += ',' + baDetails.mid(1);
    }
    if (m_bLogJson)
    {
        std::fwrite(baLine.constData(), 1, static_cast<size_t>(baLine.size()), stdout);
        std::fputc('\n', stdout);
        // Flushed per line, so a program reading through a pipe sees each event as it happens.
        std::fflush(stdout);
    }
    emit Logged(QString::fromUtf8(baLine));
    emit EventLogged(event.value(QStringLiteral("event")).toString());
}
