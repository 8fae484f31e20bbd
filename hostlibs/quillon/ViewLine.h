#pragma once

// What the view program says on its first line of standard output.

#include <QByteArray>
#include <QString>

namespace quillon
{
// The decimal window id of an X11 window (at most 32 bits, never 0), blanks around it allowed;
// empty for anything else.
QString ParseWindowId(const QByteArray& line);
} // namespace quillon
