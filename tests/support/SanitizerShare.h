#pragma once

// Random rounds cost many times more under the sanitizers: there a quarter of them are run, of
// the same kinds, so that a suite keeps within its time-out on a small machine.

namespace mltest
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSanitizerShare = 4;
#else
constexpr int kSanitizerShare = 1;
#endif
} // namespace mltest
