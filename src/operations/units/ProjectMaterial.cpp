/*
 * Turns a library request into material text and carries ids and names between Qt strings and the
 * appearance model. A request is parsed first; its flags then decide whether the text comes from
 * the request handler or from the request itself. Both string conversions use the local 8-bit
 * encoding, so what that encoding cannot hold does not survive a round trip.
 */
#include "operations/units/ProjectMaterial.h"

#include <cstring>
#include <orvane/AppearanceModel.h>

#include <quillon/CMaterialRequestHandler.h>
#include <quillon/Common.h>

namespace ml
{
bool CLibraryMaterialRequest::Parse(const QString& strParameter, CLibraryMaterialRequest& result)
{
    QJsonObject request;
    if (!Common::QStringToQJsonObject(strParameter, request))
    {
        return false;
    }
    // Reached only after a successful parse, so on failure the caller's result keeps its old
    // contents.
    result = From(request);
    return true;
}

CLibraryMaterialRequest CLibraryMaterialRequest::From(const QJsonObject& request)
{
    // Missing or wrongly typed members raise no error: they become empty strings, and a "true"
    // sent as text counts as false.
    CLibraryMaterialRequest result;
    result.strMaterialId = request.value(QStringLiteral("MaterialId")).toString();
    result.strMaterialJson = request.value(QStringLiteral("MaterialJson")).toString();
    result.bCloudMaterial = request.value(QStringLiteral("IsCloudMaterial")).toBool(false);
    result.strLibType = request.value(QStringLiteral("LibType")).toString();
    result.strLibId = request.value(QStringLiteral("LibId")).toString();
    return result;
}

bool CLibraryMaterialRequest::FetchesProperties() const
{
    return bCloudMaterial && strLibType == QLatin1String("system");
}

QString CLibraryMaterialRequest::MaterialText(CMaterialRequestHandler& requestHandler,
                                              const CCloudClient::CBound& bound) const
{
    return FetchesProperties() ? requestHandler.GetMaterialProperties(strLibId, strMaterialId, bound)
                               : strMaterialJson;
}

std::string ToModelString(const QString& strText)
{
    const QByteArray bytes = strText.toLocal8Bit();
    return std::string(bytes.constData(), std::strlen(bytes.constData()));
}

QString FromModelString(const std::string& strText)
{
    return QString::fromLocal8Bit(strText.c_str(), static_cast<int>(std::strlen(strText.c_str())));
}

std::vector<std::pair<QString, QString>> NamesOfInstances(
    const std::vector<std::shared_ptr<kvt::CAppearanceInstance>>& vecInstances, std::size_t nFrom,
    std::size_t nTo)
{
    std::vector<std::pair<QString, QString>> vecPairs;
    // Needs nFrom <= nTo <= vecInstances.size(): the subtraction is unsigned and the indexing
    // unchecked. With 2, 5 and a null at 3, two pairs come back, so positions do not match
    // indexes.
    vecPairs.reserve(nTo - nFrom);
    for (std::size_t nIndex = nFrom; nIndex < nTo; ++nIndex)
    {
        if (const auto& pInstance = vecInstances[nIndex])
        {
            vecPairs.emplace_back(FromModelString(pInstance->GetId()), FromModelString(pInstance->GetName()));
        }
    }
    return vecPairs;
}

QString MaterialAnswer(const QString& strMaterialJson)
{
    QJsonObject answer;
    // Inserted as a JSON string, not a nested object, so the receiver parses it separately.
    answer.insert(QStringLiteral("MaterialJson"), strMaterialJson);
    return Common::QJsonObjectToQString(answer);
}
} // namespace ml
