#include "FileSizeLimit.h"

#include <csignal>
#include <sys/resource.h>

CFileSizeLimit::CFileSizeLimit(long long nMaxBytes)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
    {
        return;
    }
    m_nOldSoft = limit.rlim_cur;
    // A write past the limit then fails with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = static_cast<rlim_t>(nMaxBytes);
    m_bActive = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

CFileSizeLimit::~CFileSizeLimit()
{
    if (!m_bActive)
    {
        return;
    }
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(m_nOldSoft);
    setrlimit(RLIMIT_FSIZE, &limit);
}
