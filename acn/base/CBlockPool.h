#pragma once

#include "platform/SpinLock.h"

#include <cstdint>

// A thread-safe pool of fixed-size blocks. Blocks go back on a free list
// and are reused; the pool gives memory back to the system only in FreeAll
// and its destructor, so the stack's hot paths stop allocating once the
// pools have warmed up. The stack's queued messages, log records and
// receive buffers come from pools like this.
class CBlockPool
{
public:
    CBlockPool();
    // Frees the free blocks; blocks still in use are the holders' leak.
    ~CBlockPool();
    CBlockPool(const CBlockPool &) = delete;
    CBlockPool &operator=(const CBlockPool &) = delete;

    // blockSize is rounded up to a whole number of pointers (a free block
    // holds the link to the next); blocks are aligned for any type. maximum
    // caps the blocks ever made at once (free and in use); -1: no cap.
    void Init(std::uint32_t blockSize, std::int32_t maximum = -1);

    // A free block, or with forceNew (or none free) a new one while under
    // the cap; null when the cap is reached or memory ran out.
    void *Alloc(bool forceNew = false);
    // Takes back a block of this pool; null is ignored.
    void Free(void *block);
    // Makes up to count new blocks onto the free list, within the cap.
    // Returns how many were made.
    std::int32_t Preallocate(std::int32_t count);
    // Returns the free blocks to the system; blocks in use stay counted.
    void FreeAll();

    std::uint32_t GetBlockSize() const;
    // Blocks made and not given back to the system, free and in use.
    std::int32_t GetMadeCount() const;
    std::int32_t GetFreeCount() const;

private:
    struct FreeBlock
    {
        FreeBlock *next;
    };

    void *NewBlockLocked();
    void PushLocked(void *block);

    // Held for a pop, a push or a count only, by every thread that posts or
    // handles a message at once: a spinning lock, not a sleeping one.
    mutable platform::SpinLock m_lock;
    std::int32_t m_maximum = -1;
    std::uint32_t m_blockSize = sizeof(FreeBlock);
    std::int32_t m_made = 0;
    std::int32_t m_free = 0;
    FreeBlock *m_freeList = nullptr;
};
