#include "acn/base/CBlockPool.h"

#include "platform/AsymmetricFence.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

// Plain operator new already aligns for any type on the platforms we build
// for; blocks rely on it instead of paying for an aligned allocation.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= alignof(std::max_align_t),
              "pool blocks must be aligned for any type");

// A cache line of its own, so threads working their own magazines do not
// slow each other down.
//
// The owning thread works its magazine on every Alloc and Free, other
// threads only to count, steal, reclaim or free. An atomic exchange on every
// call would cost the owner more than the rest of the call, so the owner
// takes no lock: it marks itself busy and checks that no other thread has
// claimed the magazine, and the others claim it, make the owner's CPU see
// the claim (the heavy half of an asymmetric fence) and wait for the owner
// to leave. Either the owner sees the claim and takes the lock instead, or
// the claimer sees the owner busy and waits.
struct alignas(64) CBlockPool::Magazine
{
    // Held by a thread that claims the magazine for the whole claim, and
    // by the owner whenever it finds the magazine claimed or works it from
    // the pool's slow paths.
    LockRank::Ranked<platform::SpinLock, LockRank::kBlockPoolMagazine> lock;
    // The owner is working the magazine without the lock.
    std::atomic<bool> busy{false};
    // Another thread works the magazine; set and cleared under the lock.
    std::atomic<bool> claimed{false};
    std::int32_t count = 0;
    // The owning thread has ended: the pool takes the blocks back.
    bool orphaned = false;
    // The pool has ended: the owning thread drops the magazine.
    bool detached = false;
    void *blocks[kMagazineSize];

    void Push(void *block) { blocks[count++] = block; }
    void *Pop() { return blocks[--count]; }

    // The owning thread's way in: work(*this), without the lock unless
    // another thread has claimed the magazine.
    template <typename Work>
    auto Own(Work work) -> decltype(work(*this))
    {
        busy.store(true, std::memory_order_relaxed);
        platform::AsymmetricFence::Light();
        if (!claimed.load(std::memory_order_acquire)) {
            auto result = work(*this);
            busy.store(false, std::memory_order_release);
            return result;
        }
        busy.store(false, std::memory_order_release);
        std::lock_guard guard(lock);
        return work(*this);
    }
};

namespace {

std::atomic<std::uint64_t> g_nextPoolId{1};

// The magazines of the pools this thread used last, so that the hot path
// finds them without a search: a thread that takes a message, a log record
// and a buffer in turn keeps all three here. A pool's slot is chosen by its
// id, and ids are handed out in turn, so pools made together rarely share
// one. Plain values: no construction on first use.
constexpr std::size_t kCachedPools = 8;
struct CachedMagazine
{
    std::uint64_t pool;
    void *magazine;
};
thread_local CachedMagazine t_cached[kCachedPools] = {};

CachedMagazine &CacheSlot(std::uint64_t pool)
{
    return t_cached[pool % kCachedPools];
}
// The thread's magazine list is gone (the thread is ending); a pool used
// from a later thread-local destructor works on its shared list alone.
thread_local bool t_magazinesGone = false;

} // namespace

// The magazines of one thread, one per pool it used. When the thread ends,
// each is left to its pool as an orphan, blocks and all.
class CBlockPool::ThreadMagazines
{
public:
    ThreadMagazines() = default;
    ThreadMagazines(const ThreadMagazines &) = delete;
    ThreadMagazines &operator=(const ThreadMagazines &) = delete;

    ~ThreadMagazines()
    {
        for (const Entry &entry : m_entries) {
            std::lock_guard guard(entry.magazine->lock);
            entry.magazine->orphaned = true;
        }
        m_entries.clear();
        for (CachedMagazine &cached : t_cached)
            cached = CachedMagazine{};
        t_magazinesGone = true;
    }

    // Null once the thread is ending.
    static ThreadMagazines *ForThisThread()
    {
        if (t_magazinesGone)
            return nullptr;
        static thread_local ThreadMagazines magazines;
        return &magazines;
    }

    Magazine *Find(std::uint64_t pool) const
    {
        for (const Entry &entry : m_entries) {
            if (entry.pool == pool)
                return entry.magazine.get();
        }
        return nullptr;
    }

    void Add(std::uint64_t pool, std::shared_ptr<Magazine> magazine)
    {
        // The magazines of pools that have ended are of no further use.
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [](const Entry &entry) {
                                           std::lock_guard guard(entry.magazine->lock);
                                           return entry.magazine->detached;
                                       }),
                        m_entries.end());
        m_entries.push_back(Entry{pool, std::move(magazine)});
    }

