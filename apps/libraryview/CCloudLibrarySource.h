#pragma once

// Where the view gets a cloud library's content. This one reads the copy mirrored in the cache
// folder; a source that fetches over the network derives from it and overrides Fetch.

#include <QJsonObject>
#include <QObject>
#include <QString>

namespace ml::view
{
class CCloudLibrarySource : public QObject
{
    Q_OBJECT

public:
    explicit CCloudLibrarySource(QObject* pParent = nullptr);
    ~CCloudLibrarySource() override;

    // A library id that can name a folder of the cache: no separators, no "." or "..".
    static bool IsSafeLibraryId(const QString& strLibId);
    // "<cache>cloud/<libId>/": the library's file and its textures.
    static QString LibraryFolder(const QString& strCacheDir, const QString& strLibId);

    // Starts getting the library; libraryReady follows on the GUI thread, or nothing when it
    // is not there.
    virtual void Fetch(const QString& strCacheDir, const QString& strLibId);
    // Fetches not yet answered.
    int Pending() const { return m_nPending; }

signals:
    void libraryReady(const QString& strLibId, const QJsonObject& jsonLibrary, const QString& strTextureFolder);
    void fetchFinished(const QString& strLibId);

protected:
    // For sources of their own: ends one fetch (jsonLibrary empty: nothing found).
    void FinishFetch(const QString& strLibId, const QJsonObject& jsonLibrary, const QString& strTextureFolder);
    void BeginFetch() { ++m_nPending; }

private:
    int m_nPending = 0;
};
} // namespace ml::view
