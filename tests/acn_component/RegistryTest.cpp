#include "acn/component/CDiscoveryRegistry.h"
#include "acn/component/cPropHandlerRegistry.h"

#include "acn_component/RecordingSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using componenttest::Calls;
using componenttest::RecordingSink;

const CID kRemoteCID("33333333-0000-0000-0000-000000000003");
const DCID kRemoteDCID("55555555-0000-0000-0000-000000000005");

// --- cPropHandlerRegistry ----------------------------------------------------------

TEST(PropHandlerRegistryTest, AddressesFindTheirOwnEntryThenTheNarrowestBlock)
{
    Calls calls;
    RecordingSink byte("byte", calls), word("word", calls), all("all", calls), own("own", calls);
    cPropHandlerRegistry registry;
    ASSERT_TRUE(registry.RegisterHandler(0xFF, &byte));
    ASSERT_TRUE(registry.RegisterHandler(0x0001FFFF, &word));
    ASSERT_TRUE(registry.RegisterHandler(0x0FFFFFFF, &all));
    ASSERT_TRUE(registry.RegisterHandler(0x43, &own));

    struct Case
    {
        std::uint32_t address;
        const char *handler; // null: none
    };
    const std::vector<Case> cases = {
        {0x42, "byte"},        {0x43, "own"},         {0xFF, "byte"},      {0x1000, "all"},
        {0x00010042, "word"},  {0x0001FFFF, "word"},  {0x00020042, "all"}, {0x0FFFFFFF, "all"},
        {0x10000000, nullptr}, {0xF0000042, nullptr},
    };
    const CID requester = kRemoteCID;
    for (const Case &c : cases) {
        calls.clear();
        DMPValueInfo info{0, 0xFFFFFFFF, 0};
        std::uint8_t buffer[8] = {};
        std::uint32_t dataType = 9;
        const std::uint8_t set = registry.SetProperty(requester, c.address, 1, buffer);
        const std::uint8_t get = registry.GetProperty(requester, c.address, info, buffer, 8);
        const std::uint8_t subscribe = registry.Subscribe(requester, c.address);
        const std::uint32_t size = registry.GetPropertyInfo(requester, c.address, dataType);
        const bool session = registry.SelectEventSession(c.address);
        if (!c.handler) {
            EXPECT_EQ(set, 1) << std::hex << c.address;
            EXPECT_EQ(get, 1) << std::hex << c.address;
            EXPECT_EQ(subscribe, 10) << std::hex << c.address;
            EXPECT_EQ(size, 0xFFFFFFFFu) << std::hex << c.address;
            EXPECT_EQ(dataType, 0u) << std::hex << c.address;
            EXPECT_TRUE(session) << std::hex << c.address;
            EXPECT_TRUE(calls.empty()) << std::hex << c.address;
            continue;
        }
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", c.address);
        const std::string h = c.handler;
        EXPECT_EQ(calls, (Calls{h + ".SetProperty " + hex, h + ".GetProperty " + hex,
                                h + ".Subscribe " + hex, h + ".GetPropertyInfo " + hex,
                                h + ".SelectEventSession " + hex}));
        EXPECT_EQ(set, 0);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(dataType, 3u);
        EXPECT_FALSE(session);
    }
}

TEST(PropHandlerRegistryTest, RegistrationRefusesNullAndTakenAddresses)
{
    Calls calls;
    RecordingSink first("first", calls), second("second", calls), block("block", calls);
    cPropHandlerRegistry registry;
    EXPECT_FALSE(registry.RegisterHandler(0x42, nullptr));
    EXPECT_TRUE(registry.RegisterHandler(0x42, &first));
    EXPECT_FALSE(registry.RegisterHandler(0x42, &second));
    EXPECT_FALSE(registry.UnregisterHandler(0x43));
    ASSERT_TRUE(registry.RegisterHandler(0xFF, &block));

    registry.Subscribe(kRemoteCID, 0x42);
    // Once its own entry goes, the address falls to its block.
    EXPECT_TRUE(registry.UnregisterHandler(0x42));
    EXPECT_FALSE(registry.UnregisterHandler(0x42));
    registry.Subscribe(kRemoteCID, 0x42);
    EXPECT_EQ(calls, (Calls{"first.Subscribe 0x42", "block.Subscribe 0x42"}));
}

// A handler that holds its call open until released.
class BlockingHandler : public RecordingSink
{
public:
    explicit BlockingHandler(Calls &calls) : RecordingSink("blocking", calls) {}
    std::uint8_t Subscribe(const CID &, std::uint32_t) override
    {
        entered.set_value();
        release.get_future().wait();
        return 0;
    }
    std::promise<void> entered;
    std::promise<void> release;
};

TEST(PropHandlerRegistryTest, UnregisterWaitsForACallInFlight)
{
    Calls calls;
    BlockingHandler handler(calls);
    cPropHandlerRegistry registry;
    ASSERT_TRUE(registry.RegisterHandler(0x42, &handler));
    auto entered = handler.entered.get_future();
    std::thread caller([&] { registry.Subscribe(kRemoteCID, 0x42); });
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    auto unregistered =
        std::async(std::launch::async, [&] { return registry.UnregisterHandler(0x42); });
    // While the call runs, the handler stays entered and so may not go.
    EXPECT_EQ(unregistered.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    handler.release.set_value();
    ASSERT_EQ(unregistered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(unregistered.get());
    caller.join();
}

TEST(PropHandlerRegistryTest, LateRegistrationRacesNoLookup)
{
    Calls calls;
    RecordingSink handler("late", calls);
    cPropHandlerRegistry registry;
    std::atomic<bool> done{false};
    std::thread registrar([&] {
        for (std::uint32_t address = 0x1000; address < 0x1400; ++address)
            registry.RegisterHandler(address, &handler);
        done = true;
    });
    // Lookups of addresses nobody registers run through every change.
    std::uint32_t refusals = 0;
    do
        refusals += registry.Subscribe(kRemoteCID, 0x10000000) == 10;
    while (!done);
    registrar.join();
    EXPECT_GT(refusals, 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(registry.RegisterHandler(0x13FF, &handler));
}

// --- CDiscoveryRegistry ------------------------------------------------------------

TEST(DiscoveryRegistryTest, NewsReachEveryListenerEnteredOnce)
{
    Calls calls;
    RecordingSink a("a", calls), b("b", calls);
    CDiscoveryRegistry registry;
    EXPECT_FALSE(registry.RegisterListener(nullptr));
    EXPECT_TRUE(registry.RegisterListener(&a));
    EXPECT_FALSE(registry.RegisterListener(&a));
    EXPECT_TRUE(registry.RegisterListener(&b));

    // The listeners' answers (false here) do not change the registry's.
    EXPECT_TRUE(registry.ComponentDiscovered(kRemoteCID, kRemoteDCID, 5));
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls,
              (Calls{"a.ComponentDiscovered 33333333 5", "b.ComponentDiscovered 33333333 5"}));

    calls.clear();
    EXPECT_FALSE(registry.UnregisterListener(nullptr));
    EXPECT_TRUE(registry.UnregisterListener(&a));
    EXPECT_FALSE(registry.UnregisterListener(&a));
    EXPECT_TRUE(registry.ComponentLost(kRemoteCID, kRemoteDCID, 5));
    EXPECT_EQ(calls, (Calls{"b.ComponentLost 33333333 5"}));
}

} // namespace
