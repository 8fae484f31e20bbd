#include "CCloudLibrarySource.h"

#include <QFile>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QtConcurrent>

namespace ml::view
{
namespace
{
constexpr qint64 kMaxLibraryBytes = 256 * 1024 * 1024;

QJsonObject ReadLibraryFile(const QString& strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxLibraryBytes)
    {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isObject() ? document.object() : QJsonObject();
}
} // namespace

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
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch == QLatin1Char(':') || ch.unicode() < 0x20)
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
    if (strCacheDir.isEmpty() || !IsSafeLibraryId(strLibId))
    {
        return;
    }
    BeginFetch();
    const QString strFolder = LibraryFolder(strCacheDir, strLibId);
    auto* pWatcher = new QFutureWatcher<QJsonObject>(this);
    connect(pWatcher, &QFutureWatcher<QJsonObject>::finished, this, [this, pWatcher, strLibId, strFolder]() {
        FinishFetch(strLibId, pWatcher->result(), strFolder);
        pWatcher->deleteLater();
    });
    pWatcher->setFuture(QtConcurrent::run(ReadLibraryFile, strFolder + QStringLiteral("library.json")));
}

void CCloudLibrarySource::FinishFetch(const QString& strLibId, const QJsonObject& jsonLibrary,
                                      const QString& strTextureFolder)
{
    --m_nPending;
    if (!jsonLibrary.isEmpty())
    {
        emit libraryReady(strLibId, jsonLibrary, strTextureFolder);
    }
    emit fetchFinished(strLibId);
}
} // namespace ml::view
