/*
 * Reads a cloud library from its copy in the cache folder and hands it to the view on the GUI
 * thread. Fetch counts the request as pending and runs ReadLibrary on a pool thread; a future
 * watcher brings the content back to FinishFetch, which lowers the count and emits the signals. A
 * listing without instances is joined with the per-material files, so that both forms of
 * library.json reach the view in one shape. A derived source can put its own transport between
 * BeginFetch and FinishFetch, which have to be called in pairs.
 */
#include "CCloudLibrarySource.h"

#include "LibraryText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent>
#include <quillon/Common.h>

namespace ml::view
{
namespace
{
constexpr qint64 kMaxLibraryBytes = 256 * 1024 * 1024;
constexpr qint64 kMaxMaterialBytes = 4 * 1024 * 1024;

// The cache is the user's own: a file someone else made there, or one reached through a link
// someone else planted, is not read.
QJsonObject ReadJsonFile(const QString& strPath, qint64 nMaxBytes, QString* pstrError = nullptr)
{
    // A missing file is no error: pstrError stays untouched, which lets the caller tell "not
    // there" from "there but unreadable".
    if (!QFileInfo::exists(strPath))
    {
        return {};
    }
    QString strError;
    QJsonObject json;
    QByteArray bytes;
    if (!Common::ReadOwnFile(strPath, nMaxBytes, bytes))
    {
        strError = QCoreApplication::translate("ml::view::CLibraryView",
                                               "it is no file of the user's own of at most %n MiB", nullptr,
                                               int(nMaxBytes / (1024 * 1024)));
    }
    else
    {
        json = ParseLibraryText(bytes, strError);
    }
    if (pstrError && !strError.isEmpty())
    {
        *pstrError = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(strPath), strError);
    }
    return json;
}

} // namespace

// A library as the view shows it: {"id", "name", "instances"}. A mirrored listing
// {"materials": [{"id", "name", "preview"}]} is completed from materials/<id>.json; its
// previews name images of textures/.
CCloudLibrarySource::CContent CCloudLibrarySource::ReadLibrary(const QString& strFolder)
{
    CCloudLibrarySource::CContent content;
    content.strTextureFolder = strFolder + QStringLiteral("textures/");
    const QJsonObject jsonFile =
        ReadJsonFile(strFolder + QStringLiteral("library.json"), kMaxLibraryBytes, &content.strReadError);
    // Missing file: strReadError is empty too, and FinishFetch then emits just fetchFinished.
    // Unreadable file: the error text travels with the empty library, so libraryReady still
    // reports it.
    if (jsonFile.isEmpty())
    {
        return content;
    }
    content.jsonLibrary = jsonFile;
    content.timeCached = QFileInfo(strFolder + QStringLiteral("library.json")).lastModified();
    if (jsonFile.contains(QLatin1String("instances")))
    {
        return content;
    }
    QJsonArray arrayInstances;
    for (const QJsonValue& value : jsonFile.value(QLatin1String("materials")).toArray())
    {
        const QJsonObject jsonListed = value.toObject();
        const QString strId = jsonListed.value(QLatin1String("id")).toString();
        // The id becomes part of a file path below, so an entry such as "a/b" or ".." is dropped
        // before any path is built from it.
        if (!CCloudLibrarySource::IsSafeLibraryId(strId))
        {
            continue;
        }
        QJsonObject jsonMaterial = ReadJsonFile(
            strFolder + QStringLiteral("materials/") + strId + QStringLiteral(".json"), kMaxMaterialBytes);
        // Also true when the file is missing, since an empty object has an empty id. The material
        // then stays listed with just the id and name from the listing.
        if (jsonMaterial.value(QLatin1String("id")).toString() != strId)
        {
            jsonMaterial =
                QJsonObject{{QStringLiteral("id"), strId},
                            {QStringLiteral("name"), jsonListed.value(QLatin1String("name")).toString()}};
        }
        const QString strPreview = jsonListed.value(QLatin1String("preview")).toString();
        if (CCloudLibrarySource::IsSafeLibraryId(strPreview))
        {
            content.hashPreviews.insert(strId, strFolder + QStringLiteral("textures/") + strPreview);
        }
        arrayInstances.append(jsonMaterial);
    }
    // From here on the object has the same form as a library that came with "instances".
    content.jsonLibrary.remove(QStringLiteral("materials"));
    content.jsonLibrary.insert(QStringLiteral("instances"), arrayInstances);
    return content;
}

CCloudLibrarySource::CCloudLibrarySource(QObject* pParent)
    : QObject(pParent)
{
}

CCloudLibrarySource::~CCloudLibrarySource() = default;

bool CCloudLibrarySource::IsSafeLibraryId(const QString& strLibId)
{
    if (strLibId.isEmpty() || strLibId == QLatin1String(".") || strLibId == QLatin1String(".."))
    {
        return false;
    }
    for (const QChar ch : strLibId)
    {
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch == QLatin1Char(':') ||
            ch.unicode() < 0x20)
        {
            return false;
        }
    }
    return true;
}

QString CCloudLibrarySource::LibraryFolder(const QString& strCacheDir, const QString& strLibId)
{
    return strCacheDir + QStringLiteral("cloud/") + strLibId + QLatin1Char('/');
}

void CCloudLibrarySource::Fetch(const QString& strCacheDir, const QString& strLibId)
{
    // Left before BeginFetch, so a refused request neither counts as pending nor ends in
    // fetchFinished.
    if (strCacheDir.isEmpty() || !IsSafeLibraryId(strLibId))
    {
        return;
    }
    BeginFetch();
    const QString strFolder = LibraryFolder(strCacheDir, strLibId);
    auto* pWatcher = new QFutureWatcher<CContent>(this);
    // The watcher lives in this object's thread, so the slot runs there and not on the pool.
    // ReadLibrary is static and gets its folder by value, so a read still running when the source
    // is destroyed touches no member.
    connect(pWatcher, &QFutureWatcher<CContent>::finished, this, [this, pWatcher, strLibId]() {
        FinishFetch(strLibId, pWatcher->result());
        pWatcher->deleteLater();
    });
    pWatcher->setFuture(QtConcurrent::run(ReadLibrary, strFolder));
}

void CCloudLibrarySource::FinishFetch(const QString& strLibId, const CContent& content)
{
    // Lowered before the signals, so a slot that asks Pending() no longer counts this fetch.
    --m_nPending;
    if (!content.jsonLibrary.isEmpty() || !content.strReadError.isEmpty())
    {
        emit libraryReady(strLibId, content);
    }
    emit fetchFinished(strLibId);
}
} // namespace ml::view
