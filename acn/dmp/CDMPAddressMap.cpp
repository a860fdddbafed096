#include "acn/dmp/CDMPAddressMap.h"

void CDMPAddressMap::Map(std::uint32_t actual, std::uint32_t virtualAddress)
{
    const auto found = m_byActual.find(actual);
    if (found != m_byActual.end()) {
        m_byVirtual.erase(found->second);
        // insert places equal keys behind those already there.
        found->second = m_byVirtual.insert({virtualAddress, actual});
        return;
    }
    m_byActual.emplace(actual, m_byVirtual.insert({virtualAddress, actual}));
}

void CDMPAddressMap::Unmap(std::uint32_t actual)
{
    const auto found = m_byActual.find(actual);
    if (found == m_byActual.end())
        return;
    m_byVirtual.erase(found->second);
    m_byActual.erase(found);
}

bool CDMPAddressMap::VirtualOf(std::uint32_t actual, std::uint32_t &virtualAddress) const
{
    const auto found = m_byActual.find(actual);
    if (found == m_byActual.end())
        return false;
    virtualAddress = found->second->first;
    return true;
}

bool CDMPAddressMap::IsConsistent() const
{
    if (m_byVirtual.size() != m_byActual.size())
        return false;
    for (const auto &pair : m_byVirtual) {
        const auto found = m_byActual.find(pair.second);
        if (found == m_byActual.end() || found->second->first != pair.first
            || found->second->second != pair.second)
            return false;
    }
    return true;
}

void CDMPAddressMap::UnmapRange(std::uint32_t first, std::uint32_t increment, std::uint32_t n)
{
    if (increment == 0 || n == 1) {
        Unmap(first);
        return;
    }
    if (n <= m_byActual.size()) {
        for (std::uint32_t i = 0; i < n; ++i)
            Unmap(first + i * increment);
        return;
    }
    // A range wider than the map: walk the pairs it can reach instead of
    // every address it names.
    const std::uint64_t last = first + static_cast<std::uint64_t>(n - 1) * increment;
    auto at = m_byActual.lower_bound(first);
    while (at != m_byActual.end() && at->first <= last) {
        if ((at->first - first) % increment == 0) {
            m_byVirtual.erase(at->second);
            at = m_byActual.erase(at);
        } else {
            ++at;
        }
    }
}
