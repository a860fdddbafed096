#include "acn/base/CBlockPool.h"

#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(CBlockPool, MaximumCapsTheBlocksUntilOneIsFreed)
{
    CBlockPool pool;
    pool.Init(64, 3);
    std::set<void *> blocks;
    for (int i = 0; i < 3; ++i) {
        void *block = pool.Alloc();
        ASSERT_NE(block, nullptr) << "block " << i;
        blocks.insert(block);
    }
    EXPECT_EQ(blocks.size(), 3u) << "three distinct blocks";
    EXPECT_EQ(pool.Alloc(), nullptr) << "the fourth is refused";
    EXPECT_EQ(pool.GetMadeCount(), 3);

    void *freed = *blocks.begin();
    pool.Free(freed);
    EXPECT_EQ(pool.Alloc(), freed) << "a freed block is handed out again";
    EXPECT_EQ(pool.Alloc(), nullptr);
    for (void *block : blocks)
        pool.Free(block);
    EXPECT_EQ(pool.GetFreeCount(), 3);
}

TEST(CBlockPool, ForceNewMakesABlockWhileFreeOnesExist)
{
    CBlockPool pool;
    pool.Init(32, 2);
    void *first = pool.Alloc();
    pool.Free(first);
    void *forced = pool.Alloc(true);
    ASSERT_NE(forced, nullptr);
    EXPECT_NE(forced, first) << "not the free block";
    EXPECT_EQ(pool.GetMadeCount(), 2);
    EXPECT_EQ(pool.GetFreeCount(), 1);
    EXPECT_EQ(pool.Alloc(true), nullptr) << "forceNew still respects the maximum";
    EXPECT_EQ(pool.Alloc(), first) << "the free block is still there";
    pool.Free(first);
    pool.Free(forced);
}

TEST(CBlockPool, FreeOfNullIsIgnored)
{
    CBlockPool pool;
    pool.Init(16);
    pool.Free(nullptr);
    EXPECT_EQ(pool.GetFreeCount(), 0);
    EXPECT_EQ(pool.GetMadeCount(), 0);
    void *block = pool.Alloc();
    EXPECT_NE(block, nullptr) << "no null was queued as a free block";
    pool.Free(block);
}

TEST(CBlockPool, BlocksAreRoundedToWholePointersAndAlignedForAnyType)
{
    const struct
    {
        std::uint32_t asked;
        std::uint32_t made;
    } table[] = {{0, 8}, {1, 8}, {8, 8}, {9, 16}, {17, 24}, {273, 280}, {1500, 1504}};
    for (const auto &row : table) {
        CBlockPool pool;
        pool.Init(row.asked);
        EXPECT_EQ(pool.GetBlockSize(), row.made) << "size " << row.asked;
        std::vector<void *> blocks;
        for (int i = 0; i < 4; ++i) {
            void *block = pool.Alloc(true);
            ASSERT_NE(block, nullptr) << "size " << row.asked;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u)
                << "size " << row.asked << " block " << i;
            // Every byte asked for is usable (AddressSanitizer checks the end).
            std::memset(block, 0xA5, row.asked);
            blocks.push_back(block);
        }
        for (void *block : blocks)
            pool.Free(block);
    }
}

TEST(CBlockPool, PreallocateStaysUnderTheMaximum)
{
    CBlockPool pool;
    pool.Init(16, 4);
    EXPECT_EQ(pool.Preallocate(10), 4);
    EXPECT_EQ(pool.GetMadeCount(), 4);
    EXPECT_EQ(pool.GetFreeCount(), 4);
    std::vector<void *> blocks;
    for (int i = 0; i < 4; ++i)
        blocks.push_back(pool.Alloc());
    EXPECT_EQ(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.GetMadeCount(), 4) << "the preallocated blocks were handed out";
    for (void *block : blocks)
        pool.Free(block);

    CBlockPool unlimited;
    unlimited.Init(16);
    EXPECT_EQ(unlimited.Preallocate(20), 20);
    EXPECT_EQ(unlimited.GetFreeCount(), 20);
}

