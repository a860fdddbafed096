#include "platform/MillisecondClock.h"

#include <atomic>
#include <chrono>

namespace platform {

namespace {

std::atomic<std::uint32_t> g_offset{0};
std::atomic<const MonotonicClock *> g_source{nullptr};
std::atomic<int> g_resolutionHolders{0};

std::uint32_t sourceMs()
{
    const MonotonicClock *source = g_source.load(std::memory_order_acquire);
    const auto sinceEpoch =
        (source ? source->now() : MonotonicClock::system().now()).time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

} // namespace

std::uint32_t MillisecondClock::now()
{
    return sourceMs() + g_offset.load(std::memory_order_relaxed);
}

void MillisecondClock::setOffset(std::uint32_t offsetMs)
{
    g_offset.store(offsetMs, std::memory_order_relaxed);
}

std::uint32_t MillisecondClock::offset()
{
    return g_offset.load(std::memory_order_relaxed);
}

void MillisecondClock::startAt(std::uint32_t valueMs)
{
    g_offset.store(valueMs - sourceMs(), std::memory_order_relaxed);
}

const MonotonicClock *MillisecondClock::setSource(const MonotonicClock *clock)
{
    return g_source.exchange(clock, std::memory_order_acq_rel);
}

bool MillisecondClock::beginResolution()
{
    g_resolutionHolders.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void MillisecondClock::endResolution()
{
    int holders = g_resolutionHolders.load(std::memory_order_relaxed);
    while (holders > 0 && !g_resolutionHolders.compare_exchange_weak(holders, holders - 1,
                                                                     std::memory_order_relaxed)) {
    }
}

int MillisecondClock::resolutionHolders()
{
    return g_resolutionHolders.load(std::memory_order_relaxed);
}

} // namespace platform
