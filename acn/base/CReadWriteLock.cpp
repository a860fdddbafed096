#include "acn/base/CReadWriteLock.h"

#include "acn/base/AcnClock.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <thread>

#ifndef NDEBUG
#include <cstdio>
#include <unordered_map>
#endif

namespace {

#ifndef NDEBUG
// Shared entries of the calling thread, per lock. Only consulted in debug
// builds, to catch the shared re-entry that deadlocks behind a writer.
thread_local std::unordered_map<const CReadWriteLock *, int> t_sharedEntries;
thread_local bool t_sharedReentryAllowed = false;

void AbortOnSharedReentry(const CReadWriteLock *lock, const char *what)
{
    if (t_sharedReentryAllowed)
        return;
    const auto it = t_sharedEntries.find(lock);
    if (it == t_sharedEntries.end() || it->second == 0)
        return;
    std::fprintf(stderr,
                 "CReadWriteLock %p: %s by a thread that holds a shared entry; "
                 "a waiting writer would deadlock it\n",
                 static_cast<const void *>(lock), what);
    std::abort();
}
#endif

} // namespace

CReadWriteLock::CReadWriteLock(LockRank::Rank rank) : CReadWriteLock(rank, kStripeQuota) {}

CReadWriteLock::CReadWriteLock(LockRank::Rank rank, std::int32_t stripeQuotaForTesting)
    : m_rank(rank), m_stripeQuota(std::clamp(stripeQuotaForTesting, 0, kStripeQuota))
{}

CReadWriteLock::~CReadWriteLock() = default;

namespace {

// The stripe of the calling thread, the same one for every lock. A thread
// takes the stripe with the fewest live threads on it when it first reads
// and gives it up when it ends, so up to kStripes threads each have one to
// themselves, however many threads came and went before them (a pool that
// starts new threads would otherwise land on a busy one's stripe by turn).
class StripeSlot
{
public:
    StripeSlot()
    {
        for (std::size_t stripe = 1; stripe < s_threads.size(); ++stripe)
            if (s_threads[stripe].load(std::memory_order_relaxed) <
                s_threads[m_stripe].load(std::memory_order_relaxed))
                m_stripe = stripe;
        s_threads[m_stripe].fetch_add(1, std::memory_order_relaxed);
    }
    ~StripeSlot() { s_threads[m_stripe].fetch_sub(1, std::memory_order_relaxed); }
    StripeSlot(const StripeSlot &) = delete;
    StripeSlot &operator=(const StripeSlot &) = delete;

    std::size_t Stripe() const { return m_stripe; }

private:
    static inline std::array<std::atomic<std::int32_t>, CReadWriteLock::kStripes> s_threads{};
    std::size_t m_stripe = 0;
};

thread_local const StripeSlot t_stripeSlot;

} // namespace

CReadWriteLock::Stripe &CReadWriteLock::OwnStripe()
{
    return m_stripes[t_stripeSlot.Stripe()];
}

bool CReadWriteLock::ReadLock()
{
    const bool exclusiveHolder = m_writerSection.heldByCurrentThread();
#ifndef NDEBUG
    if (!exclusiveHolder)
        AbortOnSharedReentry(this, "ReadLock");
#endif
    LockRank::Acquired(m_rank);
    bool entered = !exclusiveHolder && TryEnterShared();
    if (!entered) {
        // A writer holds or waits for the section: wait behind it. An entry
        // over the limit backs out, here as on the fast road, so the limit
        // holds for the readers inside.
        m_writerSection.lock();
        entered = EnterCount(false);
        m_writerSection.unlock();
    }
    if (!entered)
        LockRank::Released(m_rank);
#ifndef NDEBUG
    if (entered)
        ++t_sharedEntries[this];
#else
    (void)exclusiveHolder;
#endif
    return entered;
}

// Readers come in without touching the section while no writer is about,
// so that many readers on many threads do not queue on it one by one.
bool CReadWriteLock::TryEnterShared()
{
    return !m_hasWriter.load(std::memory_order_acquire) && EnterCount(true);
}

// The entry and the writer's announcement are a store-then-load pair on
// each side (sequentially consistent): either the writer sees this reader
// in its stripe or the overflow count and waits for it, or the reader sees
// the writer and backs out. The overflow count and the stripes are such a
// pair too: either an entry over the quota sees this stripe's holder in its
// sum, or this entry sees the overflow and checks the sum itself.
bool CReadWriteLock::EnterCount(bool watchWriter)
{
    const auto writerAbout = [&] {
        return watchWriter && m_hasWriter.load(std::memory_order_seq_cst);
    };
    Stripe &own = OwnStripe();
    if (own.holders.fetch_add(1, std::memory_order_seq_cst) < m_stripeQuota &&
        m_overflow.load(std::memory_order_seq_cst) == 0) {
        if (!writerAbout())
            return true;
        LeaveCount();
        return false;
    }
    LeaveCount();
    m_overflow.fetch_add(1, std::memory_order_seq_cst);
    if (!writerAbout() && CountHolders() <= kMaxReaders)
        return true;
    LeaveCount();
    return false;
}

