#pragma once

// The sample libraries of sample/ laid out as the dialog would hand them to the view: a
// texture folder with drawn images, a cache folder with a mirrored cloud library, and the
// configuration payloads that name them.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

class CSampleFixture
{
public:
    CSampleFixture();
    bool IsValid() const { return m_bValid; }
    QString Root() const { return m_dirRoot.path(); }

    // "ConfigMaterialLibViewEvent" payload.
    QJsonObject Configuration(bool bApplyButton = true,
                              const QString& strLibIdList = QStringLiteral("demo")) const;
    // "ConfigFavoriteLibraryEvent" payload.
    QJsonObject FavoriteConfiguration() const;

    static QString ReadSample(const QString& strName);
    // A "SendCustomizedEvent" message as the dialog sends it: the payload as JSON text.
    static QByteArray EventMessage(const QString& strEvent, const QJsonObject& jsonPayload);

private:
    QTemporaryDir m_dirRoot;
    bool m_bValid = false;
};