TEST(CBlockPool, FreeAllCountsOffOnlyTheBlocksItFreed)
{
    CBlockPool pool;
    pool.Init(64, 3);
    void *a = pool.Alloc();
    void *b = pool.Alloc();
    void *c = pool.Alloc();
    pool.Free(c);
    pool.FreeAll();
    EXPECT_EQ(pool.GetMadeCount(), 2) << "the two in use still count against the maximum";
    EXPECT_EQ(pool.GetFreeCount(), 0);
    void *d = pool.Alloc();
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(pool.Alloc(), nullptr);
    pool.Free(a);
    pool.Free(b);
    pool.Free(d);
}

// The shared free blocks grow with the blocks made; thousands made and
// freed (most overflowing the magazine onto the shared store) all come
// back, each once, and FreeAll then gives back every one.
TEST(CBlockPool, EveryBlockMadeComesBackOnceWhateverTheCount)
{
    for (int made : {1, 64, 65, 1000, 5000}) {
        CBlockPool pool;
        pool.Init(24);
        std::set<void *> first;
        for (int i = 0; i < made; ++i)
            first.insert(pool.Alloc());
        ASSERT_EQ(first.size(), std::size_t(made)) << made << " blocks";
        ASSERT_EQ(first.count(nullptr), 0u) << made << " blocks";
        for (void *block : first)
            pool.Free(block);
        EXPECT_EQ(pool.GetFreeCount(), made) << made << " blocks";
        std::set<void *> again;
        for (int i = 0; i < made; ++i)
            again.insert(pool.Alloc());
        EXPECT_EQ(again, first) << made << " blocks: a block was lost or handed out twice";
        EXPECT_EQ(pool.GetMadeCount(), made) << made << " blocks: none made while free ones were left";
        for (void *block : again)
            pool.Free(block);
        pool.FreeAll();
        EXPECT_EQ(pool.GetMadeCount(), 0) << made << " blocks";
        EXPECT_EQ(pool.GetFreeCount(), 0) << made << " blocks";
        void *fresh = pool.Alloc();
        EXPECT_NE(fresh, nullptr) << made << " blocks: the pool works after FreeAll";
        pool.Free(fresh);
    }
}

namespace {

// Runs work on a thread of its own and keeps the thread alive until told,
// so that a test decides whether the thread's magazines outlive it.
class Helper
{
public:
    template <typename Work>
    explicit Helper(Work work)
        : m_thread([this, work] {
              work();
              m_done = true;
              testsupport::pollUntil([this] { return m_end.load(); }, std::chrono::seconds(30));
          })
    {
        testsupport::pollUntil([this] { return m_done.load(); });
    }
    ~Helper() { end(); }

