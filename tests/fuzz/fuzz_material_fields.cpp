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
    }

    const QByteArray bytesLibrary = "{\"instances\":[" + bytes + "]}";
    QString strWholeError;
    const QJsonObject jsonWhole = ml::view::ParseLibraryText(bytesLibrary, strWholeError);
    QString strError;
    QVector<ml::view::CMaterialFields> vecRead;
    QVector<bool> vecCalled;
    ml::view::ReadLibraryText(
        bytesLibrary, strError,
        [&](int, int nIndex, const QByteArray&, int, int, const ml::view::CMaterialFields& fieldsRead) {
            vecRead[nIndex] = fieldsRead;
            vecCalled[nIndex] = true;
        },
        [&](int nCount, int) {
            vecRead.resize(nCount);
            vecCalled.fill(false, nCount);
        });
    if (strError != strWholeError)
    {
        std::abort();
    }
    if (strError.isEmpty())
    {
        const QJsonArray arrayWhole = jsonWhole.value(QStringLiteral("instances")).toArray();
        if (vecRead.size() != arrayWhole.size())
        {
            std::abort();
        }
        for (int i = 0; i < arrayWhole.size(); ++i)
        {
            if (vecCalled.at(i) != arrayWhole.at(i).isObject() ||
                (vecCalled.at(i) &&
                 !(vecRead.at(i) == ml::view::MaterialFieldsOf(arrayWhole.at(i).toObject()))))
            {
                std::abort();
            }
        }
    }
    return 0;
}
