// Favourites reload from a folder built from the input: up to eight files, each with a name the
// input picks (a proper id, a near miss, or free text) and content from the input. The handshake
// reloads them; the stored library lists exactly the files that hold their own material, the
// event made from the files is Qt's route of that library byte for byte, the folder is left as it
// was, and a new favourite is named apart from every stored one.

#include "FuzzDialog.h"
#include "FuzzSupport.h"
#include "MessageReference.h"
#include "library/units/ConfigurationPayload.h"
#include "operations/units/FavoriteStore.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace
{
// FileName picks from these by remainder. Two files can draw the same name, in which case the
// later one overwrites the earlier.
const char* const kIds[] = {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210",
                            "00000000000000000000000000000000", "ABCDEF0123456789ABCDEF0123456789", "short"};

// Kinds 0 to 199 take a listed id, 40 values for each of the five: kind 7 gives 7 % 5 = 2, the
// third id. Kinds 200 to 229 take free text with the suffix, and the rest free text without it.
// The result may be empty or hold a slash, so the caller has to filter it.
QString FileName(mlfuzz::CInput& input)
{
    const std::uint8_t nKind = input.Byte();
    if (nKind < 200)
    {
        return QLatin1String(kIds[nKind % 5]) + QStringLiteral(".json");
    }
    if (nKind < 230)
    {
        return QString::fromUtf8(input.Chunk(40)) + QStringLiteral(".json");
    }
    return QString::fromUtf8(input.Chunk(40));
}

// Content that does not parse gives a null document, whose object is empty and whose isObject is
// false. An id that is not a string reads as empty and cannot match, because the caller passes no
// empty stem. The name must be a string but may be empty.
bool IsStoredMaterial(const QString& strStem, const QByteArray& content)
{
    const QJsonDocument document = QJsonDocument::fromJson(content);
    const QJsonObject material = document.object();
    return document.isObject() && material.value(QStringLiteral("id")).toString() == strStem &&
           material.value(QStringLiteral("name")).isString();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    mlfuzz::CFuzzDialog& d = mlfuzz::FreshDialog();

    mlfuzz::CInput input(pData, nSize);
    const int nFiles = input.Byte() % 9;
    for (int i = 0; i < nFiles && !input.Empty(); ++i)
    {
        const QString strName = FileName(input);
        const QByteArray content = i + 1 == nFiles ? input.Rest() : input.Chunk(255);
        if (strName.isEmpty() || strName.contains(QLatin1Char('/')) || strName == QLatin1String(".") ||
            strName == QLatin1String(".."))
        {
            continue;
        }
        QFile file(d.strFavorites + strName);
        if (file.open(QIODevice::WriteOnly))
        {
            file.write(content);
        }
    }
    const QMap<QString, QByteArray> mapBefore = mlfuzz::FolderContents(d.strFavorites);

    // What a reload lists: each "<id>.json" holding its own material.
    QMap<QString, QString> mapExpected;
    for (auto it = mapBefore.cbegin(); it != mapBefore.cend(); ++it)
    {
        if (it.key().endsWith(QLatin1String(".json")) && !it.key().contains(QLatin1Char('/')))
        {
            const QString strStem = it.key().chopped(5);
            if (!strStem.isEmpty() && IsStoredMaterial(strStem, it.value()))
            {
                mapExpected.insert(
                    strStem,
                    QJsonDocument::fromJson(it.value()).object().value(QStringLiteral("name")).toString());
            }
        }
    }
    const ml::CStoredFavorites stored = ml::ReadStoredFavorites(d.strFavorites);
    const QByteArray baLibrary = ml::FavoriteLibraryBytes(d.strFavorites, stored.listFiles);
    const QJsonDocument library = QJsonDocument::fromJson(baLibrary);
    // As the view's sender makes it from the files: the whole library's event, byte for byte.
    ml::CFavoriteConfigurationStream stream(d.strFavorites, stored.listFiles);
    const std::size_t nCounted = stream.Prepare();
    QByteArray message;
    stream.Write([&message](const char* pPiece, std::size_t nPiece) {
        message.append(pPiece, static_cast<int>(nPiece));
        return true;
    });
    mlfuzz::Check(static_cast<std::size_t>(message.size()) == nCounted,
                  "the favourites event is as long as counted");
    mlfuzz::Check(message == mltest::FavoritesReference(baLibrary, d.strFavorites),
                  "the favourites event made from the files is Qt's, byte for byte");
    mlfuzz::Check(library.isObject(), "the stored library is a JSON object");
    const QJsonArray instances = library.object().value(QStringLiteral("instances")).toArray();
    mlfuzz::Check(stored.mapNames == mapExpected, "the stored favourites are exactly the whole ones");
    mlfuzz::Check(instances.size() == mapExpected.size(), "one instance per stored favourite");
    for (const QJsonValue& value : instances)
    {
        const QJsonObject material = value.toObject();
        const QString strId = material.value(QStringLiteral("id")).toString();
        mlfuzz::Check(mapExpected.value(strId, QStringLiteral("\x01")) ==
                          material.value(QStringLiteral("name")).toString(),
                      "an instance is the stored material");
    }

    // Through the dialog: the handshake reloads, then a new favourite takes a free name.
    mlfuzz::Request(QStringLiteral("RequestConfigurationInfo"), QString());
    mlfuzz::Check(mlfuzz::FolderContents(d.strFavorites) == mapBefore, "a reload changes no file");
    const QString strName = mapExpected.isEmpty() ? QStringLiteral("Oak") : mapExpected.first();
    QJsonObject parameter;
    parameter.insert(QStringLiteral("MaterialJson"),
                     QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("id"), QStringLiteral("x")},
                                                                 {QStringLiteral("name"), strName}})
                                           .toJson(QJsonDocument::Compact)));
    parameter.insert(QStringLiteral("LibType"), QStringLiteral("project"));
    mlfuzz::Request(QStringLiteral("AddMaterialToFavorite"),
                    QString::fromUtf8(QJsonDocument(parameter).toJson(QJsonDocument::Compact)));
    const QMap<QString, QByteArray> mapAfter = mlfuzz::FolderContents(d.strFavorites);
    QSet<QString> setStoredNames;
    for (const QString& strStored : mapExpected)
    {
        setStoredNames.insert(strStored);
    }
    int nNew = 0;
    for (auto it = mapAfter.cbegin(); it != mapAfter.cend(); ++it)
    {
        if (mapBefore.contains(it.key()) || it.key().contains(QLatin1Char('/')))
        {
            mlfuzz::Check(!mapBefore.contains(it.key()) || mapBefore.value(it.key()) == it.value(),
                          "stored favourites stay as they were");
            continue;
        }
        ++nNew;
        const QJsonObject material = QJsonDocument::fromJson(it.value()).object();
        mlfuzz::Check(!setStoredNames.contains(material.value(QStringLiteral("name")).toString()),
                      "a new favourite is named apart from the stored ones");
    }
    mlfuzz::Check(nNew == 1, "the new favourite is stored");
    return 0;
}
