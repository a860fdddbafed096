#include "platform/netif/InterfaceEntries.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <string_view>

namespace platform::netif {

namespace {

std::uint32_t ipv4Of(const sockaddr *address)
{
    return ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr);
}

InterfaceEntry copyEntry(const ifaddrs &entry)
{
    InterfaceEntry copy;
    const std::string_view label(entry.ifa_name);
    copy.name = std::string(label.substr(0, label.find(':')));
    copy.flags = entry.ifa_flags;
    const sockaddr *address = entry.ifa_addr;
    if (address && address->sa_family == AF_PACKET) {
        const auto *ll = reinterpret_cast<const sockaddr_ll *>(address);
        copy.kind = InterfaceEntry::Kind::Link;
        copy.ifindex = static_cast<unsigned>(ll->sll_ifindex);
        const std::size_t length = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
        copy.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + length);
    } else if (address && address->sa_family == AF_INET) {
        copy.kind = InterfaceEntry::Kind::IPv4;
        copy.address = ipv4Of(address);
        if (entry.ifa_netmask && entry.ifa_netmask->sa_family == AF_INET)
            copy.netmask = ipv4Of(entry.ifa_netmask);
    }
    return copy;
}

} // namespace

std::optional<std::vector<InterfaceEntry>> readInterfaceEntries()
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<InterfaceEntry> entries;
    std::map<std::string, unsigned> linkIndex;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        entries.push_back(copyEntry(*entry));
        if (entries.back().kind == InterfaceEntry::Kind::Link)
            linkIndex[entries.back().name] = entries.back().ifindex;
    }
    ::freeifaddrs(list);

    // An interface without a link entry (no AF_PACKET support) is looked up
    // by name, once; it may be gone by now, which leaves 0.
    for (InterfaceEntry &entry : entries) {
        if (entry.kind == InterfaceEntry::Kind::Link)
            continue;
        const auto known = linkIndex.find(entry.name);
        entry.ifindex = known != linkIndex.end()
                            ? known->second
                            : linkIndex.emplace(entry.name, ::if_nametoindex(entry.name.c_str()))
                                  .first->second;
    }
    return entries;
}

} // namespace platform::netif
