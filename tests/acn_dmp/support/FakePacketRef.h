#pragma once

#include "acn/sdt/ISDT.h"

#include <atomic>
#include <cstdint>
#include <vector>

// A received packet for tests: owns a copy of the buffer (exactly its
// size, so a read past it shows under AddressSanitizer) and the entries,
// with the reference count in view.
class FakePacketRef : public ISDTProtocolNotify::IPacketRef
{
public:
    FakePacketRef(const std::vector<std::uint8_t> &buffer, std::vector<SDTDeliveryEntry> entries,
                  std::int32_t references = 1)
        : m_bytes(new std::uint8_t[buffer.empty() ? 1 : buffer.size()])
        , m_entryStore(std::move(entries))
        , m_refs(references)
    {
        std::copy(buffer.begin(), buffer.end(), m_bytes);
        m_buffer = m_bytes;
        m_bufferLength = static_cast<std::uint32_t>(buffer.size());
        m_entries = m_entryStore.data();
        m_entryCount = static_cast<std::uint32_t>(m_entryStore.size());
    }
    ~FakePacketRef() override { delete[] m_bytes; }

    std::int32_t AddRef(std::int32_t count) override { return m_refs.fetch_add(count) + count; }
    std::int32_t Release() override { return m_refs.fetch_sub(1) - 1; }
    std::int32_t Count() const { return m_refs.load(); }

private:
    std::uint8_t *m_bytes;
    std::vector<SDTDeliveryEntry> m_entryStore;
    std::atomic<std::int32_t> m_refs;
};

// The session-layer id of the remote member the tests' packets come from.
constexpr std::uint32_t kRemote = 0x00000007;

// One entry of a packet: a block at offset from source to destination.
inline SDTDeliveryEntry MakeEntry(std::uint32_t source, std::uint32_t destination,
                                  const CSDTSessionID &session, std::uint16_t offset,
                                  std::uint16_t length, bool reliable = true)
{
    SDTDeliveryEntry entry;
    entry.source = source;
    entry.destination = destination;
    entry.session = session;
    entry.offset = offset;
    entry.length = length;
    entry.reliable = reliable ? 1 : 0;
    return entry;
}