namespace {

// Lowers count unless it is 0: never below zero, even for an unmatched
// unlock, as a negative count would let a writer in beside the next real
// reader. False when it was 0.
bool TakeOne(std::atomic<std::int32_t> &count)
{
    std::int32_t holders = count.load(std::memory_order_relaxed);
    while (holders > 0 &&
           !count.compare_exchange_weak(holders, holders - 1, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
    }
    return holders > 0;
}

} // namespace

// A thread's stripe counts at most the holders on the threads that share
// it (an entry that finds the stripe at its quota counts in the overflow,
// and a leaving thread takes from its stripe first), so a thread that finds
// its stripe at 0 finds its own entry in the overflow count. The last
// search is for an entry given back on another thread than took it (a
// worker releasing what a caller's thread took): the sum stays right.
bool CReadWriteLock::LeaveCount()
{
    if (TakeOne(OwnStripe().holders) || TakeOne(m_overflow))
        return true;
    for (Stripe &stripe : m_stripes)
        if (TakeOne(stripe.holders))
            return true;
    return false;
}

std::int32_t CReadWriteLock::CountHolders() const
{
    std::int32_t holders = m_overflow.load(std::memory_order_seq_cst);
    for (const Stripe &stripe : m_stripes)
        holders += stripe.holders.load(std::memory_order_seq_cst);
    return holders;
}

void CReadWriteLock::ReadUnlock()
{
    const bool left = LeaveCount();
    (void)left;
    assert(left && "CReadWriteLock::ReadUnlock without a shared entry");
    LockRank::Released(m_rank);
#ifndef NDEBUG
    const auto it = t_sharedEntries.find(this);
    if (it != t_sharedEntries.end() && --it->second <= 0)
        t_sharedEntries.erase(it);
#endif
}

bool CReadWriteLock::WriteLock(std::int32_t timeoutMs)
{
    // The holder's own shared entries are the only readers left once it
    // holds the section, so a re-entry must not wait for them.
    if (m_writerSection.heldByCurrentThread()) {
        LockRank::Acquired(m_rank);
        m_writerSection.lock();
        ++m_writeDepth;
        return true;
    }
#ifndef NDEBUG
    AbortOnSharedReentry(this, "WriteLock");
#endif
    LockRank::Acquired(m_rank);
    const bool limited = timeoutMs >= 0;
    const std::uint32_t deadline = GetClockMs() + static_cast<std::uint32_t>(timeoutMs);
    if (!limited)
        m_writerSection.lock();
    else if (!m_writerSection.tryLockFor(std::chrono::milliseconds(timeoutMs))) {
        LockRank::Released(m_rank);
        return false;
    }
    m_writeDepth = 1;
    m_hasWriter.store(true, std::memory_order_seq_cst);

    // Readers that came in before the section was taken may still be inside;
    // none can enter now. Polled, as readers leave without touching the
    // section. A limited wait always makes one pause first, so a deadline
    // read just before the clock ticks over cannot end it at once.
    for (bool paused = false; CountHolders() > 0; paused = true) {
        if (paused && limited && ClockDiff(GetClockMs(), deadline) > 0) {
            m_writeDepth = 0;
            m_hasWriter.store(false, std::memory_order_release);
            m_writerSection.unlock();
            LockRank::Released(m_rank);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CReadWriteLock::WriteUnlock()
{
    // Released: a reader that comes in on seeing it false reads what the
    // writer wrote.
    if (m_writerSection.heldByCurrentThread() && --m_writeDepth == 0)
        m_hasWriter.store(false, std::memory_order_release);
    m_writerSection.unlock();
    LockRank::Released(m_rank);
}

std::int32_t CReadWriteLock::GetReaderCount() const
{
    return CountHolders();
}

bool CReadWriteLock::HasWriter() const
{
    return m_hasWriter.load(std::memory_order_relaxed);
}

void CReadWriteLock::AllowSharedReentryForTesting(bool allow)
{
#ifndef NDEBUG
    t_sharedReentryAllowed = allow;
#else
    (void)allow;
#endif
}
