#include "DiscoveryTestSupport.h"

#include "acn_base/StressWatchdog.h"
#include "common/PollUntil.h"

#include <atomic>
#include <map>
#include <thread>

// Every kind of caller at once: received lists on the worker, ticks on a
// fast manual clock, readers, refreshes and local components coming and
// going. Runs under ThreadSanitizer too.

namespace {

using namespace disctest;

std::string NumberedCid(unsigned n)
{
    char text[40];
    std::snprintf(text, sizeof text, "5A4E1C2B-%04X-4000-8000-00AABBCCDDEE", n & 0xFFFF);
    return text;
}

// Checks, as the events come, that a handle is only ever reported removed
// with the CID it was last reported for.
class ConsistencyNotify : public IDiscoveryNotify
{
public:
    void Added(std::uint32_t, std::uint32_t, std::uint32_t h, const CID *cid, const CIPAddr *, const void *) override
    {
        Note(h, *cid);
    }
    void Discovered(std::uint32_t, std::uint32_t, std::uint32_t h, const CID *cid, const CIPAddr *,
                    const void *) override
    {
        Note(h, *cid);
    }
    void Inactive(std::uint32_t, std::uint32_t, std::uint32_t h, const CID *cid, const CIPAddr *, const void *,
                  bool) override
    {
        Check(h, *cid);
    }
    void Expired(std::uint32_t, std::uint32_t, std::uint32_t h, const CID *cid, const CIPAddr *, const void *,
                 bool) override
    {
        Check(h, *cid);
    }
    void Removed(std::uint32_t, std::uint32_t, std::uint32_t h, const CID *cid, const CIPAddr *, const void *,
                 bool) override
    {
        Check(h, *cid);
        ++removed;
    }

    std::atomic<int> mismatches{0};
    std::atomic<int> removed{0};
    std::atomic<int> reported{0};

private:
    void Note(std::uint32_t handle, const CID &cid)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_byHandle[handle] = cid;
        ++reported;
    }
    void Check(std::uint32_t handle, const CID &cid)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = m_byHandle.find(handle);
        if (found == m_byHandle.end() || found->second != cid)
            ++mismatches;
    }

    std::mutex m_mutex;
    std::map<std::uint32_t, CID> m_byHandle;
};

class DiscoveryStressTest : public DiscoveryFixture
{
};

TEST_F(DiscoveryStressTest, EveryCallerAtOnce)
{
    StressWatchdog watchdog("DiscoveryStressTest", std::chrono::seconds(180));
    ASSERT_TRUE(Start());
    ConsistencyNotify consistency;
    ASSERT_TRUE(discovery->RegisterNotify(&consistency, 1, 1));
    constexpr int kRounds = 1500;
    constexpr unsigned kRemotes = 48;
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;

    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            const unsigned n = static_cast<unsigned>(i) % kRemotes;
            channel->Inject(PeerList(NumberedCid(n).c_str(), "10.0.0." + std::to_string(10 + n) + ":5568"));
            if (i % 64 == 0)
                std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Big steps, so addresses go inactive, expire and are removed.
            clock.advance(std::chrono::milliseconds(i % 10 == 0 ? 300001 : 4001));
            discovery->Tick();
        }
    });
    for (int reader = 0; reader < 4; ++reader) {
        threads.emplace_back([&, reader] {
            unsigned n = static_cast<unsigned>(reader);
            while (running.load()) {
                std::uint32_t handle = 0;
                const CID cid(NumberedCid(n++ % kRemotes));
                if (discovery->FindHandleByCID(cid, handle)) {
                    CID back;
                    CIPAddr address;
                    discovery->GetCID(handle, back);
                    discovery->GetAddress(handle, 0, 1, address);
                    void *data = nullptr;
                    if (discovery->GetProtocolData(handle, 1, data))
                        discovery->FreeProtocolData(1, data);
                }
                ComponentEntry *entries = nullptr;
                std::uint32_t count = 0;
                if (discovery->GetComponents(ComponentKind::Both, 1, entries, count))
                    discovery->FreeComponents(entries, count);
            }
        });
    }
    threads.emplace_back([&] {
        unsigned n = 0;
        while (running.load()) {
            std::uint32_t handle = 0;
            discovery->RefreshRemoteComponent(CID(NumberedCid(n++ % kRemotes)), 0, handle);
        }
    });
    threads.emplace_back([&] {
        const DMPDiscoveryRecord record = MakeDmpRecord("Local", "");
        for (int i = 0; i < kRounds / 3; ++i) {
            std::uint32_t handle = 0;
            const CID cid(NumberedCid(0x1000 + static_cast<unsigned>(i % 8)));
            if (discovery->AddLocalComponent(cid, CIPAddr(0, 5568, 0x0A000001), 1, &record, handle) && i % 2 == 0)
                discovery->RemoveComponent(handle, discovery::kAllProtocols, -1, true);
        }
    });

    threads[0].join();
    threads[1].join();
    threads.back().join();
    running = false;
    for (std::size_t i = 2; i + 1 < threads.size(); ++i)
        threads[i].join();
    // Whatever the worker still holds is parsed before the shutdown.
    discovery->Shutdown();
    discovery->UnregisterNotify(&consistency, 1);
    EXPECT_EQ(consistency.mismatches.load(), 0);
    EXPECT_GT(consistency.reported.load(), 0);
    EXPECT_GT(consistency.removed.load(), 0);
}

} // namespace
