#include "platform/SpinLock.h"

#include <thread>

namespace platform {

namespace {
// About as long as a holder needs for a free-list pop on a busy core.
constexpr int kSpinsBeforeYield = 64;
} // namespace

void SpinLock::lockContended()
{
    for (int spins = 0; !try_lock(); ++spins) {
        if (spins >= kSpinsBeforeYield)
            std::this_thread::yield();
    }
}

} // namespace platform
