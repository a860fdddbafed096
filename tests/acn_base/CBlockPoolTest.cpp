#include "acn/base/CBlockPool.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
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
