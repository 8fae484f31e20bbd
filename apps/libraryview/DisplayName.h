#pragma once

#include <QString>

namespace ml::view
{
// A name as the view shows it: characters that are invisible or reorder the text around them
// (bidirectional controls, other format characters, control characters, line separators) and
// those that look like a path separator are written as "[U+XXXX]", so that what is shown is what
// the name holds. The name itself, and the file on disk, keep their characters.
QString DisplayName(const QString& strName);
} // namespace ml::view