    bool done() const { return m_done.load(); }
    void end()
    {
        m_end = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_end{false};
    std::thread m_thread;
};

} // namespace

TEST(CBlockPool, BlocksFreedOnAnotherThreadStayFreeForEveryThread)
{
    // A few blocks stay in the other thread's magazine; many overflow it
    // onto the shared list. The other thread either lives on or has ended.
    for (const std::int32_t count : {3, 3 * CBlockPool::kMagazineSize + 5}) {
        for (const bool helperEnds : {false, true}) {
            const std::string name = std::to_string(count) + (helperEnds ? " blocks, thread ended" : " blocks");
            CBlockPool pool;
            pool.Init(64, count);
            Helper helper([&] {
                std::vector<void *> blocks;
                for (std::int32_t i = 0; i < count; ++i)
                    blocks.push_back(pool.Alloc());
                for (void *block : blocks)
                    pool.Free(block);
            });
            ASSERT_TRUE(helper.done()) << name;
            if (helperEnds)
                helper.end();
            EXPECT_EQ(pool.GetMadeCount(), count) << name;
            EXPECT_EQ(pool.GetFreeCount(), count) << name << ": the magazine's blocks count as free";

            std::set<void *> taken;
            for (std::int32_t i = 0; i < count; ++i) {
                void *block = pool.Alloc();
                ASSERT_NE(block, nullptr) << name << ": block " << i << " is free somewhere, at the cap";
                taken.insert(block);
            }
            EXPECT_EQ(taken.size(), static_cast<std::size_t>(count)) << name << ": all distinct";
            EXPECT_EQ(pool.Alloc(), nullptr) << name;
            EXPECT_EQ(pool.GetFreeCount(), 0) << name;
            EXPECT_EQ(pool.GetMadeCount(), count) << name << ": nothing was made beyond the cap";
            for (void *block : taken)
                pool.Free(block);
            EXPECT_EQ(pool.GetFreeCount(), count) << name;
        }
    }
}

TEST(CBlockPool, FreeAllAlsoEmptiesTheMagazinesOfOtherThreads)
{
    CBlockPool pool;
    pool.Init(64, 10);
    void *kept = pool.Alloc();
    Helper helper([&] {
        void *a = pool.Alloc();
        void *b = pool.Alloc();
        pool.Free(a);
        pool.Free(b);
    });
    ASSERT_TRUE(helper.done());
    EXPECT_EQ(pool.GetFreeCount(), 2);
    pool.FreeAll();
    EXPECT_EQ(pool.GetFreeCount(), 0);
    EXPECT_EQ(pool.GetMadeCount(), 1) << "only the block in use still counts";
    helper.end();
    EXPECT_EQ(pool.GetFreeCount(), 0) << "the ended thread left nothing behind";
    pool.Free(kept);
    EXPECT_EQ(pool.GetFreeCount(), 1);
}

TEST(CBlockPool, EachPoolOfAThreadKeepsItsOwnBlocks)
{
    // A pool made where an ended one stood must not find the old one's
    // magazine; AddressSanitizer sees a block freed twice or used after.
    alignas(CBlockPool) unsigned char place[sizeof(CBlockPool)];
    auto *first = new (place) CBlockPool;
    first->Init(64);
    CBlockPool other;
    other.Init(128);

    void *a = first->Alloc();
    void *b = other.Alloc();
    first->Free(a);
    other.Free(b);
    EXPECT_EQ(first->GetFreeCount(), 1);
    EXPECT_EQ(other.GetFreeCount(), 1);
    EXPECT_EQ(other.Alloc(), b) << "other's block, not first's";
    EXPECT_EQ(first->Alloc(), a);
    first->Free(a);
    first->~CBlockPool();

    auto *second = new (place) CBlockPool;
    second->Init(64, 1);
    EXPECT_EQ(second->GetFreeCount(), 0) << "nothing inherited from the pool that stood here";
    void *c = second->Alloc();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(second->GetMadeCount(), 1);
    EXPECT_EQ(second->Alloc(), nullptr);
    second->Free(c);
    EXPECT_EQ(second->GetFreeCount(), 1);
    second->~CBlockPool();
    other.Free(b);
    EXPECT_EQ(other.GetFreeCount(), 1);
}

TEST(CBlockPool, PoolEndsBeforeTheThreadsThatUsedIt)
{
    auto pool = std::make_unique<CBlockPool>();
    pool->Init(64);
    Helper helper([&] {
        for (int i = 0; i < 3; ++i)
            pool->Free(pool->Alloc());
    });
    ASSERT_TRUE(helper.done());
    // LeakSanitizer reports the magazine's block if the pool leaves it; the
    // helper's ending then must not touch the pool.
    pool.reset();
    helper.end();
}

TEST(CBlockPool, AThreadWorkingManyPoolsInTurnKeepsEachPoolsBlocksApart)
{
    // More pools than a thread keeps at hand, made one after another, so
    // that some share a place in the thread's cache and push each other out.
    constexpr int kPools = 19;
    constexpr int kRounds = 3;
    std::vector<std::unique_ptr<CBlockPool>> pools;
    for (int p = 0; p < kPools; ++p) {
        pools.push_back(std::make_unique<CBlockPool>());
        pools.back()->Init(64 + 8 * p);
    }
    std::vector<std::set<void *>> owned(kPools);
    for (int round = 0; round < kRounds; ++round) {
        for (int p = 0; p < kPools; ++p) {
            void *block = pools[p]->Alloc();
            ASSERT_NE(block, nullptr) << "pool " << p << ", round " << round;
            if (round == 0) {
                for (int other = 0; other < p; ++other)
                    EXPECT_EQ(owned[other].count(block), 0u) << "pool " << p << " got pool " << other << "'s block";
                owned[p].insert(block);
            } else {
                EXPECT_EQ(owned[p].count(block), 1u) << "pool " << p << ", round " << round << ": its own block back";
            }
            std::memset(block, p, 64 + 8 * p);
            pools[p]->Free(block);
        }
    }
    for (int p = 0; p < kPools; ++p) {
        EXPECT_EQ(pools[p]->GetMadeCount(), 1) << "pool " << p << " reused its one block";
        EXPECT_EQ(pools[p]->GetFreeCount(), 1) << "pool " << p;
    }
}
