// A leads a session that B joined, and is itself a member of B's
// reciprocal channel. However A's membership of that reciprocal ends, A's
// own session learns that B left it, once, with the reason that fits.

#include "tests/acn_sdt/SdtPairFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sdtpair;

enum class Ending
{
    LeaveReceived, // B drops its reciprocal channel and sends A LEAVE
    SocketFailed, // A's receive socket for the reciprocal dies
    Expired, // A hears nothing from B any more
    SequenceLost, // a reliable wrapper of B's that B no longer holds
};

struct Row
{
    const char *name;
    Ending ending;
    std::uint8_t leftReason; // MemberLeft on A's own session
    std::uint8_t leavingCode; // A's LEAVING on the reciprocal
    const char *line; // A's log line for the MemberLeft
};

class SdtReciprocalLeftTest : public SdtConnectedTest, public ::testing::WithParamInterface<Row>
{
protected:
    void End(Ending ending, const CSDTSessionID &reciprocal)
    {
        switch (ending) {
        case Ending::LeaveReceived:
            // B's own LEAVING from A's session would tell A as well: only
            // the LEAVE may reach A here.
            a.drop = [](const Bytes &datagram) { return datagram.size() > 40 && datagram[40] == SDT_LEAVING; };
            b.rig.sdt.DestroySession(reciprocal);
            Settle();
            break;
        case Ending::SocketFailed: {
            std::vector<std::uint32_t> receive;
            a.rig.sdt.GetSockets(false, receive);
            ASSERT_EQ(receive.size(), 1u);
            ASSERT_TRUE(a.rig.sockets.InjectSocketBad(receive[0]));
            ASSERT_TRUE(a.rig.WaitBuffersBack());
            Settle();
            break;
        }
        case Ending::Expired:
            a.deaf = true;
            for (int step = 0; step < 60 && a.notify.Count() == 0; ++step)
                RunFor(100);
            break;
        case Ending::SequenceLost: {
            const CSDTSessionID asMember(b.peer, SdtRig::kInterface, 1, session.GetSessionNumber());
            a.drop = [](const Bytes &datagram) { return IsWrapperTagged(datagram, 0x51); };
            for (std::uint8_t tag : {0x51, 0x52}) {
                const std::uint8_t dmp[] = {0x70, 0x05, 0x02, 0x00, tag};
                ASSERT_TRUE(
                    b.rig.sdt.SendData(b.self, asMember, sdt::kNoComponent, dmp, sizeof dmp, true, true, false));
                Settle();
                b.rig.sdt.ClearBackBuffer(reciprocal);
            }
            break;
        }
        }
    }
};

TEST_P(SdtReciprocalLeftTest, LeaderHearsItsMemberLeaveItsSession)
{
    const Row &row = GetParam();
    const auto reciprocals = b.notify.Reciprocals();
    ASSERT_EQ(reciprocals.size(), 1u);
    a.notify.TakeLeft();
    a.rig.log.Take();

    End(row.ending, reciprocals[0]);
    RunFor(200);
    const auto left = a.notify.TakeLeft();
    ASSERT_EQ(left.size(), 1u) << Trace(seen);
    EXPECT_EQ(left[0].member, a.peer);
    EXPECT_EQ(left[0].session, session);
    EXPECT_EQ(left[0].reason, row.leftReason);
    std::size_t lines = 0;
    for (const auto &line : a.rig.log.Take())
        lines += line.text.find(row.line) != std::string::npos;
    EXPECT_EQ(lines, 1u);

    // A leaves B's reciprocal channel with its own reason.
    const auto leaving = From('A', Take(SDT_LEAVING, false));
    ASSERT_EQ(leaving.size(), 1u) << Trace(seen);
    EXPECT_EQ(leaving[0].reply.code, row.leavingCode);
    EXPECT_EQ(leaving[0].reply.channel, reciprocals[0].GetSessionNumber());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SdtReciprocalLeftTest,
    ::testing::Values(
        Row{"LeaveReceived", Ending::LeaveReceived, 6, 11, "got leave query, calling reciprocal MemberLeft"},
        Row{"SocketFailed", Ending::SocketFailed, 6, 1, "Got a recv socket fail, calling MemberLeft"},
        Row{"Expired", Ending::Expired, 7, 7, "Got a recv channel expired ("},
        Row{"SequenceLost", Ending::SequenceLost, 8, 8, "Got a recv channel lost seq, calling MemberLeft"}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

} // namespace
