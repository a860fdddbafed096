#pragma once

#include "acn/base/LockRank.h"
#include "platform/SpinLock.h"

#include <cstdint>
#include <memory>
#include <vector>

// A thread-safe pool of fixed-size blocks. Blocks go back on a free list
// and are reused; the pool gives memory back to the system only in FreeAll
// and its destructor, so the stack's hot paths stop allocating once the
// pools have warmed up. The stack's queued messages, log records and
// receive buffers come from pools like this.
//
// The socket server's engine threads, the workers and the proxies all take
// from the same pools, so each thread keeps a small magazine of free blocks
// per pool and reaches the shared free list only to refill or empty it half
// a magazine at a time. Blocks in a magazine are free blocks of the pool in
// every respect: the counts include them, and an Alloc that finds no other
// free block at the maximum takes one from another thread's magazine.
class CBlockPool
{
public:
    // Free blocks a thread keeps for one pool before it hands half of them
    // back to the shared list.
    static constexpr std::int32_t kMagazineSize = 32;

    CBlockPool();
    // Frees the free blocks, those in the threads' magazines included;
    // blocks still in use are the holders' leak. Threads may still be
    // running (and end later) but must not use the pool any more.
    ~CBlockPool();
    CBlockPool(const CBlockPool &) = delete;
    CBlockPool &operator=(const CBlockPool &) = delete;

    // blockSize is rounded up to a whole number of pointers; blocks are
    // aligned for any type. maximum
    // caps the blocks ever made at once (free and in use); -1: no cap.
    void Init(std::uint32_t blockSize, std::int32_t maximum = -1);

    // A free block, or with forceNew (or none free) a new one while under
    // the cap; null when the cap is reached or memory ran out.
    void *Alloc(bool forceNew = false);
    // Takes back a block of this pool, from any thread; null is ignored.
    void Free(void *block);
    // Makes up to count new blocks onto the free list, within the cap.
    // Returns how many were made.
    std::int32_t Preallocate(std::int32_t count);
    // Returns the free blocks to the system, those in the threads'
    // magazines included; blocks in use stay counted.
    void FreeAll();

    std::uint32_t GetBlockSize() const;
    // Blocks made and not given back to the system, free and in use.
    std::int32_t GetMadeCount() const;
    std::int32_t GetFreeCount() const;

private:
    struct Magazine;
    class ThreadMagazines;

    Magazine *LocalMagazine();
    Magazine *RegisterMagazine();
    void *AllocShared(Magazine *local, bool forceNew);
    void FlushHalf(Magazine &local, void *block);
    void *NewBlockLocked();
    // Room in m_freeBlocks for one more block made; false when memory ran out.
    bool ReserveLocked();
    void PushLocked(void *block);
    void *PopLocked();
    // Both locks held: moves the magazine's blocks to the shared list.
    void EmptyLocked(Magazine &magazine);
    void ReclaimOrphansLocked();
    void *StealLocked();
    std::int32_t CountAllLocked() const;
    void DetachMagazines();

    // Tells the pools apart in the threads' magazine lists: an address can
    // come back for a new pool, a number never does.
    const std::uint64_t m_id;
    // Guards everything below, and is taken before a magazine's own lock
    // whenever both are needed. Held for a batch move, a pop, a push or a
    // count only: a spinning lock, not a sleeping one.
    mutable LockRank::Ranked<platform::SpinLock, LockRank::kBlockPool> m_lock;
    std::int32_t m_maximum = -1;
    std::uint32_t m_blockSize = sizeof(void *);
    std::int32_t m_made = 0;
    // The shared free blocks, as a stack of pointers rather than a list
    // linked through the blocks: a magazine filled or emptied here copies
    // pointers and touches no block, whose memory is most likely in the
    // cache of whichever thread used it last. Room for every block made,
    // so a push never allocates.
    std::unique_ptr<void *[]> m_freeBlocks;
    std::int32_t m_capacity = 0;
    // Blocks in m_freeBlocks; the magazines count their own.
    std::int32_t m_free = 0;
    // The magazines of the threads that used this pool, shared with those
    // threads; a thread that ended leaves its magazine (and blocks) here.
    std::vector<std::shared_ptr<Magazine>> m_magazines;
};
