#pragma once

// What a crashed view's exit code says, which differs between systems.

namespace quillon
{
// The signal that ended a process that QProcess reports as crashed with this exit code; 0 where
// the system has no signals.
int CrashSignal(int nExitCode);
} // namespace quillon