private:
    struct Entry
    {
        std::uint64_t pool;
        std::shared_ptr<Magazine> magazine;
    };
    std::vector<Entry> m_entries;
};

CBlockPool::CBlockPool()
    : m_id(g_nextPoolId.fetch_add(1, std::memory_order_relaxed))
{
    platform::AsymmetricFence::Prepare();
}

CBlockPool::~CBlockPool()
{
    DetachMagazines();
    FreeAll();
}

void CBlockPool::Init(std::uint32_t blockSize, std::int32_t maximum)
{
    constexpr std::uint32_t word = sizeof(void *);
    const std::uint32_t rounded = blockSize < word ? word : (blockSize + word - 1) / word * word;
    std::lock_guard guard(m_lock);
    m_blockSize = rounded;
    m_maximum = maximum;
}

CBlockPool::Magazine *CBlockPool::LocalMagazine()
{
    const CachedMagazine &cached = CacheSlot(m_id);
    if (cached.pool == m_id)
        return static_cast<Magazine *>(cached.magazine);
    return RegisterMagazine();
}

CBlockPool::Magazine *CBlockPool::RegisterMagazine()
{
    ThreadMagazines *magazines = ThreadMagazines::ForThisThread();
    if (!magazines)
        return nullptr;
    Magazine *magazine = magazines->Find(m_id);
    if (!magazine) {
        std::shared_ptr<Magazine> made(new (std::nothrow) Magazine);
        if (!made)
            return nullptr;
        magazine = made.get();
        {
            std::lock_guard guard(m_lock);
            // Threads that come and go would otherwise pile up their
            // magazines here.
            ReclaimOrphansLocked();
            m_magazines.push_back(made);
        }
        magazines->Add(m_id, std::move(made));
    }
    CacheSlot(m_id) = CachedMagazine{m_id, magazine};
    return magazine;
}

void *CBlockPool::Alloc(bool forceNew)
{
    Magazine *local = LocalMagazine();
    if (local && !forceNew) {
        if (void *block = local->Own([](Magazine &own) { return own.count > 0 ? own.Pop() : nullptr; }))
            return block;
    }
    return AllocShared(local, forceNew);
}

void *CBlockPool::AllocShared(Magazine *local, bool forceNew)
{
    std::lock_guard guard(m_lock);
    if (!forceNew) {
        if (m_free == 0)
            ReclaimOrphansLocked();
        if (m_free > 0) {
            void *block = PopLocked();
            // Half a magazine, so that a thread that only allocates comes
            // back here once per batch, and one that then frees as much
            // does not overflow at once.
            if (local) {
                std::lock_guard magazineGuard(local->lock);
                while (m_free > 0 && local->count < kMagazineSize / 2)
                    local->Push(PopLocked());
            }
            return block;
        }
    }
    if (void *block = NewBlockLocked())
        return block;
    // At the cap, a block free in another thread's magazine is still free.
    return forceNew ? nullptr : StealLocked();
}

void CBlockPool::Free(void *block)
{
    if (!block)
        return;
    if (Magazine *local = LocalMagazine()) {
        const bool kept = local->Own([block](Magazine &own) {
            if (own.count == kMagazineSize)
                return false;
            own.Push(block);
            return true;
        });
        if (!kept)
            FlushHalf(*local, block);
        return;
    }
    std::lock_guard guard(m_lock);
    PushLocked(block);
}

void CBlockPool::FlushHalf(Magazine &local, void *block)
{
    // The shared lock comes first; the magazine may have lost blocks to a
    // steal in between, which only leaves more room.
    std::lock_guard guard(m_lock);
    std::lock_guard magazineGuard(local.lock);
    while (local.count > kMagazineSize / 2)
        PushLocked(local.Pop());
    local.Push(block);
}

void *CBlockPool::NewBlockLocked()
{
    if ((m_maximum >= 0 && m_made >= m_maximum) || !ReserveLocked())
        return nullptr;
    void *block = ::operator new(m_blockSize, std::nothrow);
    if (block)
        ++m_made;
    return block;
}

bool CBlockPool::ReserveLocked()
{
    if (m_made < m_capacity)
        return true;
    // Doubling: the copy is paid once per doubling of the blocks made.
    const std::int32_t capacity = std::max(kMagazineSize * 2, m_capacity * 2);
    std::unique_ptr<void *[]> grown(new (std::nothrow) void *[static_cast<std::size_t>(capacity)]);
    if (!grown)
        return false;
    std::copy(m_freeBlocks.get(), m_freeBlocks.get() + m_free, grown.get());
    m_freeBlocks = std::move(grown);
    m_capacity = capacity;
    return true;
}

