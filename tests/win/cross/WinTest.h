/*
 * Supplies macros that define test cases and check conditions inside them. WT_CASE pairs a case
 * function with a static CRegistrar, so its name and address reach the constructor without a
 * hand-written list. Within the body, a check that turns out false hands its source location and a
 * text to Fail. Those registrar objects are built during static initialization, so RunAll belongs
 * in main or later.
 */
#pragma once

// A small check framework for the tests that run under Wine: there is no Qt for this target.

#include <sstream>
#include <string>

namespace wintest
{
using CaseFunction = void (*)();

struct CRegistrar
{
    CRegistrar(const char* szName, CaseFunction pfnCase);
};

// Names the table row that the checks below it belong to, for the failure lines.
class CRow
{
public:
    explicit CRow(std::string strName);
    ~CRow();

private:
    std::string m_strPrevious;
};

void Fail(const char* szFile, int nLine, const std::string& strWhat);
int RunAll(int argc, char** argv);
} // namespace wintest

// The forward declaration lets the registrar take the function's address before the body exists;
// the last line is left open so that the braces after the macro become that body. The name must be
// a plain identifier, unique within its source file, because it is also pasted into the
// registrar's variable name.
#define WT_CASE(name)                                                                                        \
    static void name();                                                                                      \
    static const wintest::CRegistrar s_registrar_##name(#name, &name);                                       \
    static void name()

// Has no return of its own, unlike WT_REQUIRE, so it suits checks whose failure leaves later
// statements meaningful. The do/while (0) wrapper makes it one statement, which keeps an unbraced
// if/else around it intact.
#define WT_CHECK(cond)                                                                                       \
    do                                                                                                       \
    {                                                                                                        \
        if (!(cond))                                                                                         \
            wintest::Fail(__FILE__, __LINE__, "check failed: " #cond);                                       \
    } while (0)

// Each argument is evaluated once for its value, so a call with side effects is not repeated for
// the message; the references also keep a returned temporary alive until the text is built. Both
// values need operator<< for a narrow stream as well as ==.
#define WT_CHECK_EQ(actual, expected)                                                                        \
    do                                                                                                       \
    {                                                                                                        \
        const auto& wtActual = (actual);                                                                     \
        const auto& wtExpected = (expected);                                                                 \
        if (!(wtActual == wtExpected))                                                                       \
        {                                                                                                    \
            std::ostringstream wtText;                                                                       \
            wtText << #actual " == " #expected ": got " << wtActual << ", expected " << wtExpected;          \
            wintest::Fail(__FILE__, __LINE__, wtText.str());                                                 \
        }                                                                                                    \
    } while (0)

// Ends the case (or the row's lambda) when a precondition fails.
#define WT_REQUIRE(cond)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        if (!(cond))                                                                                         \
        {                                                                                                    \
            wintest::Fail(__FILE__, __LINE__, "required: " #cond);                                           \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)
