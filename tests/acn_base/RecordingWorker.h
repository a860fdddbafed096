#pragma once

#include "acn/base/CObjectSync.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A CObjectSync whose items are numbers (cast to pointers). It records what
// was processed and discarded, on which thread, and lets a test run code
// inside either call (to block the worker, stop it from within, ...).
class RecordingWorker : public CObjectSync
{
public:
    struct Call
    {
        std::intptr_t item;
        std::thread::id thread;
        std::int32_t queueLength;
    };

    ~RecordingWorker() override { Shutdown(); }

    bool PostNumber(std::intptr_t n) { return Post(reinterpret_cast<void *>(n)); }

    std::vector<Call> processed() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_processed;
    }
    std::vector<Call> discarded() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_discarded;
    }
    std::size_t handledCount() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_processed.size() + m_discarded.size();
    }
    static std::vector<std::intptr_t> items(const std::vector<Call> &calls)
    {
        std::vector<std::intptr_t> out;
        for (const Call &call : calls)
            out.push_back(call.item);
        return out;
    }

    // Called inside ProcessItem / DiscardItem, after the call was recorded.
    std::function<void(std::intptr_t)> onProcess;
    std::function<void(std::intptr_t)> onDiscard;

protected:
    void ProcessItem(void *item) override
    {
        record(m_processed, item);
        if (onProcess)
            onProcess(reinterpret_cast<std::intptr_t>(item));
    }
    void DiscardItem(void *item) override
    {
        record(m_discarded, item);
        if (onDiscard)
            onDiscard(reinterpret_cast<std::intptr_t>(item));
    }

private:
    void record(std::vector<Call> &calls, void *item)
    {
        const std::int32_t length = GetQueueLength();
        std::lock_guard<std::mutex> guard(m_mutex);
        calls.push_back({reinterpret_cast<std::intptr_t>(item), std::this_thread::get_id(), length});
    }

    mutable std::mutex m_mutex;
    std::vector<Call> m_processed;
    std::vector<Call> m_discarded;
};
