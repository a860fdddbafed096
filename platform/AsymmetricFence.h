#pragma once

#include <atomic>

namespace platform {

// A store-load fence split in two unequal halves, for a fast path that one
// thread runs all the time and a slow path that other threads run rarely.
// The fast thread writes a flag, calls Light() and reads the other side's
// flag; the slow thread writes its flag, calls Heavy() and reads the fast
// one's. Either the fast thread sees the slow one's flag, or the slow one
// sees the fast one's: the guarantee of a full fence on both sides.
//
// Light() costs the fast path nothing but a compiler barrier: Heavy() makes
// every running thread of the process execute a full fence (the kernel's
// process-wide memory barrier) and costs microseconds. Where the kernel
// cannot do that, both halves are full fences.
//
// Only the flags written before and read after a fence are ordered by it;
// the data they guard still needs the acquire and release of the flags.
class AsymmetricFence
{
public:
    static void Light()
    {
        if (s_expedited.load(std::memory_order_relaxed))
            std::atomic_signal_fence(std::memory_order_seq_cst);
        else
            FullFence();
    }

    static void Heavy();

    // Sets the process up for the cheap Light() the first time it is
    // called; later calls do nothing. A Light() that runs before it (or
    // after it failed) is a full fence, so calling it is only a matter of
    // speed, from any thread.
    static void Prepare();

private:
    // Both halves' fence where the kernel cannot help: a read-modify-write
    // of one shared word. Such writes are ordered one after the other, so
    // of two threads the later one sees what the earlier stored before its
    // own; ThreadSanitizer follows this, where it cannot follow a fence.
    static void FullFence() { s_sharedWord.fetch_add(0, std::memory_order_acq_rel); }

    static std::atomic<bool> s_expedited;
    static std::atomic<unsigned> s_sharedWord;
};

} // namespace platform
