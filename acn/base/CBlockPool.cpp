#include "acn/base/CBlockPool.h"

#include <cstddef>
#include <mutex>
#include <new>

// Plain operator new already aligns for any type on the platforms we build
// for; blocks rely on it instead of paying for an aligned allocation.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= alignof(std::max_align_t),
              "pool blocks must be aligned for any type");

CBlockPool::CBlockPool() = default;

CBlockPool::~CBlockPool()
{
    FreeAll();
}

void CBlockPool::Init(std::uint32_t blockSize, std::int32_t maximum)
{
    constexpr std::uint32_t word = sizeof(FreeBlock);
    const std::uint32_t rounded = blockSize < word ? word : (blockSize + word - 1) / word * word;
    std::lock_guard<platform::SpinLock> guard(m_lock);
    m_blockSize = rounded;
    m_maximum = maximum;
}

void *CBlockPool::NewBlockLocked()
{
    if (m_maximum >= 0 && m_made >= m_maximum)
        return nullptr;
    void *block = ::operator new(m_blockSize, std::nothrow);
    if (block)
        ++m_made;
    return block;
}

void *CBlockPool::Alloc(bool forceNew)
{
    std::lock_guard<platform::SpinLock> guard(m_lock);
    if (!forceNew && m_freeList) {
        FreeBlock *block = m_freeList;
        m_freeList = block->next;
        --m_free;
        return block;
    }
    return NewBlockLocked();
}

void CBlockPool::Free(void *block)
{
    if (!block)
        return;
    std::lock_guard<platform::SpinLock> guard(m_lock);
    PushLocked(block);
}

void CBlockPool::PushLocked(void *block)
{
    auto *freed = static_cast<FreeBlock *>(block);
    freed->next = m_freeList;
    m_freeList = freed;
    ++m_free;
}

std::int32_t CBlockPool::Preallocate(std::int32_t count)
{
    std::lock_guard<platform::SpinLock> guard(m_lock);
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
    FreeBlock *list = nullptr;
    {
        std::lock_guard<platform::SpinLock> guard(m_lock);
        list = m_freeList;
        m_freeList = nullptr;
        m_made -= m_free;
        m_free = 0;
    }
    while (list) {
        FreeBlock *next = list->next;
        ::operator delete(list);
        list = next;
    }
}

std::uint32_t CBlockPool::GetBlockSize() const
{
    std::lock_guard<platform::SpinLock> guard(m_lock);
    return m_blockSize;
}

std::int32_t CBlockPool::GetMadeCount() const
{
    std::lock_guard<platform::SpinLock> guard(m_lock);
    return m_made;
}

std::int32_t CBlockPool::GetFreeCount() const
{
    std::lock_guard<platform::SpinLock> guard(m_lock);
    return m_free;
}
