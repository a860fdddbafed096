#include "common/debug/DebugFlag.h"

#include <atomic>

namespace vesk {
namespace {
std::atomic<bool> g_debug{false};
}

bool debugEnabled()
{
    return g_debug.load(std::memory_order_relaxed);
}

void setDebugEnabled(bool on)
{
    g_debug.store(on, std::memory_order_relaxed);
}

} // namespace vesk
