#pragma once

#include "acn/sdt/ISDT.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

class CBlockPool;

// A received packet handed to the client protocols. Lives in a
// process-wide pool of its own size that outlives every packet (a
// function-local static), so a protocol may release its last reference
// after SDT itself is gone.
class CPacketRef : public ISDTProtocolNotify::IPacketRef
{
public:
    // Who gets the buffer back once the last reference is released: the
    // socket server it came from, or SDT's own pool of out-of-sequence
    // copies. Recorded here rather than read from the buffer's first bytes,
    // which a received datagram could imitate.
    enum class BufferOwner
    {
        SocketServer,
        SdtPool,
    };

    // The first 12 bytes of a copy SDT holds out of sequence.
    static constexpr char kOutOfSequenceTag[] = "SDTOOSPacket";
    static constexpr std::size_t kOutOfSequenceTagSize = 12;

    // A packet for a few members (most packets are for one) carries its
    // entries itself: a separate array would be one more pool block taken
    // on SDT's worker and given back on the protocol's thread for every
    // packet delivered.
    static constexpr std::uint32_t kInlineEntries = 4;

    // Takes entries, an array SDT allocated for more than kInlineEntries.
    CPacketRef(std::uint8_t *buffer, std::uint32_t bufferLength, BufferOwner owner,
               SDTDeliveryEntry *entries, std::uint32_t entryCount);
    // Copies entryCount (at most kInlineEntries) entries into the packet.
    CPacketRef(std::uint8_t *buffer, std::uint32_t bufferLength, BufferOwner owner,
               const SDTDeliveryEntry *entries, std::uint32_t entryCount);
    ~CPacketRef() override;

    std::int32_t AddRef(std::int32_t count) override;
    std::int32_t Release() override;

    std::int32_t GetRefCount() const { return m_refs.load(std::memory_order_acquire); }
    BufferOwner GetOwner() const { return m_owner; }
    std::uint8_t *GetMutableBuffer() const { return m_buffer; }
    SDTDeliveryEntry *GetMutableEntries() const { return m_entries; }
    // True when the entries live in the packet, not in an array of SDT's.
    bool HoldsEntries() const { return m_entries == m_inline; }

    // From and back to the static pool: made with new (std::nothrow),
    // null when the pool cannot grow.
    static void *operator new(std::size_t size, const std::nothrow_t &) noexcept;
    static void *operator new(std::size_t size) = delete;
    static void operator delete(void *block);
    // References made and not yet destroyed, over every SDT of the process.
    static std::int32_t LiveCount();

private:
    static CBlockPool &Pool();

    std::atomic<std::int32_t> m_refs{0};
    BufferOwner m_owner;
    SDTDeliveryEntry m_inline[kInlineEntries];
};
