// A WM_COPYDATA send has nothing to wake: SendMessageTimeoutW ends at its reply wait, and
// there is no send without one.

#include "CopyDataChannel.h"

namespace ml::platform
{
void CCopyDataChannel::Interrupt()
{
}

void CCopyDataChannel::ClearInterrupt()
{
}

bool CCopyDataChannel::PostWithoutReply(const CCopyDataMessage& /*message*/) const
{
    return false; // WM_COPYDATA is sent, never posted
}
} // namespace ml::platform
