#pragma once

#include "acn/base/CBlockPool.h"
#include "acn/base/CDLInterface.h"
#include "acn/base/CObjectSync.h"
#include "acn/base/LockRank.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

// The sink's machinery: filtered lines are formatted into pooled records and
// posted to one worker, which hands them to Output in post order. Output is
// left to the class that knows where lines go.
//
// The class that implements Output must call ShutdownWorker in its
// destructor, while Output still exists.
class Win_CDLInterface : public CDLInterface, protected CObjectSync
{
public:
    static constexpr std::size_t kTextLength = 256;
    // Records ever made; past that a line finds no record and is dropped,
    // which bounds what a flood of lines behind a slow Output can hold.
    static constexpr std::int32_t kMaxRecords = 4096;
    static constexpr std::int32_t kRecordsPerStart = 10;

    struct LogRecord
    {
        std::uint32_t context;
        std::int32_t level;
        std::uint32_t category;
        std::uint32_t type;
        char text[kTextLength + 1];
    };

    Win_CDLInterface();
    ~Win_CDLInterface() override;

    // Never fails towards the caller: a line is dropped when the filter
    // refuses it, no record is left, or the worker is not running.
    void Log(std::uint32_t context, std::int32_t level, std::uint32_t category, std::uint32_t type,
             const char *format, ...) override __attribute__((format(printf, 6, 7)));

    // The first Start launches the worker (batch mode, no lock); each
    // successful Start adds kRecordsPerStart records. A failed one counts
    // nothing.
    bool Start(std::int32_t priority, std::int32_t lockTimeoutMs) override;
    // Does nothing below one start; the Stop that brings the count to 0 ends
    // the worker and discards what is still queued.
    void Stop() override;

protected:
    // Ends a running worker whatever the count, discarding the queue; the
    // count is 0 afterwards.
    void ShutdownWorker();

    std::int32_t GetStartCount();
    const CBlockPool &GetRecordPool() const;

    void ProcessItem(void *item) override;
    void DiscardItem(void *item) override;

private:
    LockRank::Ranked<std::mutex, LockRank::kLogSinkStarts> m_countMutex;
    std::int32_t m_startCount = 0;
    CBlockPool m_records;
};
