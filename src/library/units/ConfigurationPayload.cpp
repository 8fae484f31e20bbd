#include "library/units/ConfigurationPayload.h"

#include "bridge/units/JsonWriter.h"

namespace ml
{
namespace
{
std::vector<char> WriteWithin(const CFlatJsonWriter& writer, std::size_t nMaxBytes)
{
    // Sized first, so a text the transport could never carry is not built at all.
    if (writer.Size() > nMaxBytes)
    {
        return {};
    }
    return writer.Write();
}
} // namespace

std::vector<char> EncodeConfigurationPayload(const CConfigurationInfo& info, std::size_t nMaxBytes)
{
    CFlatJsonWriter writer;
    writer.AddString(QStringLiteral("UserToken"), info.strUserToken);
    writer.AddString(QStringLiteral("EngineType"), info.strEngineType);
    writer.AddString(QStringLiteral("LibIdList"), info.strLibIdList);
    writer.AddString(QStringLiteral("SysJsonString"), info.strSysJsonString);
    writer.AddString(QStringLiteral("TexturePath"), info.strTexturePath);
    writer.AddString(QStringLiteral("ProJsonString"), info.strProJsonString);
    writer.AddBool(QStringLiteral("ApplyBtnStatus"), info.bApplyBtnStatus);
    writer.AddString(QStringLiteral("CacheDir"), info.strCacheDir);
    return WriteWithin(writer, nMaxBytes);
}

std::vector<char> EncodeCustomizedEventBytes(const QString& strEventName, const std::vector<char>& vecPayload,
                                             std::size_t nMaxBytes)
{
    // Empty parameters are left out, as in every dialog message.
    CFlatJsonWriter writer;
    writer.AddString(QStringLiteral("MessageType"), QStringLiteral("SendCustomizedEvent"));
    if (!strEventName.isEmpty())
    {
        writer.AddString(QStringLiteral("Parameter1"), strEventName);
    }
    if (!vecPayload.empty())
    {
        writer.AddUtf8String(QStringLiteral("Parameter2"), vecPayload.data(), vecPayload.size());
    }
    return WriteWithin(writer, nMaxBytes);
}
} // namespace ml
