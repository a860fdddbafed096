#include "acn/sockets/NetIntfList.h"

#include <algorithm>

NetIntfList NetIntfList::Build(const platform::netif::NetInterfaceTable &table)
{
    NetIntfList list;
    for (const platform::netif::NetInterface &netif : table.interfaces) {
        for (const platform::netif::InterfaceAddress &address : netif.addresses) {
            NetIntfInfo info;
            info.id = static_cast<std::uint32_t>(list.records.size());
            info.address = CIPAddr(-1, 0, address.address);
            info.netmask = CIPAddr(-1, 0, address.netmask);
            // Linux keeps one gateway per interface, so every address of the
            // interface pairs with it, as the last of a shorter gateway list
            // repeats on the remaining addresses.
            info.gateway = CIPAddr(-1, 0, netif.gateway.value_or(0));
            // The setting "Network adapter" holds the kernel name, so it is
            // also what the description shows.
            NetIntfInfo::SetText(info.name, netif.name);
            NetIntfInfo::SetText(info.description, netif.name);
            if (netif.hardwareAddress.size() == NetIntfInfo::kMacSize)
                std::copy(netif.hardwareAddress.begin(), netif.hardwareAddress.end(), info.mac);
            if (list.defaultId < 0 && table.defaultIfindex != 0 &&
                netif.ifindex == table.defaultIfindex)
                list.defaultId = static_cast<std::int32_t>(info.id);
            list.records.push_back(info);
            list.ifindex.push_back(netif.ifindex);
        }
    }
    if (list.defaultId < 0 && !list.records.empty())
        list.defaultId = 0;
    return list;
}

std::int32_t NetIntfList::Find(const CIPAddr &address, bool &usedDefault) const
{
    const std::uint8_t *wanted = address.GetAddressBytes();
    for (const NetIntfInfo &record : records) {
        const std::uint8_t *mask = record.netmask.GetAddressBytes();
        const std::uint8_t *own = record.address.GetAddressBytes();
        bool anyMask = false;
        bool same = true;
        for (std::size_t i = 0; i < CIPAddr::kAddressSize; ++i) {
            anyMask = anyMask || mask[i] != 0;
            same = same && (own[i] & mask[i]) == (wanted[i] & mask[i]);
        }
        // A zero mask would put every address in its "subnet".
        if (anyMask && same) {
            usedDefault = false;
            return static_cast<std::int32_t>(record.id);
        }
    }
    usedDefault = true;
    return records.empty() ? -1 : defaultId;
}
