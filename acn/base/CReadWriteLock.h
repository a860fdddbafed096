#pragma once

#include "acn/base/LockRank.h"
#include "platform/RecursiveSection.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// The reader/writer lock with which every front class of the stack guards
// its engine, and which a worker holds while it hands an item over.
//
// A writer holds a recursive section for as long as it holds the lock and
// announces itself; a reader that finds a writer announced passes through
// that section on entry, so a waiting writer keeps new readers out and
// cannot starve. The writer then waits for the readers already inside to
// leave. Without a writer, readers enter on the count alone.
//
// The count is kept in stripes, one cache line each, a thread always on the
// same one: readers on many threads (SDT's intake threads looking up
// discovery's cache, the socket engine's threads) would otherwise all write
// one line, and each entry and exit would wait for that line to come over
// from the CPU that wrote it last. A writer adds the stripes up.
//
// Rules for callers:
// - A thread that holds a shared entry asks for neither another shared
//   entry nor the exclusive lock: a writer waiting at that moment holds the
//   section, so the second request would wait for a reader that is itself.
//   Debug builds track shared entries per thread and abort on such a call.
// - The exclusive holder may take the lock again (each take needs its own
//   WriteUnlock) and may take shared entries.
class CReadWriteLock
{
public:
    static constexpr std::int32_t kMaxReaders = 20000;
    // Stripes of the reader count (see above).
    static constexpr std::size_t kStripes = 16;
    // Holders a stripe may count while no entry has gone to the overflow
    // count: all stripes full is exactly the limit, so while they stay
    // under it a reader needs to look at no other stripe.
    static constexpr std::int32_t kStripeQuota = kMaxReaders / std::int32_t(kStripes);
    static_assert(kStripeQuota * std::int32_t(kStripes) <= kMaxReaders);

    // rank places the lock in the stack's lock order (acn/base/LockRank.h).
    explicit CReadWriteLock(LockRank::Rank rank = LockRank::kNone);
    // Test seam: a stripe quota below the default (see kStripeQuota) sends
    // entries to the overflow count sooner; 0 sends every entry there.
    CReadWriteLock(LockRank::Rank rank, std::int32_t stripeQuotaForTesting);
    ~CReadWriteLock();
    CReadWriteLock(const CReadWriteLock &) = delete;
    CReadWriteLock &operator=(const CReadWriteLock &) = delete;

    // Waits without limit while a writer holds or waits for the lock. False
    // at once when kMaxReaders shared holders are already inside.
    bool ReadLock();
    void ReadUnlock();

    // timeoutMs bounds the whole acquisition, the wait behind another writer
    // included; any negative value waits without limit. False when the time
    // ran out, with nothing held.
    bool WriteLock(std::int32_t timeoutMs);
    void WriteUnlock();

    // Shared holders at this moment; for checks and tests.
    std::int32_t GetReaderCount() const;
    // True while a writer holds the lock or, already keeping new readers
    // out, waits for the readers inside to leave.
    bool HasWriter() const;

    // Test seam: lets the calling thread hold many shared entries at once,
    // standing in for as many holders, which debug builds otherwise refuse.
    // Safe only while no writer can come (it would wait for this thread).
    static void AllowSharedReentryForTesting(bool allow);

private:
    static constexpr std::size_t kCacheLine = 64;

    struct alignas(kCacheLine) Stripe
    {
        std::atomic<std::int32_t> holders{0};
    };

    // Entry without the section; false when a writer is about or the
    // limit is reached, with nothing held.
    bool TryEnterShared();
    // Counts the calling thread in within the limit; with watchWriter it
    // also backs out when a writer has announced itself. False with
    // nothing held.
    bool EnterCount(bool watchWriter);
    // Gives one holder back: the calling thread's stripe first, then the
    // overflow count, then any stripe. False when every count was 0.
    bool LeaveCount();
    // All holders counted, as the sum at this moment.
    std::int32_t CountHolders() const;
    Stripe &OwnStripe();

    std::array<Stripe, kStripes> m_stripes;
    // Written only by writers and by the rare entries beyond a stripe's
    // quota, so readers keep this line in their caches.
    alignas(kCacheLine) std::atomic<bool> m_hasWriter{false};
    const LockRank::Rank m_rank;
    const std::int32_t m_stripeQuota;
    // Holders beyond a full stripe's quota, counted where every entry sees
    // them: while it is not 0 every entry checks the limit against the sum.
    std::atomic<std::int32_t> m_overflow{0};
    // Exclusive takes of the section's owner; touched only by that owner.
    int m_writeDepth = 0;
    platform::RecursiveSection m_writerSection;
};
