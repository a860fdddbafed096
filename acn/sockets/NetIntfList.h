#pragma once

#include "acn/base/CIPAddr.h"
#include "acn/sockets/NetIntfInfo.h"
#include "platform/netif/NetInterfaces.h"

#include <cstdint>
#include <vector>

// The socket server's numbered interface list, built from the platform's
// interface table: one record per IPv4 address, ids in order.
struct NetIntfList
{
    std::vector<NetIntfInfo> records;
    // ifindex[i] is the kernel interface index of records[i].
    std::vector<unsigned> ifindex;
    // -1 for none.
    std::int32_t defaultId = -1;

    static NetIntfList Build(const platform::netif::NetInterfaceTable &table);

    // The first record whose netmask is not zero and puts address in its
    // subnet (usedDefault false); else defaultId (usedDefault true); -1 when
    // there are no records.
    std::int32_t Find(const CIPAddr &address, bool &usedDefault) const;
};
