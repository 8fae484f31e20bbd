#include "ViewExit.h"

namespace quillon
{
// A crash is a fault code in the exit code, not a signal.
int CrashSignal(int /*nExitCode*/)
{
    return 0;
}
} // namespace quillon
