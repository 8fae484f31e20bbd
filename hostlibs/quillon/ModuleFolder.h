#pragma once

#include <QString>

namespace quillon
{
// The folder of the file this library was loaded from, ending in "/"; empty when unknown.
QString LibraryFolder();
// The file name of the view program on this platform.
QString ViewProgramFileName();
} // namespace quillon
