// A received attribute list parsed into a cache on two interfaces
// (10.0.0.1/8 and 192.168.1.5/24). Checks what the cache may hold after
// any list: only remote entries with a non-zero CID, at most one address per
// interface and protocol, each on an enabled interface with a port, records
// only where addresses are; and that every entry's own list, built back,
// stays within its buffer and starts with the entry's cid item.

#include "fuzz/FuzzCheck.h"

#include "acn/discovery/AttributeList.h"
#include "acn/discovery/CDMPDiscovery.h"
#include "acn/discovery/CTestDiscovery.h"
#include "acn/discovery/ComponentCache.h"
#include "acn/discovery/IInternalDiscovery.h"
#include "acn/discovery/ListenerRegistry.h"
#include "acn/sockets/CAsyncSocketServ.h"
#include "acn/sockets/testing/LoopbackInterfaceSource.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

class NoSlp : public ICacheNotify
{
public:
    void ReRegister(std::uint32_t) override {}
    void Deregister(const CID &) override {}
    void QueryAttributes(const CID &) override {}
};

platform::netif::NetInterfaceTable TwoInterfaces()
{
    platform::netif::NetInterfaceTable table;
    platform::netif::NetInterface a;
    a.name = "fuzz0";
    a.ifindex = 1001;
    a.addresses.push_back({0x0A000001, 0xFF000000});
    platform::netif::NetInterface b;
    b.name = "fuzz1";
    b.ifindex = 1002;
    b.addresses.push_back({0xC0A80105, 0xFFFFFF00});
    table.interfaces = {a, b};
    table.defaultIfindex = 1001;
    return table;
}

struct World
{
    World()
    {
        AsyncSocketServOptions options;
        options.interfaces = std::make_shared<FixedInterfaceSource>(TwoInterfaces());
        options.threadCount = 0;
        sockets = std::make_unique<CAsyncSocketServ>(options);
        sockets->Startup(0);
        setup.listeners = &listeners;
        setup.owner = &slp;
        setup.handlers = {&internal, &dmp, &test};
        setup.sockets = sockets.get();
        setup.maxRemoteEntries = 64;
    }
    std::unique_ptr<CAsyncSocketServ> sockets;
    ListenerRegistry listeners;
    NoSlp slp;
    CInternalDiscovery internal;
    CDMPDiscovery dmp;
    CTestDiscovery test;
    ComponentCache::Setup setup;
};

// The list starts with its cid item and ends at its length. (Received device
// descriptions are kept as they came, brackets included, so the item
// structure after the cid is not checked.)
bool StartsAndEnds(const char *list, int length)
{
    return std::strncmp(list, "(cid=", 5) == 0 && list[41] == ')' && list[length] == '\0';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    ComponentCache cache;
    cache.Start(world.setup, nullptr, 0);
    attributes::ParseAttributeList(cache, std::string(reinterpret_cast<const char *>(data), size));

    FUZZ_CHECK(cache.LocalTable().empty());
    for (const auto &entry : cache.RemoteTable()) {
        if (!entry)
            continue;
        FUZZ_CHECK(entry->cid != CID());
        FUZZ_CHECK(cache.FindByCid(entry->cid) == entry.get());
        for (std::uint32_t protocol = 0; protocol < discovery::kProtocolCount; ++protocol) {
            FUZZ_CHECK(entry->data[protocol] || !entry->addresses[protocol]);
            bool seen[2] = {false, false};
            for (const AddressNode *node = entry->addresses[protocol].get(); node; node = node->next.get()) {
                const std::int32_t netIntf = node->address.GetInterface();
                FUZZ_CHECK(netIntf == 0 || netIntf == 1);
                FUZZ_CHECK(!seen[netIntf]);
                seen[netIntf] = true;
                FUZZ_CHECK(node->address.GetPort() != 0);
                FUZZ_CHECK(node->state == AddressState::Discovered);
            }
        }
        char buffer[attributes::kListBufferSize];
        const int length = attributes::BuildAttributeList(cache, entry->handle, buffer, sizeof buffer);
        FUZZ_CHECK(length > 0 && length < static_cast<int>(sizeof buffer));
        FUZZ_CHECK(StartsAndEnds(buffer, length));
    }
    return 0;
}
