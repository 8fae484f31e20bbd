#pragma once

// Where the view gets a cloud library's content. This one reads the copy mirrored in the cache
// folder; a source that fetches over the network derives from it and overrides Fetch.

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

namespace ml::view
{
class CCloudLibrarySource : public QObject
{
    Q_OBJECT

public:
    struct CContent
    {
        QJsonObject jsonLibrary;              // {"id", "name", "instances"}; empty when there is none
        QString strTextureFolder;             // relative "texture_file" texts follow it
        QHash<QString, QString> hashPreviews; // material id -> preview image path
        bool bOffline = false;                // the server could not be reached: this is the cached copy
        QDateTime timeCached;                 // when the cached listing was written
        QString strReason;                    // why it is offline, in plain words
        QString strReadError;                 // the cached listing is there but cannot be read: why
    };

    explicit CCloudLibrarySource(QObject* pParent = nullptr);
    ~CCloudLibrarySource() override;

    // A library id (or file name) that can name an entry of a folder: no separators, no "." or "..".
    static bool IsSafeLibraryId(const QString& strLibId);
    // "<cache>cloud/<libId>/": library.json, materials/<id>.json and textures/.
    static QString LibraryFolder(const QString& strCacheDir, const QString& strLibId);

    // Starts getting the library; libraryReady follows on the GUI thread, or nothing when it
    // is not there.
    virtual void Fetch(const QString& strCacheDir, const QString& strLibId);
    // Fetches not yet answered.
    int Pending() const { return m_nPending; }

signals:
    void libraryReady(const QString& strLibId, const ml::view::CCloudLibrarySource::CContent& content);
    void fetchFinished(const QString& strLibId);

protected:
    // The library as mirrored in its cache folder (LibraryFolder); reads files only, any thread.
    static CContent ReadLibrary(const QString& strFolder);
    // For sources of their own: ends one fetch (an empty library: nothing found).
    void FinishFetch(const QString& strLibId, const CContent& content);
    void BeginFetch() { ++m_nPending; }

private:
    int m_nPending = 0;
};
} // namespace ml::view
