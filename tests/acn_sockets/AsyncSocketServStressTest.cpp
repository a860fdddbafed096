#include "acn/sockets/CAsyncSocketServ.h"

#include "acn_base/StressWatchdog.h"
#include "acn_sockets/SocketServTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace sockettest;

namespace {

// Floods the given ports until told to stop.
class Flooder
{
public:
    explicit Flooder(std::vector<std::uint16_t> ports)
        : m_ports(std::move(ports)), m_thread([this] {
              PeerSocket peer;
              std::uint32_t n = 0;
              while (m_running.load(std::memory_order_relaxed)) {
                  for (const std::uint16_t port : m_ports)
                      peer.sendTo(kLoopback, port, &n, sizeof n);
                  ++n;
              }
          })
    {
    }
    ~Flooder()
    {
        m_running = false;
        m_thread.join();
    }

private:
    std::vector<std::uint16_t> m_ports;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

TEST(SocketServStress, ShutdownUnderTraffic)
{
    StressWatchdog watchdog("ShutdownUnderTraffic", std::chrono::seconds(200));
    for (int round = 0; round < 100; ++round) {
        CAsyncSocketServ server(loopbackOptions(4));
        RecordingClient client;
        client.attach(&server);
        ASSERT_TRUE(server.Startup(0)) << "round " << round;
        std::vector<std::uint16_t> ports;
        for (int i = 0; i < 8; ++i) {
            std::uint32_t handle = 0;
            std::uint16_t port = 0;
            const bool made = i % 2 ? server.CreateSocketAlias(&client, 0, handle, port, kSdtReceiveSize, false)
                                    : server.CreateSocket(&client, 0, handle, port, kSdtReceiveSize, false);
            ASSERT_TRUE(made) << "round " << round << " socket " << i;
            ports.push_back(port);
        }
        {
            Flooder flood(ports);
            ASSERT_TRUE(client.waitForCount(16)) << "round " << round;
            EXPECT_EQ(server.Shutdown(), 0);
        }
        EXPECT_TRUE(client.bad().empty()) << "round " << round;
        EXPECT_EQ(client.overlaps(), 0) << "round " << round;
        ASSERT_EQ(server.GetOutstandingBufferCount(), 0) << "round " << round;
    }
}

// Four threads make, join, send on, leave and destroy sockets while a
// flooder keeps two long-lived sockets busy; TSan watches the table lock,
// the pool and the engine's handover.
TEST(SocketServStress, SocketChurnDuringTraffic)
{
    StressWatchdog watchdog("SocketChurnDuringTraffic", std::chrono::seconds(200));
    CAsyncSocketServ server(loopbackOptions(4));
    RecordingClient client;
    client.attach(&server);
    ASSERT_TRUE(server.Startup(0));
    std::vector<std::uint16_t> ports;
    std::uint32_t steady = 0;
    for (int i = 0; i < 2; ++i) {
        std::uint16_t port = 0;
        ASSERT_TRUE(server.CreateSocketAlias(&client, 0, steady, port, kSdtReceiveSize, false));
        ports.push_back(port);
    }
    std::atomic<int> failures{0};
    {
        Flooder flood(ports);
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&, w] {
                std::mt19937 random(static_cast<unsigned>(w));
                for (int i = 0; i < 150; ++i) {
                    std::uint32_t handle = 0;
                    std::uint16_t port = 0;
                    const bool group = random() % 2 == 0;
                    if (!(group ? server.CreateSocketAlias(&client, 0, handle, port, kSdtReceiveSize, false)
                                : server.CreateSocket(&client, 0, handle, port, kSdtReceiveSize, false))) {
                        ++failures;
                        continue;
                    }
                    const CIPAddr g(0, port, ip(239, 192, 60, static_cast<unsigned>(w * 16 + i % 16)));
                    if (group && !server.JoinGroup(handle, g))
                        ++failures;
                    const std::uint8_t data[] = {static_cast<std::uint8_t>(i)};
                    for (int k = 0; k < 5; ++k) {
                        server.SendTo(handle, CIPAddr(0, port, kLoopback), data, 1, true);
                        server.SendTo(handle, g, data, 1, true);
                        server.SendTo(steady, CIPAddr(0, ports[0], kLoopback), data, 1, false);
                    }
                    server.GetSocketBufferSize(handle);
                    bool left = false;
                    if (group && !server.LeaveGroup(handle, g, left))
                        ++failures;
                    server.DestroySocket(handle);
                }
            });
        }
        for (std::thread &worker : workers)
            worker.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(client.overlaps(), 0);
    EXPECT_TRUE(client.bad().empty());
    EXPECT_GT(client.count(), 0u);
    EXPECT_EQ(server.Shutdown(), 0);
    EXPECT_EQ(server.GetOutstandingBufferCount(), 0);
}

} // namespace
