#pragma once

// The configuration that the view asks for, as the bytes that go on the wire.

#include <cstddef>
#include <vector>

#include <QString>

namespace ml
{
struct CConfigurationInfo
{
    QString strUserToken;
    QString strEngineType;
    QString strLibIdList;
    QString strSysJsonString;
    QString strTexturePath;
    QString strProJsonString;
    bool bApplyBtnStatus = false;
    QString strCacheDir; // the whole "CacheDir" text
};

// The payload of "ConfigMaterialLibViewEvent": compact JSON in UTF-8, as QJsonDocument renders
// it. Empty when it would be longer than nMaxBytes.
std::vector<char> EncodeConfigurationPayload(const CConfigurationInfo& info, std::size_t nMaxBytes);

// The dialog message "SendCustomizedEvent" for that event and a payload already in UTF-8: the
// bytes of EncodeDialogMessage(...).toUtf8() for the payload's text. Empty when they would be
// longer than nMaxBytes.
std::vector<char> EncodeCustomizedEventBytes(const QString& strEventName, const std::vector<char>& vecPayload,
                                             std::size_t nMaxBytes);
} // namespace ml
