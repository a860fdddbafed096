#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

// One controller's virtual address map on a device: pairs of (virtual,
// actual) property addresses, held both ways. Several actual addresses may
// share a virtual address and keep the order they were mapped in; each
// actual address has at most one virtual address. Plain addresses, no flags.
class CDMPAddressMap
{
public:
    using ByVirtual = std::multimap<std::uint32_t, std::uint32_t>;

    // Most pairs one map holds: a single request cannot grow it beyond.
    static constexpr std::size_t kMaxPairs = 65536;

    CDMPAddressMap() = default;
    // The index points into this map's own container: moved, never copied.
    CDMPAddressMap(const CDMPAddressMap &) = delete;
    CDMPAddressMap &operator=(const CDMPAddressMap &) = delete;
    CDMPAddressMap(CDMPAddressMap &&) = default;
    CDMPAddressMap &operator=(CDMPAddressMap &&) = default;

    // Binds actual to virtualAddress behind the pairs that already have
    // it, dropping actual's earlier pair.
    void Map(std::uint32_t actual, std::uint32_t virtualAddress);
    // Drops actual's pair; nothing when it has none.
    void Unmap(std::uint32_t actual);
    // Unmap for first, n addresses stepping by increment (a range the
    // caller checked ends inside 32 bits).
    void UnmapRange(std::uint32_t first, std::uint32_t increment, std::uint32_t n);
    bool Has(std::uint32_t actual) const { return m_byActual.count(actual) != 0; }
    std::size_t Size() const { return m_byActual.size(); }

    // In virtual order, and within one virtual address in mapping order.
    const ByVirtual &Pairs() const { return m_byVirtual; }
    // The virtual address of actual, if it has one.
    bool VirtualOf(std::uint32_t actual, std::uint32_t &virtualAddress) const;
    // Both containers hold the same pairs (for tests and the fuzzer).
    bool IsConsistent() const;

private:
    ByVirtual m_byVirtual;
    // Where each actual address's pair sits in m_byVirtual, so dropping it
    // does not walk every actual address sharing its virtual one.
    std::map<std::uint32_t, ByVirtual::iterator> m_byActual;
};
