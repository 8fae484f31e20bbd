#pragma once

#include "stavel/StavelExport.h"

#include <string>

namespace kvt
{
class STAVEL_EXPORT StdStringTrans
{
public:
    // Local 8-bit text (UTF-8 on Linux) to wide characters; invalid bytes become U+FFFD.
    static std::wstring StringToWString(const std::string& str);
};
} // namespace kvt
