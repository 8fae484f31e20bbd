#pragma once

#include <functional>

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

// One run of the demo host with the real view and a view script, in a folder of its own (local
// material folder, favourites, copy-data sockets). Runs in the same folder share favourites, as
// two sessions of one user do.
class CDemoRun final : public QObject
{
    Q_OBJECT

public:
    explicit CDemoRun(const QString& strFolder);
    ~CDemoRun() override;

    // Writes the script and starts the host with --open --apply-button --log-json
    // --save-project --quit-at-eof and the extra arguments.
    bool Start(const QStringList& listScript, const QStringList& listExtraArguments = {});
    // Until the view's script ends: true for "script: done", false for a failure or a time-out.
    bool WaitForScript(int nTimeoutMs = 60000);
    bool WaitForEvents(const QString& strEvent, int nCount, int nTimeoutMs = 20000);
    // Ends the host as a user would (end of its input); its exit code, or -1 when it did not end.
    int Finish();
    void Kill();

    QVector<QJsonObject> Events(const QString& strEvent) const;
    QStringList EventNames() const { return m_listEventNames; }
    // Standard output lines that are not one JSON object with an "event".
    QStringList StrayLines() const { return m_listStrayLines; }
    QString ErrorText() const { return QString::fromUtf8(m_baError); }
    // The view process started by the host's dialog, 0 when there is none.
    qint64 ViewPid() const;
    // The project that the host wrote when it left, by material id.
    QMap<QString, QJsonObject> SavedProject() const;
    QString FavoritesFolder() const { return m_strFolder + QStringLiteral("/favorites/"); }

private:
    void onOutput();

    QString m_strFolder;
    QProcess m_process;
    QByteArray m_baPending;
    QByteArray m_baError;
    QVector<QJsonObject> m_vecEvents;
    QStringList m_listEventNames;
    QStringList m_listStrayLines;
};

// Processes events until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs);
// True while the process exists and is not a zombie.
bool ProcessAlive(qint64 nPid);
