#pragma once

#include "CMaterialLibApplication.h"

#include <orvane/AppearanceModel.h>

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

// The host's side of the dialog: its project materials, the calls the dialog makes into it,
// the delete callback, and a log of every host-visible event.
class CDemoHost final : public QObject, public kvt::CMaterialLibrary, public IDeleteCallback
{
    Q_OBJECT

public:
    explicit CDemoHost(bool bLogJson);

    kvt::CAppearanceLibraryPtr Project();
    // Materials from an object with an "instances" array; false when the text is no such object.
    bool LoadProject(const QByteArray& baJson);
    void LoadSampleProject();
    QByteArray SaveProject() const;

    void OnMaterialChanged(const std::wstring& strMaterialId) override;
    void OnMaterialDeleted(const std::wstring& strMaterialId) override;
    bool IsDeleteRefused(const QString& matId) override;

    void AddRefusedId(const QString& strId) { m_setRefusedIds.insert(strId); }
    QString AppliedId() const { return m_strAppliedId; }
    void SetApplied(const QString& strId) { m_strAppliedId = strId; }

    // One host-visible event: a line on the log pane, and a JSON line on standard output when asked.
    void Log(const QJsonObject& event);

signals:
    void ProjectChanged();
    void Logged(const QString& strLine);
    void EventLogged(const QString& strEvent);

private:
    bool m_bLogJson;
    QSet<QString> m_setRefusedIds;
    QString m_strAppliedId;
};
