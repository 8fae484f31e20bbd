#pragma once

// Names that a worker reads out of the project while the dialog goes on. The registry takes them
// before it is next used; whoever comes first does the reading, the other waits for it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <QString>

namespace ml
{
class CPendingNames
{
public:
    using CPairs = std::vector<std::pair<QString, QString>>;
    using FnRead = std::function<CPairs()>;

    // fnRead gives the names when no worker has claimed the reading; it may run on any thread.
    explicit CPendingNames(FnRead fnRead);

    // For the worker: true when it is to read the names and Publish them; false when they are
    // being read or were read already.
    bool Claim();
    void Publish(CPairs vecPairs);
    // The claimed reading did not end (the names could not be had on the way): the registry
    // reads them itself.
    void Abandon();

    // For the registry: the names, read here when nobody has claimed them, waited for while a
    // worker reads them. Once; later calls give nothing.
    CPairs Take();
    // Whether Take would not wait.
    bool IsReady() const;

private:
    enum class EState
    {
        Unclaimed,
        Reading,
        Ready,
        Taken
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_cvReady;
    EState m_eState = EState::Unclaimed;
    FnRead m_fnRead;
    CPairs m_vecPairs;
};
} // namespace ml
