#include "acn/dmp/CDMPComponent.h"
#include "acn/dmp/CDMPProxy.h"
#include "acn_dmp/support/DmpGoldenRows.h"
#include "acn_dmp/support/FakeDMP.h"
#include "acn_dmp/support/FakePacketRef.h"
#include "acn_dmp/support/LogTexts.h"
#include "acn_dmp/support/RecordingBlockSink.h"
#include "acn_dmp/support/RecordingComponent.h"
#include "acn_base/RecordingLog.h"
#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using dmpgolden::Bytes;
using dmpgolden::FromHex;

constexpr std::uint32_t kRemote2 = 0x00000008;

// A proxy over the fake DMP with one registered component.
class DMPProxyTest : public ::testing::Test
{
protected:
    DMPProxyTest()
        : session(kRemote, 0, 1, 3)
        , proxy(&dmp, &component, &component, &log, 0, 0, false)
    {
        EXPECT_EQ(Register(proxy, handle), 0u);
    }

    static std::uint32_t Register(CDMPProxy &through, std::uint32_t &registered)
    {
        CID cid;
        DCID dcid;
        const std::uint32_t interfaces[] = {1};
        return through.RegisterComponent(cid, dcid, false, "fctn", "uacn", registered, interfaces,
                                         1, nullptr, nullptr, true);
    }

    // Runs one block from kRemote to the component through the batch, on
    // this thread, from a heap buffer of exactly its size.
    std::vector<std::string> Run(const Bytes &block)
    {
        FakePacketRef packet(block, {MakeEntry(kRemote, handle, session, 0,
                                               static_cast<std::uint16_t>(block.size()))});
        proxy.ProcessPacket(&packet);
        EXPECT_EQ(packet.Count(), 0) << "one reference given back";
        return component.TakeTexts();
    }

    std::vector<std::string> LogTexts() { return TakeLogTexts(log); }

    FakeDMP dmp;
    RecordingComponent component;
    stacktest::RecordingLog log;
    CSDTSessionID session;
    CDMPProxy proxy;
    std::uint32_t handle = 0;
};

// What the component must hear for a golden row: every PDU item expanded
// address by address, with its value (one for all, or its own).
std::vector<std::string> ExpectedCalls(const dmpgolden::Row &row, std::uint32_t handle)
{
    std::vector<std::string> calls;
    for (const auto &pdu : row.pdus) {
        if (pdu.vector >= kDMPAllocateMap) {
            std::string text = "v" + std::to_string(pdu.vector) + " 0";
            if (!pdu.values.empty())
                text += " [" + dmpgolden::ToHex(pdu.values[0].Memory()) + "]";
            calls.push_back(text);
            continue;
        }
        const std::uint32_t count = pdu.resolved.count ? pdu.resolved.count : 1;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string text = "v" + std::to_string(pdu.vector) + " "
                               + std::to_string(pdu.resolved.address + i * pdu.resolved.increment);
            if (!pdu.values.empty()) {
                const auto &value = pdu.values[pdu.values.size() == 1 ? 0 : i];
                text += " [" + dmpgolden::ToHex(value.Memory()) + "]";
            }
            calls.push_back(text);
        }
    }
    calls.push_back("end " + std::to_string(handle));
    return calls;
}

TEST_F(DMPProxyTest, GoldenBlocksGiveExactlyTheListedCalls)
{
    for (const auto &row : dmpgolden::Rows()) {
        component.SetDefaultProperty({row.valueType, row.valueSize});
        EXPECT_EQ(Run(FromHex(row.hex)), ExpectedCalls(row, handle)) << row.name;
    }
    EXPECT_TRUE(LogTexts().empty());
}

