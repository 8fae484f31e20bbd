/*
 * Holds the payload table and the text conversions that the runner and its peer share. Payloads
 * are looked up by name, and window handles travel as decimal text that HandleText writes and
 * ParseHandle reads back.
 */
#include "WinTestShared.h"

#include <cwchar>
#include <shellapi.h>

namespace wintest
{
const std::vector<CPayload>& Payloads()
{
    // The explicit length 3 in the last row keeps the zero byte; without it the string would end
    // at "a".
    static const std::vector<CPayload> s_vecPayloads = {
        {"ascii", "{\"MessageType\":\"CheckMaterialName\"}", ""},
        // Chinese material name, UTF-8: 3 bytes per character.
        {"chinese", "{\"name\":\"\xe9\x87\x91\xe5\xb1\x9e\xe6\xbc\x86 \xe6\x9d\x90\xe8\xb4\xa8\"}", ""},
        {"junk-after-data", "{\"MessageType\":\"Exit\"}", "GARBAGE-WITHOUT-ZERO"},
        {"empty", "", ""},
        {"embedded-zero", std::string("a\0b", 3), "tail"},
    };
    return s_vecPayloads;
}

const CPayload* FindPayload(const std::string& strName)
{
    for (const CPayload& payload : Payloads())
    {
        if (strName == payload.szName)
        {
            // Stays valid after return, since the table is static and const.
            return &payload;
        }
    }
    return nullptr;
}

std::vector<char> ToBytes(const std::string& str)
{
    return std::vector<char>(str.begin(), str.end());
}

std::wstring Utf8ToWide(const std::string& str)
{
    if (str.empty())
    {
        return {};
    }
    // The first call only measures. Passing the byte count keeps embedded zeros and adds no
    // terminator: "a\0b" gives 3 characters.
    const int nChars = MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), nullptr, 0);
    std::wstring strWide(static_cast<std::size_t>(nChars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), strWide.data(), nChars);
    return strWide;
}

std::wstring HandleText(ml::platform::NativeWindowHandle hWindow)
{
    return std::to_wstring(static_cast<unsigned long long>(hWindow));
}

ml::platform::NativeWindowHandle ParseHandle(const std::wstring& strText)
{
    // Base 10 must match HandleText: 0xABC is written as "2748". Text without digits gives 0.
    return static_cast<ml::platform::NativeWindowHandle>(std::wcstoull(strText.c_str(), nullptr, 10));
}

std::vector<std::wstring> CommandLineArguments()
{
    int nArgs = 0;
    LPWSTR* pArgs = CommandLineToArgvW(GetCommandLineW(), &nArgs);
    std::vector<std::wstring> vecArgs;
    for (int i = 0; pArgs != nullptr && i < nArgs; ++i)
    {
        vecArgs.emplace_back(pArgs[i]);
    }
    // The pointers and their strings share one block, so one call frees them after copying.
    LocalFree(pArgs);
    return vecArgs;
}
} // namespace wintest
