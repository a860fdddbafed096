#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::netif {

// One entry of the kernel's interface address list (getifaddrs), copied out
// of the C list. Both views of the interfaces (the adapter list and the
// stack's table) are built from one such list, so they cannot disagree on
// what the kernel said, and tests can hand one in. Addresses in host order.
struct InterfaceEntry
{
    enum class Kind
    {
        // AF_PACKET: the interface itself, with its hardware address.
        Link,
        IPv4,
        // Any other family, or no address at all.
        Other,
    };

    // The interface the entry belongs to; IPv4 alias labels ("eth0:1") are
    // folded into their base interface, whose address they are.
    std::string name;
    // IFF_* of the interface.
    unsigned flags = 0;
    Kind kind = Kind::Other;
    // The interface's index: a Link entry's own, else that of the name's
    // Link entry, else looked up by name; 0 when the interface is gone.
    unsigned ifindex = 0;
    // Link entries: raw, any length, may be empty.
    std::vector<std::uint8_t> hardwareAddress;
    // IPv4 entries.
    std::uint32_t address = 0;
    std::optional<std::uint32_t> netmask;
};

// The live list in the kernel's order; empty when it cannot be read.
std::optional<std::vector<InterfaceEntry>> readInterfaceEntries();

} // namespace platform::netif
