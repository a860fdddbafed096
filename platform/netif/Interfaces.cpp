#include "platform/netif/Interfaces.h"

#include <climits>
#include <net/if.h>
#include <net/if_arp.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>

namespace platform::netif {

InterfaceSource::~InterfaceSource() = default;

std::vector<Interface> SystemInterfaceSource::interfaces() const
{
    const auto entries = readInterfaceEntries();
    return entries ? interfacesFromEntries(*entries) : std::vector<Interface>();
}

std::vector<Interface> interfacesFromEntries(const std::vector<InterfaceEntry> &entries)
{
    std::vector<Interface> result;
    for (const InterfaceEntry &entry : entries) {
        auto it = std::find_if(result.begin(), result.end(),
                               [&](const Interface &i) { return i.name == entry.name; });
        if (it == result.end()) {
            Interface added;
            added.name = entry.name;
            added.ifindex = entry.ifindex;
            added.up = (entry.flags & IFF_UP) && (entry.flags & IFF_RUNNING);
            added.loopback = entry.flags & IFF_LOOPBACK;
            result.push_back(std::move(added));
            it = result.end() - 1;
        }

        if (it->ipv4 || entry.kind != InterfaceEntry::Kind::IPv4)
            continue;
        it->ipv4 = entry.address;
        if (entry.netmask)
            it->prefixLength = static_cast<int>(std::bitset<32>(*entry.netmask).count());
    }
    return result;
}

std::string hostName()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer) != 0)
        return {};
    // POSIX leaves the buffer unterminated when the name was cut.
    buffer[HOST_NAME_MAX] = '\0';
    return buffer;
}

bool isSafeInterfaceName(std::string_view name)
{
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == ':' || u <= 0x20 || u == 0x7f;
    });
}

bool isTunnelOrLoopbackType(int arphrdType)
{
    switch (arphrdType) {
    case ARPHRD_TUNNEL:   // 768
    case ARPHRD_TUNNEL6:  // 769
    case ARPHRD_LOOPBACK: // 772
    case ARPHRD_SIT:      // 776
    case ARPHRD_IPGRE:    // 778
    case 823:             // ARPHRD_IP6GRE, missing from glibc's header
    case ARPHRD_NONE:     // 65534: tun, WireGuard
        return true;
    default:
        return false;
    }
}

std::optional<std::uint32_t> netmaskFromPrefix(int prefixLength)
{
    if (prefixLength < 0 || prefixLength > 32)
        return std::nullopt;
    const std::uint64_t all = 0xFFFFFFFFull;
    return static_cast<std::uint32_t>((all << (32 - prefixLength)) & all);
}

std::optional<std::uint32_t> broadcastFromPrefix(std::uint32_t address, int prefixLength)
{
    const auto mask = netmaskFromPrefix(prefixLength);
    if (!mask)
        return std::nullopt;
    return address | ~*mask;
}

} // namespace platform::netif
