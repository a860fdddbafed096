#include "platform/AsymmetricFence.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

std::atomic<bool> AsymmetricFence::s_expedited{false};
std::atomic<unsigned> AsymmetricFence::s_sharedWord{0};

namespace {

long Membarrier(int command)
{
    return ::syscall(SYS_membarrier, command, 0, 0);
}

// Whether this process may ask for the expedited barrier: kernels before
// 4.14, and sandboxes that filter the call, refuse it.
bool RegisterExpedited()
{
    const long supported = Membarrier(MEMBARRIER_CMD_QUERY);
    if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED))
        return false;
    return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

bool Expedited()
{
    static const bool registered = RegisterExpedited();
    return registered;
}

} // namespace

void AsymmetricFence::Prepare()
{
    // Set only once registered: a thread that still reads false fences in
    // full, which pairs with either kind of Heavy().
    if (Expedited())
        s_expedited.store(true, std::memory_order_release);
}

void AsymmetricFence::Heavy()
{
    // A light side that read s_expedited as true did so after the
    // registration, which Expedited() then reports here as well.
    if (Expedited() && Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    FullFence();
}

} // namespace platform
