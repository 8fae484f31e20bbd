#pragma once

#include <string>

#if defined(_WIN32)
#if defined(STAVEL_BUILDING)
#define STAVEL_EXPORT __declspec(dllexport)
#else
#define STAVEL_EXPORT __declspec(dllimport)
#endif
#else
#define STAVEL_EXPORT __attribute__((visibility("default")))
#endif

namespace kvt
{
class STAVEL_EXPORT StdStringTrans
{
public:
    // Local 8-bit text (UTF-8 on Linux) to wide characters; invalid bytes become U+FFFD.
    static std::wstring StringToWString(const std::string& str);
};
} // namespace kvt
