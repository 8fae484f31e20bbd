// The view program's first line of standard output, its window id: any bytes give either
// nothing or the decimal of an X11 window id (1 to 2^32 - 1) that the line, blanks around it
// aside, spells in digits.

#include "FuzzSupport.h"
#include "ViewLine.h"

#include <cctype>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const QByteArray line(reinterpret_cast<const char*>(pData), static_cast<int>(nSize));
    const QString strId = quillon::ParseWindowId(line);

    // What the line spells, worked out apart: digits only, at most 20, no overflow past 32 bits.
    const QByteArray text = line.trimmed();
    bool bDigits = !text.isEmpty() && text.size() <= 20;
    unsigned long long nValue = 0;
    for (const char ch : text)
    {
        bDigits = bDigits && std::isdigit(static_cast<unsigned char>(ch)) != 0;
        if (bDigits && nValue <= 0xFFFFFFFFull)
        {
            nValue = nValue * 10 + static_cast<unsigned>(ch - '0');
        }
    }
    const bool bWindow = bDigits && nValue != 0 && nValue <= 0xFFFFFFFFull;
    mlfuzz::Check(strId.isEmpty() != bWindow, "a window id is taken exactly when the line spells one");
    mlfuzz::Check(!bWindow || strId == QString::number(nValue), "the id is the one the line spells");
    return 0;
}
