// The launch block as a view program reads it from the shared-memory segment: any bytes either
// decode to a block that encodes and decodes to the same block, or are refused.

#include "FuzzSupport.h"

#include <quillon/LaunchBlock.h>

namespace
{
bool SameBlock(const CLaunchBlock& a, const CLaunchBlock& b)
{
    return a.strClientId == b.strClientId && a.strViewArgument == b.strViewArgument &&
           a.strOptions == b.strOptions && a.strEngineType == b.strEngineType &&
           a.strUserToken == b.strUserToken && a.strCacheDir == b.strCacheDir &&
           a.nParentWindow == b.nParentWindow;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(pData), static_cast<int>(nSize));
    CLaunchBlock block;
    if (!CLaunchBlock::Decode(bytes, block))
    {
        return 0;
    }
    CLaunchBlock again;
    mlfuzz::Check(CLaunchBlock::Decode(block.Encode(), again), "an encoded block decodes");
    mlfuzz::Check(SameBlock(block, again), "a block survives encode and decode");
    return 0;
}
