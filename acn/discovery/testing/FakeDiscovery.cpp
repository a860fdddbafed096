#include "acn/discovery/testing/FakeDiscovery.h"

#include "acn/discovery/DiscoveryTypes.h"

namespace stacktest {

std::uint32_t FakeDiscovery::AddLocked(const CID &cid, bool local)
{
    const auto found = m_handles.find(cid);
    if (found != m_handles.end())
        return found->second;
    const std::uint32_t handle = local ? (m_nextLocal++ | discovery::kLocalHandleBit) : m_nextRemote++;
    m_handles[cid] = handle;
    m_cids[handle] = cid;
    return handle;
}

std::uint32_t FakeDiscovery::AddRemote(const CID &cid)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return AddLocked(cid, false);
}

void FakeDiscovery::SetAddress(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol,
                               const CIPAddr &address)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_addresses[{handle, netIntf, protocol}] = address;
}

void FakeDiscovery::FailNextLocalAdd()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_failNextLocalAdd = true;
}

std::size_t FakeDiscovery::RemoteCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::size_t count = 0;
    for (const auto &entry : m_cids)
        count += discovery::IsLocalHandle(entry.first) ? 0 : 1;
    return count;
}

std::size_t FakeDiscovery::LocalCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::size_t count = 0;
    for (const auto &entry : m_cids)
        count += discovery::IsLocalHandle(entry.first) ? 1 : 0;
    return count;
}

std::int32_t FakeDiscovery::InternalAdds() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_internalAdds;
}

std::int32_t FakeDiscovery::Refreshes() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_refreshes;
}

std::vector<std::string> FakeDiscovery::Inactivations() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_inactivations;
}

bool FakeDiscovery::FindHandleByCID(const CID &cid, std::uint32_t &handle)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto found = m_handles.find(cid);
    if (found == m_handles.end())
        return false;
    handle = found->second;
    return true;
}

bool FakeDiscovery::GetCID(std::uint32_t handle, CID &cid)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto found = m_cids.find(handle);
    if (found == m_cids.end())
        return false;
    cid = found->second;
    return true;
}

bool FakeDiscovery::GetAddress(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol,
                               CIPAddr &address)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto found = m_addresses.find({handle, netIntf, protocol});
    if (found == m_addresses.end())
        return false;
    address = found->second;
    return true;
}

bool FakeDiscovery::AddLocalComponent(const CID &cid, const CIPAddr &address, std::uint32_t protocol,
                                      const void *, std::uint32_t &handle)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_failNextLocalAdd) {
        m_failNextLocalAdd = false;
        return false;
    }
    handle = AddLocked(cid, true);
    m_addresses[{handle, address.GetInterface(), protocol}] = address;
    return true;
}

bool FakeDiscovery::SetInactive(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol, bool notify)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_inactivations.push_back(std::to_string(handle) + "/" + std::to_string(netIntf) + "/" +
                              std::to_string(protocol) + "/" + (notify ? "notify" : "quiet"));
    return m_cids.count(handle) != 0;
}

bool FakeDiscovery::AddRemoteComponent(const CID &cid, const CIPAddr &address, std::uint32_t protocol,
                                       const void *, std::uint32_t &handle)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    handle = AddLocked(cid, false);
    m_addresses[{handle, address.GetInterface(), protocol}] = address;
    return true;
}

bool FakeDiscovery::RefreshRemoteComponent(const CID &cid, std::int32_t, std::uint32_t &handle)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_refreshes;
    const auto found = m_handles.find(cid);
    if (found == m_handles.end())
        return false;
    handle = found->second;
    return true;
}

bool FakeDiscovery::UpdateRemoteAddress(std::uint32_t handle, const CIPAddr &address)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_cids.count(handle) == 0)
        return false;
    // As discovery does: the addresses the component already has on that
    // interface move to the new one; an interface it has none on gets none.
    for (auto &entry : m_addresses) {
        if (entry.first.handle == handle && entry.first.netIntf == address.GetInterface())
            entry.second = address;
    }
    return true;
}

bool FakeDiscovery::GetAddressForProtocols(std::uint32_t handle, std::int32_t netIntf,
                                           const std::uint32_t *protocols, std::uint32_t count, CIPAddr &address)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (std::uint32_t i = 0; i <= count; ++i) {
        const std::uint32_t protocol = i < count ? protocols[i] : discovery::kProtocolInternal;
        const auto found = m_addresses.find({handle, netIntf, protocol});
        if (found != m_addresses.end()) {
            address = found->second;
            return true;
        }
    }
    return false;
}

bool FakeDiscovery::AddInternalComponent(const CID &cid, const CIPAddr &address, std::uint32_t &handle)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_internalAdds;
    handle = AddLocked(cid, false);
    m_addresses[{handle, address.GetInterface(), discovery::kProtocolInternal}] = address;
    return true;
}

} // namespace stacktest
