#include "DiscoveryTestSupport.h"

#include "acn/discovery/CDiscProxy.h"
#include "common/PollUntil.h"

#include <atomic>
#include <thread>

namespace {

using namespace disctest;
using Kind = RecordingNotify::Kind;

// Changes every record it is handed, as a careless component might.
class ScribblingNotify : public RecordingNotify
{
public:
    void Discovered(std::uint32_t c, std::uint32_t p, std::uint32_t h, const CID *cid, const CIPAddr *a,
                    const void *d) override
    {
        RecordingNotify::Discovered(c, p, h, cid, a, d);
        if (d && p == 1)
            std::strcpy(static_cast<DMPDiscoveryRecord *>(const_cast<void *>(d))->fctn, "Scribbled");
    }
};

TEST(CDiscProxyTest, ReplaysOnItsOwnThreadInRaisingOrder)
{
    RecordingNotify client;
    std::unique_ptr<CDiscProxy> proxy(CDiscProxy::Create(&client, 0));
    ASSERT_TRUE(proxy);
    const CID cid(kCidX);
    const CIPAddr address(0, 5568, 0x0A000005);
    const DMPDiscoveryRecord record = MakeDmpRecord("ORBEK", "Rack 1");
    constexpr std::uint32_t kPerThread = 2000;
    // Two raising threads take turns through a lock, as discovery's cache
    // lock makes them; the handle numbers the events in raising order.
    std::mutex cacheLock;
    std::atomic<std::uint32_t> next{0};
    auto raise = [&] {
        for (std::uint32_t i = 0; i < kPerThread; ++i) {
            std::lock_guard<std::mutex> guard(cacheLock);
            const std::uint32_t n = next++;
            if (n % 2 == 0)
                proxy->Discovered(7, 1, n, &cid, &address, &record);
            else
                proxy->Inactive(7, 1, n, &cid, &address, &record, true);
        }
    };
    std::thread a(raise);
    std::thread b(raise);
    a.join();
    b.join();
    ASSERT_TRUE(testsupport::pollUntil([&] { return client.Count() == 2 * kPerThread; }));
    const auto events = client.Take();
    for (std::uint32_t i = 0; i < events.size(); ++i) {
        ASSERT_EQ(events[i].handle, i);
        EXPECT_EQ(events[i].kind, i % 2 == 0 ? Kind::Discovered : Kind::Inactive);
        EXPECT_NE(events[i].thread, a.get_id());
        EXPECT_NE(events[i].thread, std::this_thread::get_id());
        EXPECT_EQ(events[i].thread, events[0].thread);
        EXPECT_EQ(events[i].fctn, "ORBEK");
        EXPECT_EQ(events[i].cid, kCidX);
        EXPECT_EQ(events[i].address, address);
        EXPECT_EQ(events[i].cookie, 7u);
        EXPECT_EQ(events[i].wasDiscovered, i % 2 == 1);
    }
}

TEST(CDiscProxyTest, CreateRefusesWhatCannotRun)
{
    EXPECT_EQ(CDiscProxy::Create(nullptr, 0), nullptr);
}

TEST(CDiscProxyTest, EventsAfterTheStopAreDiscarded)
{
    RecordingNotify client;
    std::unique_ptr<CDiscProxy> proxy(CDiscProxy::Create(&client, 0));
    ASSERT_TRUE(proxy);
    proxy->StopWorker();
    const CID cid(kCidX);
    const CIPAddr address;
    proxy->Added(1, 1, 1, &cid, &address, nullptr);
    proxy.reset();
    EXPECT_EQ(client.Count(), 0u);
}

class DiscProxyWithDiscoveryTest : public DiscoveryFixture
{
};

TEST_F(DiscProxyWithDiscoveryTest, ReplayOfProtocolZeroHasNoRecordAndCopiesStayCopies)
{
    ASSERT_TRUE(Start());
    ScribblingNotify client;
    std::unique_ptr<CDiscProxy> proxy(CDiscProxy::Create(&client, 0));
    ASSERT_TRUE(proxy);
    std::uint32_t internal = 0;
    ASSERT_TRUE(discovery->AddInternalComponent(CID(kCidY), CIPAddr(0, 5568, 0x0A000006), internal));
    ASSERT_TRUE(discovery->ReplayCache(proxy.get(), discovery::kAllProtocols, 3));
    ASSERT_TRUE(testsupport::pollUntil([&] { return client.Count() == 1; }));
    auto events = client.Take();
    EXPECT_EQ(events[0].protocol, 0u);
    EXPECT_FALSE(events[0].hasData);

    ASSERT_TRUE(discovery->RegisterNotify(proxy.get(), 1, 4));
    Receive(PeerList(kCidX, "10.0.0.5:5568"));
    ASSERT_TRUE(testsupport::pollUntil([&] { return client.Count() == 1; }));
    events = client.Take();
    EXPECT_EQ(events[0].kind, Kind::Discovered);
    EXPECT_EQ(events[0].fctn, "ORBEK");
    std::uint32_t handle = 0;
    ASSERT_TRUE(discovery->FindHandleByCID(CID(kCidX), handle));
    void *data = nullptr;
    ASSERT_TRUE(discovery->GetProtocolData(handle, 1, data));
    EXPECT_STREQ(static_cast<DMPDiscoveryRecord *>(data)->fctn, "ORBEK") << "the client changed only its copy";
    discovery->FreeProtocolData(1, data);
    discovery->UnregisterNotify(proxy.get(), 1);
}

} // namespace
