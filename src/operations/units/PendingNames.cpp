#include "PendingNames.h"

namespace ml
{
CPendingNames::CPendingNames(FnRead fnRead)
    : m_fnRead(std::move(fnRead))
{
}

bool CPendingNames::Claim()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_eState != EState::Unclaimed)
    {
        return false;
    }
    m_eState = EState::Reading;
    return true;
}

void CPendingNames::Publish(CPairs vecPairs)
{
    FnRead fnUnused;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_eState != EState::Reading)
        {
            return;
        }
        m_vecPairs = std::move(vecPairs);
        m_eState = EState::Ready;
        fnUnused = std::move(m_fnRead);
        m_fnRead = nullptr;
    }
    m_cvReady.notify_all();
    // What the reading would have needed is let go here, on the worker, not on the registry's thread.
}

void CPendingNames::Abandon()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_eState != EState::Reading)
        {
            return;
        }
        m_eState = EState::Unclaimed;
    }
    m_cvReady.notify_all();
}

CPendingNames::CPairs CPendingNames::Take()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A claimed reading ends in Publish or Abandon: it runs on the sender's worker, which bounds it.
    m_cvReady.wait(lock, [this] { return m_eState != EState::Reading; });
    if (m_eState == EState::Unclaimed)
    {
        // Taken from here on: a worker that comes later finds nothing to claim.
        m_eState = EState::Taken;
        const FnRead fnRead = std::move(m_fnRead);
        m_fnRead = nullptr;
        lock.unlock();
        return fnRead ? fnRead() : CPairs();
    }
    if (m_eState == EState::Taken)
    {
        return {};
    }
    m_eState = EState::Taken;
    return std::move(m_vecPairs);
}

bool CPendingNames::IsReady() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_eState == EState::Ready || m_eState == EState::Taken;
}
} // namespace ml