void CBlockPool::PushLocked(void *block)
{
    m_freeBlocks[static_cast<std::size_t>(m_free++)] = block;
}

void *CBlockPool::PopLocked()
{
    return m_freeBlocks[static_cast<std::size_t>(--m_free)];
}

void CBlockPool::EmptyLocked(Magazine &magazine)
{
    while (magazine.count > 0)
        PushLocked(magazine.Pop());
}

void CBlockPool::ReclaimOrphansLocked()
{
    m_magazines.erase(std::remove_if(m_magazines.begin(), m_magazines.end(),
                                     [this](const std::shared_ptr<Magazine> &magazine) {
                                         std::lock_guard guard(magazine->lock);
                                         if (!magazine->orphaned)
                                             return false;
                                         EmptyLocked(*magazine);
                                         return true;
                                     }),
                      m_magazines.end());
}

// Owners keep pushing and popping in their own magazines while the pool
// looks at them, so one look at each in turn could miss a block freed
// behind the look while another was taken ahead of it: the pool claims all
// of them at once instead, after m_lock, with one heavy fence for all. An
// owner never waits for another lock while it holds its own, nor waits for
// anything while busy, so this cannot deadlock.
template <typename Magazines, typename Visit>
static void VisitAtOneInstant(const Magazines &magazines, Visit &&visit)
{
    for (const auto &magazine : magazines) {
        magazine->lock.lock();
        magazine->claimed.store(true, std::memory_order_relaxed);
    }
    if (!magazines.empty())
        platform::AsymmetricFence::Heavy();
    for (const auto &magazine : magazines) {
        // An owner that did not see the claim is a few instructions from
        // done; one that was preempted there may take a while.
        while (magazine->busy.load(std::memory_order_acquire))
            std::this_thread::yield();
    }
    for (const auto &magazine : magazines)
        visit(*magazine);
    for (const auto &magazine : magazines) {
        magazine->claimed.store(false, std::memory_order_release);
        magazine->lock.unlock();
    }
}

void *CBlockPool::StealLocked()
{
    // Half of each magazine (rounded up) goes to the shared list, so that
    // a run of allocations at the cap pays for one claim, not one each.
    VisitAtOneInstant(m_magazines, [this](Magazine &magazine) {
        for (const std::int32_t keep = magazine.count / 2; magazine.count > keep;)
            PushLocked(magazine.Pop());
    });
    return m_free > 0 ? PopLocked() : nullptr;
}

std::int32_t CBlockPool::CountAllLocked() const
{
    std::int32_t total = m_free;
    VisitAtOneInstant(m_magazines, [&total](const Magazine &magazine) { total += magazine.count; });
    return total;
}

void CBlockPool::DetachMagazines()
{
    std::lock_guard guard(m_lock);
    VisitAtOneInstant(m_magazines, [this](Magazine &magazine) {
        EmptyLocked(magazine);
        magazine.detached = true;
    });
    m_magazines.clear();
}

std::int32_t CBlockPool::Preallocate(std::int32_t count)
{
    std::lock_guard guard(m_lock);
    std::int32_t made = 0;
    for (; made < count; ++made) {
        void *block = NewBlockLocked();
        if (!block)
            break;
        PushLocked(block);
    }
    return made;
}

void CBlockPool::FreeAll()
{
    std::unique_ptr<void *[]> blocks;
    std::int32_t count = 0;
    {
        std::lock_guard guard(m_lock);
        ReclaimOrphansLocked();
        VisitAtOneInstant(m_magazines, [this](Magazine &magazine) { EmptyLocked(magazine); });
        // The blocks still in use keep their room, so the array is copied
        // rather than handed out whole.
        blocks.reset(new (std::nothrow) void *[static_cast<std::size_t>(std::max(m_free, 1))]);
        if (blocks) {
            count = m_free;
            std::copy(m_freeBlocks.get(), m_freeBlocks.get() + m_free, blocks.get());
            m_made -= m_free;
            m_free = 0;
        }
    }
    for (std::int32_t i = 0; i < count; ++i)
        ::operator delete(blocks[static_cast<std::size_t>(i)]);
}

std::uint32_t CBlockPool::GetBlockSize() const
{
    std::lock_guard guard(m_lock);
    return m_blockSize;
}

std::int32_t CBlockPool::GetMadeCount() const
{
    std::lock_guard guard(m_lock);
    return m_made;
}

std::int32_t CBlockPool::GetFreeCount() const
{
    // Blocks move between the magazines and the shared list only under
    // m_lock, so none is counted twice or missed.
    std::lock_guard guard(m_lock);
    return CountAllLocked();
}
