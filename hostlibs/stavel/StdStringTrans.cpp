/*
 * Widens local 8-bit text through QString, by length, not up to a null.
 */
#include "stavel/StdStringTrans.h"

#include <QString>

namespace kvt
{
std::wstring StdStringTrans::StringToWString(const std::string& str)
{
    return QString::fromLocal8Bit(str.data(), static_cast<int>(str.size())).toStdWString();
}
} // namespace kvt
