// The session operations beside joining and plain sending, each on a pair
// of stacks: sharing a channel between protocols, channel parameters,
// flushing with a forced ACK request, sending for repair only, and asking
// members for ACKs.

#include "tests/acn_sdt/SdtPairFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace sdtpair;

TEST_F(SdtPairTest, SharedSessionRidesTheChannelItsMemberAlreadyJoined)
{
    sdtsessparams params;
    CSDTSessionID dmp;
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 1, dmp, 1, nullptr, params, -1, true, 50, 25, false));
    ASSERT_TRUE(a.rig.sdt.AddMember(a.peer, dmp));
    Settle();
    RunFor(200);
    ASSERT_EQ(a.notify.Take(), std::vector<std::string>{"ConnectAccepted"}) << Trace(seen);
    b.notify.Take();
    seen.clear();

    CSDTSessionID shared;
    ASSERT_TRUE(a.rig.sdt.ShareSession(a.self, 2, dmp, shared));
    EXPECT_EQ(shared, CSDTSessionID(a.self, SdtRig::kInterface, 2, dmp.GetSessionNumber()));
    EXPECT_EQ(a.rig.sdt.GetMemberCount(shared), 0);

    // B is on the channel already: no JOIN, only the CONNECT for 42, on
    // the next tick's packet.
    ASSERT_TRUE(a.rig.sdt.AddMember(a.peer, shared));
    RunFor(100);
    EXPECT_TRUE(Take(SDT_JOIN, false).empty()) << Trace(seen);
    const auto connects = Take(SDT_CONNECT, true);
    ASSERT_EQ(connects.size(), 1u) << Trace(seen);
    EXPECT_EQ(connects[0].pdu.protocol, 42u);
    EXPECT_EQ(a.notify.Take(), std::vector<std::string>{"ConnectAccepted"});
    EXPECT_EQ(b.notify.Take(), std::vector<std::string>{"SessionJoined"});
    EXPECT_EQ(a.rig.sdt.GetMemberCount(shared), 1);

    // Data of the shared session reaches B's protocol of index 2 only.
    const std::size_t dmpBefore = b.rig.dmp.Received();
    const std::uint8_t data[] = {1, 2, 3};
    ASSERT_TRUE(a.rig.sdt.SendData(a.self, shared, sdt::kNoComponent, data, sizeof data, true, true, false));
    Settle();
    EXPECT_EQ(b.rig.other.Received(), 1u);
    EXPECT_EQ(b.rig.dmp.Received(), dmpBefore);

    CSDTSessionID apart;
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 1, apart, 1, nullptr, params, -1, false, 50, 25, false));
    const CSDTSessionID asMember(b.peer, SdtRig::kInterface, 1, dmp.GetSessionNumber());
    struct Row
    {
        const char *name;
        SdtRig &rig;
        std::uint32_t leader;
        std::uint32_t index;
        CSDTSessionID existing;
    };
    const Row rows[] = {
        {"index already carried", a.rig, a.self, 2, dmp},
        {"no index 3", a.rig, a.self, 3, dmp},
        {"leader not local", a.rig, a.peer, 0, dmp},
        {"no such session", a.rig, a.self, 0, CSDTSessionID(a.self, SdtRig::kInterface, 1, 999)},
        {"channel made unshared", a.rig, a.self, 2, apart},
        // The member's reciprocal channel carries its unshared index 0.
        {"member's reciprocal", b.rig, b.self, 2, asMember},
    };
    for (const Row &row : rows) {
        CSDTSessionID out;
        EXPECT_FALSE(row.rig.sdt.ShareSession(row.leader, row.index, row.existing, out)) << row.name;
    }
}

} // namespace
