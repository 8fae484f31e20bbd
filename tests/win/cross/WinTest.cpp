/*
 * Collects test cases, runs them one after another and prints a result line for each. CRegistrar
 * objects fill the list that RunAll walks; before each case RunAll clears the failure count and
 * the row name. Fail raises that count and prints the row name that CRow sets and later restores.
 * Both are unguarded globals, so checks belong on the thread that runs the cases.
 */
#include "WinTest.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace wintest
{
namespace
{
struct CCase
{
    const char* szName;
    CaseFunction pfnCase;
};

// The list is built on first use, so registrars that are static objects in other source files can
// add to it in whatever order they are initialised.
std::vector<CCase>& Cases()
{
    static std::vector<CCase> s_vecCases;
    return s_vecCases;
}

int g_nCaseFailures = 0;
std::string g_strRow;
} // namespace

CRegistrar::CRegistrar(const char* szName, CaseFunction pfnCase)
{
    Cases().push_back({szName, pfnCase});
}

CRow::CRow(std::string strName)
    : m_strPrevious(g_strRow)
{
    g_strRow = std::move(strName);
}

CRow::~CRow()
{
    g_strRow = m_strPrevious;
}

void Fail(const char* szFile, int nLine, const std::string& strWhat)
{
    ++g_nCaseFailures;
    const char* szBase = std::strrchr(szFile, '/');
    std::printf("    %s:%d: %s%s%s%s\n", szBase ? szBase + 1 : szFile, nLine, g_strRow.empty() ? "" : "[",
                g_strRow.c_str(), g_strRow.empty() ? "" : "] ", strWhat.c_str());
    std::fflush(stdout);
}

// Runs every case, or those whose name contains the first argument.
int RunAll(int argc, char** argv)
{
    const char* szFilter = argc > 1 ? argv[1] : nullptr;
    int nPassed = 0;
    int nFailed = 0;
    for (const CCase& testCase : Cases())
    {
        if (szFilter != nullptr && std::strstr(testCase.szName, szFilter) == nullptr)
        {
            continue;
        }
        g_nCaseFailures = 0;
        g_strRow.clear();
        const auto tStart = std::chrono::steady_clock::now();
        try
        {
            testCase.pfnCase();
        }
        catch (const std::exception& error)
        {
            Fail(__FILE__, __LINE__, std::string("exception: ") + error.what());
        }
        const auto nMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart)
                .count();
        std::printf("%s %s (%lld ms)\n", g_nCaseFailures == 0 ? "PASS" : "FAIL", testCase.szName,
                    static_cast<long long>(nMs));
        std::fflush(stdout);
        ++(g_nCaseFailures == 0 ? nPassed : nFailed);
    }
    std::printf("%d passed, %d failed\n", nPassed, nFailed);
    // A filter that matches no case also gives 1, so a mistyped name does not look like success.
    return nFailed == 0 && nPassed > 0 ? 0 : 1;
}
} // namespace wintest
