#include "FileSizeLimit.h"

// No per-process file size limit here; the tests that need one skip.
CFileSizeLimit::CFileSizeLimit(long long)
{
}

CFileSizeLimit::~CFileSizeLimit()
{
}
