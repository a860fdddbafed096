#include "acn/base/Win_CDLInterface.h"

#include <cstdarg>
#include <cstdio>
#include <new>

Win_CDLInterface::Win_CDLInterface()
{
    m_records.Init(sizeof(LogRecord), kMaxRecords);
    SetWorkerName("acn-log");
}

// Output is already gone here, so a worker still running cannot be shut
// down the ordinary way; CObjectSync's destructor deals with that bug.
Win_CDLInterface::~Win_CDLInterface() = default;

void Win_CDLInterface::Log(std::uint32_t context, std::int32_t level, std::uint32_t category,
                           std::uint32_t type, const char *format, ...)
{
    if (!IsLogEnabled(level, category, type))
        return;
    void *block = m_records.Alloc();
    if (!block)
        return;
    auto *record = new (block) LogRecord;
    record->context = context;
    record->level = level;
    record->category = category;
    record->type = type;
    // Cut at kTextLength characters, without a mark: the record has room
    // for exactly that and the NUL.
    record->text[kTextLength] = '\0';
    va_list args;
    va_start(args, format);
    std::vsnprintf(record->text, sizeof(record->text), format, args);
    va_end(args);
    if (!Post(record))
        m_records.Free(record);
}

bool Win_CDLInterface::Start(std::int32_t priority, std::int32_t lockTimeoutMs)
{
    std::lock_guard guard(m_countMutex);
    const bool running = m_startCount > 0 || CObjectSync::Start(false, false, priority, lockTimeoutMs);
    m_records.Preallocate(kRecordsPerStart);
    if (running)
        ++m_startCount;
    return running;
}

void Win_CDLInterface::Stop()
{
    std::lock_guard guard(m_countMutex);
    if (m_startCount < 1)
        return;
    if (--m_startCount > 0)
        return;
    Shutdown();
}

void Win_CDLInterface::ShutdownWorker()
{
    std::lock_guard guard(m_countMutex);
    m_startCount = 0;
    Shutdown();
}

std::int32_t Win_CDLInterface::GetStartCount()
{
    std::lock_guard guard(m_countMutex);
    return m_startCount;
}

const CBlockPool &Win_CDLInterface::GetRecordPool() const
{
    return m_records;
}

void Win_CDLInterface::ProcessItem(void *item)
{
    auto *record = static_cast<LogRecord *>(item);
    Output(record->context, record->level, record->category, record->type, record->text);
    m_records.Free(record);
}

void Win_CDLInterface::DiscardItem(void *item)
{
    m_records.Free(item);
}