TEST_F(DMPProxyTest, HostileBlocksDeliverWhatIsSoundAndNoMore)
{
    component.AddProperties(5, 2, 1, {DMPu1int, 1});
    component.AddProperties(100, 3, 1, {DMPu2int, 2});
    component.AddProperties(7, 1, 1, {DMPvarBinOb, 4});
    const std::string end = "end " + std::to_string(handle);
    const struct
    {
        const char *name;
        const char *hex;
        std::vector<std::string> calls;
        std::vector<std::string> lines;
    } cases[] = {
        {"SET layout 1 over 3: one value three times, the next item after it",
         "70 0D 02 10 64 01 03 12 34 05 01 02 2A",
         {"v2 100 [34 12]", "v2 101 [34 12]", "v2 102 [34 12]", "v2 5 [2A]", "v2 6 [2A]", end}, {}},
        {"EVENT of unknown type: the rest of that PDU is dropped, later PDUs delivered",
         "70 08 04 00 05 2A 08 2B 10 04 05 2C",
         {"v4 5 [2A]", "v4 5 [2C]", end}, {}},
        {"varBinOb length 0", "70 07 02 00 07 00 00", {end},
         {"Single Address: Unable to unpack 4 data bytes for address 7"}},
        {"varBinOb length 1", "70 07 02 00 07 00 01", {end},
         {"Single Address: Unable to unpack 4 data bytes for address 7"}},
        {"varBinOb beyond the PDU", "70 08 02 00 07 00 05 41", {end},
         {"Single Address: Unable to unpack 4 data bytes for address 7"}},
        {"varBinOb beyond the property", "70 0A 02 00 07 00 07 41 42 43 44 45", {end},
         {"Single Address: Unable to unpack 4 data bytes for address 7"}},
        {"count beyond the cap: nothing of that item",
         "70 10 01 12 00 00 00 00 00 00 00 01 00 01 00 01", {end},
         {"Range Address: 65537 addresses exceed the block limit of 65536 for address 0"}},
        {"ALLOCATE_MAP with stray bytes: once", "70 06 0E 00 AA BB", {"v14 0", end}, {}},
        {"a zero length after a GET: the GET once, then the block ends", "70 05 01 00 05 00 00",
         {"v1 5", end}, {}},
        {"an L flag with 2 bytes left", "70 05 01 00 05 F0 00", {"v1 5", end}, {}},
        {"a virtual item without map: the PDU ends", "70 07 01 80 05 06 07", {end},
         {"Virtual Address: TranslateVirtAddr() failed for address 5:0:0"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Run(FromHex(c.hex)), c.calls) << c.name;
        EXPECT_EQ(LogTexts(), c.lines) << c.name;
    }
    EXPECT_EQ(dmp.TakeCalls(), std::vector<std::string>{"TranslateVirtAddr 0x7 -> 0x80000001 address 5"});

    // A SET on a virtual mixed range is answered with one data error per address.
    EXPECT_EQ(Run(FromHex("70 07 02 B0 05 01 03")), std::vector<std::string>{end});
    EXPECT_EQ(dmp.TakeCalls(),
              std::vector<std::string>{"SetPropertyFail 0x80000001 address 5 inc 1 count 3 virtual 0 "
                                       "reasons 3 x 5 flush 1 reliable 1"});
}

TEST_F(DMPProxyTest, EndOfBatchOncePerKeyInKeyOrderAfterTheLastCall)
{
    std::uint32_t second = 0;
    ASSERT_EQ(Register(proxy, second), 0u);
    const Bytes bytes = FromHex("70 05 01 00 05" "70 05 01 00 09");
    CSDTSessionID other(kRemote, 0, 1, 4);
    FakePacketRef packet(bytes, {
        MakeEntry(kRemote, second, session, 0, 5),
        MakeEntry(kRemote, handle, session, 5, 5),
        MakeEntry(kRemote, second, session, 5, 5),   // same key as the first
        MakeEntry(kRemote, handle, other, 0, 5),
        MakeEntry(kDMPNoHandle, handle, session, 0, 5), // no source: not parsed
        MakeEntry(kRemote, handle, session, 3, 60),  // past the buffer: not parsed
        MakeEntry(kRemote2, 0x80000055, session, 0, 5), // not ours
    });
    proxy.ProcessPacket(&packet);
    const auto calls = component.TakeCalls();
    std::vector<std::string> texts;
    for (const auto &call : calls)
        texts.push_back(call.Text());
    // Keys: (handle, kRemote, session 3), (handle, kRemote, session 4),
    // (handle, -1, session 3), (second, kRemote, session 3).
    EXPECT_EQ(texts, (std::vector<std::string>{"v1 5", "v1 9", "v1 9", "v1 5", "end " + std::to_string(handle),
                                                "end " + std::to_string(handle), "end " + std::to_string(handle),
                                                "end " + std::to_string(second)}));
    EXPECT_EQ(calls[5].session, other);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"PDU Block: Unable to initialize PDUBlock",
                                                    "PDU Block: Unable to initialize PDUBlock"}));
    EXPECT_EQ(packet.Count(), 0);
    EXPECT_EQ(dmp.Releases(), 1);
}

