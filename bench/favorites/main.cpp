// Reloading stored favourites at a handshake (reading the folder into the favourites library
// text and the registry, then also rendering the favourites configuration), against reading the
// same files raw by their known paths. Prints the ratios; the target is 3 or less.

#include "operations/units/FavoriteStore.h"
#include "operations/units/Guid.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <quillon/Common.h>

namespace
{
QString NewId(std::mt19937& rng)
{
    unsigned char aBytes[16];
    for (unsigned char& c : aBytes)
    {
        c = static_cast<unsigned char>(rng());
    }
    return ml::FormatGuid32(aBytes);
}

// A favourite as the dialog stores it: compact material JSON with two textures and parameters.
QByteArray MakeFavorite(const QString& strId, int nIndex)
{
    QJsonObject material;
    material.insert(QStringLiteral("id"), strId);
    material.insert(QStringLiteral("name"), QStringLiteral("Dark Oak_%1").arg(nIndex));
    material.insert(QStringLiteral("type"), QStringLiteral("pbr"));
    for (const char* pKey : {"diffuse_texture", "normal_texture"})
    {
        QJsonObject texture;
        texture.insert(QStringLiteral("texture_file"),
                       QStringLiteral("UserLib Textures/") + strId + strId + QStringLiteral(".png"));
        texture.insert(QStringLiteral("scale_u"), 1.25);
        texture.insert(QStringLiteral("scale_v"), 1.25);
        texture.insert(QStringLiteral("rotation"), 0.0);
        material.insert(QLatin1String(pKey), texture);
    }
    for (const char* pKey : {"roughness", "metallic", "specular", "opacity", "ior", "clearcoat", "sheen"})
    {
        material.insert(QLatin1String(pKey), 0.5);
    }
    material.insert(QStringLiteral("color"), QStringLiteral("#8a5a3c"));
    material.insert(QStringLiteral("description"), QString(600, QLatin1Char('d')));
    return Common::QJsonObjectToQString(material).toUtf8();
}

qint64 ReadRaw(const QString& strFolder, const QStringList& listNames)
{
    qint64 nBytes = 0;
    for (const QString& strName : listNames)
    {
        QFile file(strFolder + strName);
        if (file.open(QIODevice::ReadOnly))
        {
            nBytes += file.readAll().size();
        }
    }
    return nBytes;
}

// What the handshake does for the favourites before the send: read them, fill the registry,
// and (when bRender) render the favourites configuration around the library text.
qint64 Reload(const QString& strFolder, bool bRender)
{
    const ml::CStoredFavorites stored = ml::ReadStoredFavorites(strFolder);
    QMap<QString, QString> mapFavoriteNames;
    for (auto it = stored.mapNames.cbegin(); it != stored.mapNames.cend(); ++it)
    {
        mapFavoriteNames.insert(it.key(), it.value());
    }
    if (!bRender)
    {
        return stored.LibraryText().size() + mapFavoriteNames.size();
    }
    QJsonObject favorites;
    favorites.insert(QStringLiteral("FavJsonString"), stored.LibraryText());
    favorites.insert(QStringLiteral("FavoriteLibPath"), strFolder);
    return Common::QJsonObjectToQString(favorites).size() + mapFavoriteNames.size();
}
} // namespace

int main()
{
    constexpr int kFavorites = 5000;
    QTemporaryDir dir;
    const QString strFolder = dir.path() + QStringLiteral("/");
    std::mt19937 rng(7);
    QStringList listNames;
    qint64 nTotal = 0;
    for (int i = 0; i < kFavorites; ++i)
    {
        const QString strId = NewId(rng);
        const QByteArray bytes = MakeFavorite(strId, i);
        QFile file(strFolder + strId + QStringLiteral(".json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 2;
        }
        listNames << strId + QStringLiteral(".json");
        nTotal += bytes.size();
    }

    double dBestRaw = 1e300;
    double dBestReload = 1e300;
    double dBestRendered = 1e300;
    volatile qint64 nSink = 0;
    ReadRaw(strFolder, listNames); // warm the page cache
    for (int nRun = 0; nRun < 7; ++nRun)
    {
        QElapsedTimer timer;
        timer.start();
        nSink = nSink + ReadRaw(strFolder, listNames);
        dBestRaw = std::min(dBestRaw, timer.nsecsElapsed() / 1e6);
        timer.restart();
        nSink = nSink + Reload(strFolder, false);
        dBestReload = std::min(dBestReload, timer.nsecsElapsed() / 1e6);
        timer.restart();
        nSink = nSink + Reload(strFolder, true);
        dBestRendered = std::min(dBestRendered, timer.nsecsElapsed() / 1e6);
    }
    std::printf("%d favourites, %.1f KiB in all; raw read %.2f ms\n", kFavorites, nTotal / 1024.0, dBestRaw);
    std::printf("%-44s %10s %8s\n", "", "ms", "ratio");
    std::printf("%-44s %10.2f %8.2f\n", "reload (library text and registry)", dBestReload,
                dBestReload / dBestRaw);
    std::printf("%-44s %10.2f %8.2f\n", "reload and favourites configuration rendered", dBestRendered,
                dBestRendered / dBestRaw);
    std::printf("target ratio <= 3 (with rendering): %s\n",
                dBestRendered / dBestRaw <= 3.0 ? "met" : "missed");
    return 0;
}
