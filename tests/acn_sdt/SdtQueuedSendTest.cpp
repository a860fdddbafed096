// Sends queued with a copy of their data (ISDT::SendData with queueCopy):
// held back until the sender flushes, from pools that grow past what start
// made, and refused, with nothing kept, when no record can be had.

#include "tests/acn_sdt/SdtPairFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sdtpair;

class SdtQueuedSendTest : public SdtConnectedTest
{
protected:
    // One small DMP-like block ending in tag, from sender on its session.
    static bool Send(ISDT &sdt, std::uint32_t sender, const CSDTSessionID &on, std::uint8_t tag, bool queueCopy)
    {
        std::uint8_t dmp[] = {0x70, 0x05, 0x02, 0x00, tag};
        const bool sent = sdt.SendData(sender, on, sdt::kNoComponent, dmp, sizeof dmp, true, false, queueCopy);
        // Whatever the caller does with its buffer afterwards must not show.
        dmp[4] = 0xEE;
        return sent;
    }
};

TEST_F(SdtQueuedSendTest, QueuedCopyWaitsForTheFlushAndKeepsTheDataAsSent)
{
    struct Way
    {
        const char *name;
        Side &from;
        CSDTSessionID on;
        TaggingProtocol &to;
    };
    const CSDTSessionID asMember(b.peer, SdtRig::kInterface, 1, session.GetSessionNumber());
    const Way ways[] = {
        {"leader to member", a, session, tags},
        {"member to leader on its reciprocal", b, asMember, tagsAtA},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        ISDT &sdt = way.from.rig.sdt;
        const std::size_t before = way.to.Tags().size();
        auto got = [&] {
            const auto all = way.to.Tags();
            return std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        };
        // Not queued: packed at once, so the next tick's packet carries it.
        ASSERT_TRUE(Send(sdt, way.from.self, way.on, 1, false));
        RunFor(100);
        EXPECT_EQ(got(), std::vector<std::uint8_t>{1}) << Trace(seen);
        // Queued: nothing carries it, ticks, ACKs and heartbeats included,
        // until the sender flushes; then in the order queued.
        ASSERT_TRUE(Send(sdt, way.from.self, way.on, 2, true));
        ASSERT_TRUE(Send(sdt, way.from.self, way.on, 3, true));
        EXPECT_EQ(way.from.rig.sdt.EngineForTesting().SendRecordsInUse(), 2);
        RunFor(1500);
        EXPECT_EQ(got(), std::vector<std::uint8_t>{1}) << Trace(seen);
        ASSERT_TRUE(sdt.Flush(way.from.self, way.on));
        Settle();
        EXPECT_EQ(got(), (std::vector<std::uint8_t>{1, 2, 3})) << Trace(seen);
        EXPECT_EQ(way.from.rig.sdt.EngineForTesting().SendRecordsInUse(), 0);
    }
}

TEST_F(SdtQueuedSendTest, QueueOutgrowsThePoolsMadeAtStart)
{
    // More full-size blocks than start made buffers and records for (20).
    constexpr std::uint16_t kCount = 30;
    CSDT &engine = a.rig.sdt.EngineForTesting();
    for (std::uint16_t i = 0; i < kCount; ++i) {
        Bytes data(sdt::kMaxPacketSize, static_cast<std::uint8_t>(i));
        data[data.size() - 2] = static_cast<std::uint8_t>(i >> 8);
        data[data.size() - 1] = static_cast<std::uint8_t>(i);
        ASSERT_TRUE(a.rig.sdt.SendData(a.self, session, sdt::kNoComponent, data.data(),
                                       static_cast<std::uint16_t>(data.size()), true, false, true))
            << i;
    }
    EXPECT_EQ(engine.SendRecordsInUse(), kCount);
    ASSERT_TRUE(a.rig.sdt.Flush(a.self, session));
    Settle();
    std::vector<std::uint16_t> expected;
    for (std::uint16_t i = 0; i < kCount; ++i)
        expected.push_back(i);
    EXPECT_EQ(tags.Counters(), expected);
    EXPECT_EQ(engine.SendRecordsInUse(), 0);
    // Every copy went back: the buffers made for them are all free.
    EXPECT_GE(engine.FreeBufferCount(), kCount);
}

TEST_F(SdtQueuedSendTest, WithoutARecordTheSendFailsAndItsCopyGoesBack)
{
    CSDT &engine = a.rig.sdt.EngineForTesting();
    engine.SetSendRecordLimitForTesting(2);
    ASSERT_TRUE(Send(a.rig.sdt, a.self, session, 1, true));
    ASSERT_TRUE(Send(a.rig.sdt, a.self, session, 2, true));
    const std::int32_t freeBuffers = engine.FreeBufferCount();
    EXPECT_FALSE(Send(a.rig.sdt, a.self, session, 3, true));
    EXPECT_EQ(engine.FreeBufferCount(), freeBuffers);
    EXPECT_EQ(engine.SendRecordsInUse(), 2);
    // Sends packed at once need no record.
    EXPECT_TRUE(Send(a.rig.sdt, a.self, session, 4, false));

    ASSERT_TRUE(a.rig.sdt.Flush(a.self, session));
    Settle();
    EXPECT_EQ(tags.Tags(), (std::vector<std::uint8_t>{4, 1, 2})) << Trace(seen);
    // The flush gave the records back: queueing works again.
    EXPECT_TRUE(Send(a.rig.sdt, a.self, session, 5, true));
    ASSERT_TRUE(a.rig.sdt.Flush(a.self, session));
    Settle();
    EXPECT_EQ(tags.Tags(), (std::vector<std::uint8_t>{4, 1, 2, 5}));
    engine.SetSendRecordLimitForTesting(-1);
}

TEST_F(SdtQueuedSendTest, QueuedSendsOfAnEndedSessionGoBackUnsent)
{
    CSDT &engine = a.rig.sdt.EngineForTesting();
    const std::int32_t freeBuffers = engine.FreeBufferCount();
    ASSERT_TRUE(Send(a.rig.sdt, a.self, session, 1, true));
    ASSERT_TRUE(Send(a.rig.sdt, a.self, session, 2, true));
    a.rig.sdt.DestroySession(session);
    Settle();
    EXPECT_EQ(engine.SendRecordsInUse(), 0);
    EXPECT_EQ(engine.FreeBufferCount(), freeBuffers);
    EXPECT_TRUE(tags.Tags().empty());
}

} // namespace
