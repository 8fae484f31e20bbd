#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QJsonObject>
#include <QString>
#include <quillon/CCloudClient.h>

class CMaterialRequestHandler;
namespace kvt
{
class CAppearanceInstance;
}

namespace ml
{
// The host project's user appearance library.
inline const std::string kProjectLibraryName = "Customer Library";

// The members of "AddMaterialToProject" and "AddMaterialToFavorite".
struct CLibraryMaterialRequest
{
    QString strMaterialId;
    QString strMaterialJson;
    bool bCloudMaterial = false;
    QString strLibType;
    QString strLibId;

    // False when the parameter text is no JSON object.
    static bool Parse(const QString& strParameter, CLibraryMaterialRequest& request);
    static CLibraryMaterialRequest From(const QJsonObject& request);
    // Only a cloud material of the system library is fetched from the material client.
    bool FetchesProperties() const;
    // The material text to copy: fetched, within the bound, for a cloud material of the system
    // library.
    QString MaterialText(CMaterialRequestHandler& requestHandler,
                         const CCloudClient::CBound& bound = CCloudClient::CBound()) const;
};

// Text for the appearance model: local 8-bit bytes up to the first zero byte.
std::string ToModelString(const QString& strText);
// Text of the appearance model: decoded from local 8-bit up to the first zero byte.
QString FromModelString(const std::string& strText);

// The id and name of the instances [nFrom, nTo) as they hold them (null ones skipped), in order.
std::vector<std::pair<QString, QString>> NamesOfInstances(
    const std::vector<std::shared_ptr<kvt::CAppearanceInstance>>& vecInstances, std::size_t nFrom,
    std::size_t nTo);

// {"MaterialJson": text}, the answer that announces a new material.
QString MaterialAnswer(const QString& strMaterialJson);
} // namespace ml
