#include "acn/sdt/CPacketRef.h"

#include "acn/base/CBlockPool.h"

#include <algorithm>


namespace {

std::atomic<std::int32_t> g_live{0};

} // namespace

ISDTProtocolNotify::IPacketRef::~IPacketRef() = default;

CPacketRef::CPacketRef(std::uint8_t *buffer, std::uint32_t bufferLength, BufferOwner owner,
                       SDTDeliveryEntry *entries, std::uint32_t entryCount)
    : m_owner(owner)
{
    m_buffer = buffer;
    m_bufferLength = bufferLength;
    m_entries = entries;
    m_entryCount = entryCount;
}

CPacketRef::CPacketRef(std::uint8_t *buffer, std::uint32_t bufferLength, BufferOwner owner,
                       const SDTDeliveryEntry *entries, std::uint32_t entryCount)
    : m_owner(owner)
{
    entryCount = std::min(entryCount, kInlineEntries);
    std::copy(entries, entries + entryCount, m_inline);
    m_buffer = buffer;
    m_bufferLength = bufferLength;
    m_entries = m_inline;
    m_entryCount = entryCount;
}

CPacketRef::~CPacketRef() = default;

std::int32_t CPacketRef::AddRef(std::int32_t count)
{
    return m_refs.fetch_add(count, std::memory_order_acq_rel) + count;
}

std::int32_t CPacketRef::Release()
{
    return m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

CBlockPool &CPacketRef::Pool()
{
    // Made on first use and never destroyed before a packet that a protocol
    // still holds at exit could come back to it.
    static CBlockPool *pool = [] {
        auto *made = new CBlockPool;
        made->Init(sizeof(CPacketRef));
        return made;
    }();
    return *pool;
}

void *CPacketRef::operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    void *block = size <= sizeof(CPacketRef) ? Pool().Alloc() : nullptr;
    if (!block)
        return nullptr;
    g_live.fetch_add(1, std::memory_order_acq_rel);
    return block;
}

void CPacketRef::operator delete(void *block)
{
    if (!block)
        return;
    Pool().Free(block);
    g_live.fetch_sub(1, std::memory_order_acq_rel);
}

std::int32_t CPacketRef::LiveCount()
{
    return g_live.load(std::memory_order_acquire);
}
