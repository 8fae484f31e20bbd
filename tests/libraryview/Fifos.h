#pragma once

#include <QString>

// FIFOs for the tests of textures that must not be waited on; Windows has none.
namespace ml::test
{
extern const bool kHasFifos;
bool MakeFifo(const QString& strPath);
// Opens and closes a writer without waiting, so that a reader stuck on the FIFO is let go.
void ReleaseFifoReader(const QString& strPath);
} // namespace ml::test
