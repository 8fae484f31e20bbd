/*
 * Reports FIFOs as unavailable: creation fails and release does nothing.
 */
#include "Fifos.h"

namespace ml::test
{
const bool kHasFifos = false;

bool MakeFifo(const QString&)
{
    return false;
}

void ReleaseFifoReader(const QString&)
{
}
} // namespace ml::test
