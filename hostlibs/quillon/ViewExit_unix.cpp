#include "ViewExit.h"

namespace quillon
{
// QProcess gives the terminating signal as the exit code of a crashed process here.
int CrashSignal(int nExitCode)
{
    return nExitCode > 0 ? nExitCode : 0;
}
} // namespace quillon
