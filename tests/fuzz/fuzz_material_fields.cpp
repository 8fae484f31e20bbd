// The view's reader of plain material text against Qt's JSON parser: whatever it takes must be
// a JSON object the parser reads, with the same fields; the library read through it fails
// exactly where the parser of the whole text fails.

#include "FuzzSupport.h"
#include "LibraryText.h"
#include "MaterialFields.h"

#include <cstdlib>

#include <QJsonArray>
#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    mlfuzz::EnsureApplication();
    const QByteArray bytes(reinterpret_cast<const char*>(pData), static_cast<int>(nSize));
    ml::view::CMaterialFields fields;
    if (ml::view::ReadMaterialFields(bytes.constData(), bytes.size(), fields))
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject() ||
            !(fields == ml::view::MaterialFieldsOf(document.object())))
        {
            std::abort();
        }
        // The texture file's place, where told, holds its very text.
        if (fields.nTextureAt >= 0 &&
            QString::fromUtf8(bytes.mid(fields.nTextureAt, fields.nTextureLength)) != fields.strTextureFile)
        {
            std::abort();
        }
    }

    const QByteArray bytesLibrary = "{\"instances\":[" + bytes + "]}";
    QString strWholeError;
    const QJsonObject jsonWhole = ml::view::ParseLibraryText(bytesLibrary, strWholeError);
    QString strError;
    QVector<ml::view::CMaterialFields> vecRead;
    ml::view::ReadLibraryText(bytesLibrary, strError,
                              [&](const QByteArray&, int, int, const ml::view::CMaterialFields& fieldsRead) {
                                  vecRead.push_back(fieldsRead);
                              });
    if (strError != strWholeError)
    {
        std::abort();
    }
    if (strError.isEmpty())
    {
        QVector<ml::view::CMaterialFields> vecWhole;
        for (const QJsonValue& value : jsonWhole.value(QStringLiteral("instances")).toArray())
        {
            if (value.isObject())
            {
                vecWhole.push_back(ml::view::MaterialFieldsOf(value.toObject()));
            }
        }
        if (vecRead.size() != vecWhole.size() ||
            !std::equal(vecRead.cbegin(), vecRead.cend(), vecWhole.cbegin()))
        {
            std::abort();
        }
    }
    return 0;
}
