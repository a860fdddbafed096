// What one ISDT::Tick does first: the channels a stack leads are ticked
// before the channels it listens to.

#include "tests/acn_sdt/SdtPairFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sdtpair;

// A leads the session B joined and is itself a member of B's reciprocal
// channel. With A hearing nothing from B, A's membership of that channel
// expires in some tick; in that tick the wrapper A queued on its own
// channel goes out before the LEAVING its receive channel sends.
TEST_F(SdtConnectedTest, TickSendsWhatTheLedChannelQueuedBeforeTheReceiveChannelsAnswer)
{
    a.deaf = true;
    const std::uint8_t dmp[] = {0x70, 0x05, 0x02, 0x00, 0x42};
    std::vector<Seen> leaving;
    for (int step = 0; step < 70 && leaving.empty(); ++step) {
        ASSERT_TRUE(a.rig.sdt.SendData(a.self, session, sdt::kNoComponent, dmp, sizeof dmp, true, false, false));
        RunFor(100);
        leaving = From('A', Take(SDT_LEAVING, false));
    }
    ASSERT_EQ(leaving.size(), 1u) << Trace(seen);
    EXPECT_EQ(leaving[0].reply.code, 7);

    std::vector<std::uint8_t> order;
    for (const Seen &s : From('A', seen)) {
        if (s.at == leaving[0].at && !s.wrapped)
            order.push_back(s.vector);
    }
    // What the leaving itself sets off on A's channel follows it.
    ASSERT_GE(order.size(), 2u) << Trace(seen);
    EXPECT_EQ(order[0], SDT_REL_WRAP) << Trace(seen);
    EXPECT_EQ(order[1], SDT_LEAVING) << Trace(seen);
}

} // namespace