TEST_F(DMPProxyTest, PacketsRunOnTheProxysThreadAndGoBackOnce)
{
    // Two proxies share one packet: one reference each.
    RecordingComponent component2;
    CDMPProxy proxy2(&dmp, &component2, &component2, &log, 0, 0, false);
    std::uint32_t handle2 = 0;
    ASSERT_EQ(Register(proxy2, handle2), 0u);
    const Bytes bytes = FromHex("70 05 01 00 05");
    auto packet = std::make_unique<FakePacketRef>(
        bytes, std::vector<SDTDeliveryEntry>{MakeEntry(kRemote, handle, session, 0, 5),
                                             MakeEntry(kRemote, handle2, session, 0, 5)},
        2);
    proxy.PacketArrived(packet.get());
    proxy2.PacketArrived(packet.get());
    ASSERT_TRUE(testsupport::pollUntil([&] { return dmp.ReturnedToSdt() == 1; }));
    EXPECT_EQ(dmp.Releases(), 2);
    const auto calls = component.TakeCalls();
    const auto calls2 = component2.TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls2.size(), 2u);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_NE(calls[0].thread, calls2[0].thread) << "each proxy on its own worker";
    EXPECT_EQ(calls[0].thread, calls[1].thread);
}

TEST_F(DMPProxyTest, StoppingWithPacketsQueuedGivesEachBackOnce)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> inBatch{false};
    component.onEndOfBatch = [&](const CSDTSessionID &, std::uint32_t) {
        inBatch = true;
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    };
    const Bytes bytes = FromHex("70 05 01 00 05");
    std::vector<std::unique_ptr<FakePacketRef>> packets;
    for (int i = 0; i < 5; ++i) {
        packets.push_back(std::make_unique<FakePacketRef>(
            bytes, std::vector<SDTDeliveryEntry>{MakeEntry(kRemote, handle, session, 0, 5)}));
        proxy.PacketArrived(packets.back().get());
        if (i == 0) {
            ASSERT_TRUE(testsupport::pollUntil([&] { return inBatch.load(); }));
        }
    }
    std::thread stopper([&] { proxy.Shutdown(); });
    ASSERT_TRUE(testsupport::pollUntil([&] { return proxy.IsStopped(); }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    cv.notify_all();
    stopper.join();
    EXPECT_EQ(dmp.Releases(), 5);
    EXPECT_EQ(dmp.ReturnedToSdt(), 5);
    for (const auto &packet : packets)
        EXPECT_EQ(packet->Count(), 0);
    EXPECT_EQ(component.TakeTexts().size(), 2u) << "only the first packet was parsed";
}

TEST_F(DMPProxyTest, AnUnregisteredHandleIsSkippedAndOthersUntouched)
{
    ASSERT_EQ(proxy.UnregisterComponent(handle, nullptr, 0), 0u);
    EXPECT_FALSE(proxy.IsOpen(handle));
    EXPECT_TRUE(Run(FromHex("70 05 01 00 05")).empty());
    // A handle beyond the table changes nothing.
    EXPECT_EQ(proxy.UnregisterComponent(0x80000FFF, nullptr, 0), 0u);
    EXPECT_FALSE(proxy.IsOpen(0x80000FFF));
}

// A component that answers at EndOfBatch: the replies to one packet leave
// in one block.
TEST_F(DMPProxyTest, AComponentFlushingAtEndOfBatchAnswersInOneBlock)
{
    RecordingBlockSink sink;
    CDMPComponent builder(sink, nullptr, 0, session, handle, 1400);
    const DMPValueInfo u1{DMPu1int, 1, 1};
    const std::uint8_t values[] = {0x11, 0x22};
    int answered = 0;
    component.onEndOfBatch = [&](const CSDTSessionID &, std::uint32_t) {
        for (const auto &call : component.TakeCalls()) {
            if (call.vector == kDMPGetProperty)
                builder.QueueValues(kDMPGetPropertyReply, kRemote, call.address, 1,
                                    &values[answered++ % 2], &u1, call.reliable);
        }
        builder.Flush(true);
    };
    Run(FromHex("70 05 01 00 05 10 03 09"));
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(dmpgolden::ToHex(sink.calls[0].bytes), "70 06 03 00 05 11 10 04 09 22");
}

} // namespace
