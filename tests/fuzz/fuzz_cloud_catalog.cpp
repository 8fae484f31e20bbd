// The view's reading of a cloud library mirrored in the cache: library.json and the material
// files come from the input (zero bytes separate library.json from "<id>\x01<content>" parts).
// The library that reaches the view lists only safely named materials, and every preview it
// names lies in the library's texture folder.

#include "CCloudLibrarySource.h"
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>

// Each input starts from an emptied cache: its parts become files, a real source fetches the
// library from them, and the checks run on a copy of what it announced.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    mlfuzz::EnsureApplication();
    const QString strCache = mlfuzz::ScratchFolder(QStringLiteral("view-cache")) + QLatin1Char('/');
    mlfuzz::EmptyFolder(strCache);
    const QString strFolder = ml::view::CCloudLibrarySource::LibraryFolder(strCache, QStringLiteral("lib"));
    QDir().mkpath(strFolder + QStringLiteral("materials"));

    // For example, "{}", a zero byte and "m1\x01{}" give two parts. Empty input gives an empty
    // library.json.
    const QList<QByteArray> listParts =
        QByteArray(reinterpret_cast<const char*>(pData), static_cast<int>(nSize)).split('\0');
    {
        // The inner scope closes the file, and so flushes it, before the fetch reads it.
        QFile library(strFolder + QStringLiteral("library.json"));
        library.open(QIODevice::WriteOnly);
        library.write(listParts.value(0));
    }
    // At most four materials are written, from parts 1 to 4; a repeated id overwrites the earlier
    // file.
    for (int i = 1; i < listParts.size() && i < 5; ++i)
    {
        // The first \x01 splits the part: "m1\x01{}" gives 2, so the id is "m1" and the content
        // starts at byte 3. Without a separator the result is -1, which max() turns into an empty
        // id.
        const int nSplit = listParts[i].indexOf('\x01');
        const QString strId = QString::fromUtf8(listParts[i].left(std::max(nSplit, 0)));
        // The id becomes a file name, so one that the source's own rule rejects is not written.
        if (nSplit <= 0 || !ml::view::CCloudLibrarySource::IsSafeLibraryId(strId))
        {
            continue;
        }
        QFile material(strFolder + QStringLiteral("materials/") + strId + QStringLiteral(".json"));
        material.open(QIODevice::WriteOnly);
        material.write(listParts[i].mid(nSplit + 1));
    }

    ml::view::CCloudLibrarySource source;
    bool bFinished = false;
    bool bReady = false;
    ml::view::CCloudLibrarySource::CContent content;
    // Both connections are made before Fetch(), so a signal sent during that call is not missed.
    QObject::connect(&source, &ml::view::CCloudLibrarySource::libraryReady,
                     [&](const QString&, const ml::view::CCloudLibrarySource::CContent& ready) {
                         bReady = true;
                         content = ready;
                     });
    QObject::connect(&source, &ml::view::CCloudLibrarySource::fetchFinished,
                     [&](const QString&) { bFinished = true; });
    source.Fetch(strCache, QStringLiteral("lib"));
    const QDeadlineTimer deadline(10000);
    while (!bFinished)
    {
        // Checked before each turn of the loop, so a fetch that never finishes aborts after ten
        // seconds instead of hanging.
        mlfuzz::Check(!deadline.hasExpired(), "the library is read in bounded time");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Finishing without a library is an accepted outcome and leaves nothing to check.
    if (!bReady)
    {
        return 0;
    }
    mlfuzz::Check(!content.jsonLibrary.isEmpty() || !content.strReadError.isEmpty(),
                  "a library that reaches the view is an object, or says why it could not be read");
    const QString strTextures = strFolder + QStringLiteral("textures/");
    for (auto it = content.hashPreviews.cbegin(); it != content.hashPreviews.cend(); ++it)
    {
        // The name is meaningful only if the path starts with the texture folder, which the check
        // below tests first. A name of "." passes the slash and ".." tests, but its cleaned path
        // is the folder itself, without the final "/", so the last condition rejects it.
        const QString strName = it.value().mid(strTextures.size());
        mlfuzz::Check(
            it.value().startsWith(strTextures) && !strName.isEmpty() && !strName.contains(QLatin1Char('/')) &&
                !strName.contains(QLatin1Char('\\')) && strName != QLatin1String("..") &&
                QDir::cleanPath(it.value()).startsWith(QDir::cleanPath(strTextures) + QLatin1Char('/')),
            "a preview lies in the library's texture folder");
    }
    return 0;
}
