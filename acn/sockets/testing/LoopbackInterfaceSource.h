#pragma once

#include "platform/netif/NetInterfaces.h"

#include <net/if.h>

#include <cstdint>
#include <utility>

// Interface tables for a socket server that must stay off the machine's
// networks: tests, benchmarks and fuzz targets all bind to loopback through
// these. Header-only, with no test framework and no Qt, so every one of
// them can include it.

// Hands out a fixed table; Read fails (still filling the table) when made
// unreadable, as an unreadable system list would.
class FixedInterfaceSource : public platform::netif::INetInterfaceSource
{
public:
    explicit FixedInterfaceSource(platform::netif::NetInterfaceTable table, bool readable = true)
        : m_table(std::move(table)), m_readable(readable)
    {
    }
    bool Read(platform::netif::NetInterfaceTable &out) override
    {
        out = m_table;
        return m_readable;
    }

private:
    platform::netif::NetInterfaceTable m_table;
    bool m_readable;
};

constexpr std::uint32_t kLoopbackAddress = 0x7F000001; // 127.0.0.1, host order
constexpr std::uint32_t kLoopbackNetmask = 0xFF000000;

// `lo` alone, 127.0.0.1/8 with its real index and as the default, so the
// server's sockets really bind and join there. The system's own source
// leaves loopback out, as the adapter table the stack was written for does.
inline platform::netif::NetInterfaceTable LoopbackInterfaceTable()
{
    platform::netif::NetInterface lo;
    lo.name = "lo";
    lo.ifindex = ::if_nametoindex("lo");
    lo.addresses.push_back({kLoopbackAddress, kLoopbackNetmask});
    platform::netif::NetInterfaceTable table;
    table.defaultIfindex = lo.ifindex;
    table.interfaces.push_back(std::move(lo));
    return table;
}

class LoopbackInterfaceSource : public FixedInterfaceSource
{
public:
    LoopbackInterfaceSource() : FixedInterfaceSource(LoopbackInterfaceTable()) {}
};
