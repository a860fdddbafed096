#include "acn/sdt/testing/RecordingConnectNotify.h"
#include "acn/sdt/testing/RecordingDMP.h"
#include "acn/sdt/testing/TestACNConnect.h"
#include "tests/acn_sdt/SdtPairFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The two stacks of the pair, each with the real connection manager in
// place of the answering notify. SDT's events are queued and handed to the
// manager by the pump, outside SDT's lock, as the manager's worker would.

namespace {

using namespace sdtpair;

class PumpedConnect : public TestACNConnect
{
public:
    ~PumpedConnect() override
    {
        Shutdown();
        // JOIN records still queued go back through the stopped manager,
        // which deletes them.
        while (Run()) {
        }
    }

    bool Run() { return m_events.Run(); }

    void AdHocSocketClosed(void *, std::int32_t netIntf) override
    {
        Queue([=] { TestACNConnect::AdHocSocketClosed(nullptr, netIntf); });
    }
    void FoundRemoteLeaderSession(void *, const CID &sender, std::uint16_t channel, std::uint32_t protocol,
                                  const CIPAddr &source, const CIPAddr &destination) override
    {
        Queue([=] { TestACNConnect::FoundRemoteLeaderSession(nullptr, sender, channel, protocol, source, destination); });
    }
    void FoundRemoteMemberSession(void *, const CID &sender, const CID &owner, std::uint16_t channel,
                                  std::uint16_t memberId, std::uint16_t reciprocal, std::uint32_t protocol,
                                  const CIPAddr &source, const CIPAddr &destination) override
    {
        Queue([=] {
            TestACNConnect::FoundRemoteMemberSession(nullptr, sender, owner, channel, memberId, reciprocal, protocol,
                                                     source, destination);
        });
    }
    void SessionSocketFailed(void *, const CSDTSessionID &session) override
    {
        Queue([=] { TestACNConnect::SessionSocketFailed(nullptr, session); });
    }
    void ConnectAccepted(void *, std::uint32_t member, const CSDTSessionID &session) override
    {
        Queue([=] { TestACNConnect::ConnectAccepted(nullptr, member, session); });
    }
    void ConnectFailed(void *, std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason,
                       std::uint32_t detail) override
    {
        Queue([=] { TestACNConnect::ConnectFailed(nullptr, member, session, reason, detail); });
    }
    void ConnectTimedOut(void *, std::uint32_t member, const CSDTSessionID &session) override
    {
        Queue([=] { TestACNConnect::ConnectTimedOut(nullptr, member, session); });
    }
    void MemberLeft(void *, std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason) override
    {
        Queue([=] { TestACNConnect::MemberLeft(nullptr, member, session, reason); });
    }
    void MemberLost(void *, std::uint32_t member, const CSDTSessionID &session) override
    {
        Queue([=] { TestACNConnect::MemberLost(nullptr, member, session); });
    }
    void SocketFail(void *, std::uint32_t localMember, const CSDTSessionID &session) override
    {
        Queue([=] { TestACNConnect::SocketFail(nullptr, localMember, session); });
    }
    void LostSequence(void *, std::uint32_t localMember, const CSDTSessionID &session, std::uint32_t cause) override
    {
        Queue([=] { TestACNConnect::LostSequence(nullptr, localMember, session, cause); });
    }
    void ChannelExpired(void *, std::uint32_t localMember, const CSDTSessionID &session) override
    {
        Queue([=] { TestACNConnect::ChannelExpired(nullptr, localMember, session); });
    }
    void JoinRequest(void *, std::uint32_t localMember, sdtrecvchancreate *request) override
    {
        Queue([=] { TestACNConnect::JoinRequest(nullptr, localMember, request); });
    }
    void MemberChannelClosed(void *, std::uint32_t localMember, const CSDTSessionID &session) override
    {
        Queue([=] { TestACNConnect::MemberChannelClosed(nullptr, localMember, session); });
    }
    void SessionJoined(void *, std::uint32_t localMember, const CSDTSessionID &session) override
    {
        Queue([=] { TestACNConnect::SessionJoined(nullptr, localMember, session); });
    }
    void LeaveQueried(void *, std::uint32_t localMember, const CSDTSessionID &session) override
    {
        Queue([=] { TestACNConnect::LeaveQueried(nullptr, localMember, session); });
    }
    void ChannelParamsReceived(void *, std::uint32_t localMember, const CSDTSessionID &session,
                               const sdtsessparams &params) override
    {
        Queue([=] { TestACNConnect::ChannelParamsReceived(nullptr, localMember, session, params); });
    }

private:
    void Queue(std::function<void()> event) { m_events.Add(std::move(event)); }

    PumpQueue m_events;
};

// A component that takes every session offered to it.
class AcceptingComponent : public RecordingConnectNotify
{
public:
    explicit AcceptingComponent(IACNConnect &manager) : m_manager(manager) {}
    void AcceptJoin(std::uint32_t localMember, const CSDTSessionID &session) override
    {
        RecordingConnectNotify::AcceptJoin(localMember, session);
        m_manager.AcceptConnect(localMember, session);
    }

private:
    IACNConnect &m_manager;
};

class SdtConnectPairTest : public SdtPairTest
{
protected:
    struct Manager
    {
        PumpedConnect connect;
        connecttest::RecordingDMP dmp;
        AcceptingComponent component{connect};
    };

    void SetUp() override
    {
        SdtPairTest::SetUp();
        for (auto [side, manager] : {std::pair{&a, &managerA}, std::pair{&b, &managerB}}) {
            ASSERT_TRUE(manager->connect.Startup(&side->rig.log, 0, &side->rig.discovery, &side->rig.sdt,
                                                 &manager->dmp));
            manager->connect.SetDefaultNotify(&manager->component);
        }
    }
    void TearDown() override
    {
        while (RunManagers()) {
        }
        SdtPairTest::TearDown();
    }

    bool RunManagers() override
    {
        const bool ranA = managerA.connect.Run();
        const bool ranB = managerB.connect.Run();
        return ranA || ranB;
    }

    static std::size_t CountOf(const std::vector<std::string> &texts, const std::string &word)
    {
        std::size_t count = 0;
        for (const std::string &text : texts)
            count += text.find(word) != std::string::npos;
        return count;
    }

    Manager managerA;
    Manager managerB;
};

struct ParamsCase
{
    const char *name;
    std::uint32_t sharingKind; // 1: sessions share their send channel
    bool bLeadsToo;
};

class SdtConnectParamsTest : public SdtConnectPairTest, public ::testing::WithParamInterface<ParamsCase>
{
protected:
    // Sets both managers' session sharing as the case says (2: up to 20
    // sessions on a channel of their own), connects A to B and, when the
    // case says so, B to A; A's connection must have succeeded.
    void ConnectCase()
    {
        for (Manager *manager : {&managerA, &managerB}) {
            acnconnect::SharingValue value;
            if (GetParam().sharingKind == 2)
                value = std::uint32_t(20);
            manager->connect.SetSessionSharing(GetParam().sharingKind, value);
        }
        ASSERT_TRUE(managerA.connect.Connect(a.self, a.peer, 1, SdtRig::kInterface, ledByA));
        if (GetParam().bLeadsToo) {
            ASSERT_TRUE(managerB.connect.Connect(b.self, b.peer, 1, SdtRig::kInterface, ledByB));
        }
        Settle();
        RunFor(500);
        ASSERT_EQ(CountOf(managerA.component.TakeTexts(), "ConnectSucceed"), 1u) << Trace(seen);
    }

    CSDTSessionID ledByA;
    CSDTSessionID ledByB;
};

// A leader's new channel parameters reach its member, which copies them
// onto the reciprocal session it answers on. Where both components also
// lead a session to each other, that copy reaches a leader's member again
// and must not start the exchange over.
TEST_P(SdtConnectParamsTest, ChannelParamsAreCopiedOnceAndTheTrafficEnds)
{
    const ParamsCase &c = GetParam();
    ConnectCase();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(CountOf(managerB.component.TakeTexts(), "ConnectSucceed"), c.bLeadsToo ? 1u : 0u) << Trace(seen);
    seen.clear();

    sdtsessparams params;
    params.expiry = 3;
    params.nakModulus = 40;
    ASSERT_TRUE(a.rig.sdt.SetChannelParams(ledByA, params, sdt::kNoComponent));
    RunFor(1000);
    const std::vector<Seen> sent = Take(SDT_CHANNEL_PARAMS, true);
    // A's, then B's copy on its reciprocal.
    EXPECT_EQ(sent.size(), 2u) << Trace(seen);
    EXPECT_EQ(CountOf(managerB.component.TakeTexts(), "ChannelParamsChanged"), 1u);
    // B answers on its reciprocal with A's parameters.
    bool copied = false;
    for (const Seen &s : sent)
        copied = copied || (s.from == 'B' && s.pdu.params == params);
    EXPECT_TRUE(copied) << Trace(seen);

    seen.clear();
    RunFor(3000);
    EXPECT_TRUE(Take(SDT_CHANNEL_PARAMS, true).empty()) << Trace(seen);
}

INSTANTIATE_TEST_SUITE_P(Pairs, SdtConnectParamsTest,
                         ::testing::Values(ParamsCase{"ALeads", 2, false}, ParamsCase{"EachLeadsOwnChannels", 2, true},
                                           ParamsCase{"EachLeadsSharedChannels", 1, true}),
                         [](const ::testing::TestParamInfo<ParamsCase> &info) { return std::string(info.param.name); });

class SdtConnectSilenceTest : public SdtConnectParamsTest
{
};

// A peer that falls silent ends A's connection through the manager: the
// member is reported dropped (Reconnecting) and, with no retry to be had,
// given up (ReconnectFailed). Its receive channel from B expires before
// the MAK cycle would give B up, so that expiry must carry the news where
// B's reciprocal shares the channel of A's session.
TEST_P(SdtConnectSilenceTest, SilentPeerEndsInReconnectingThenReconnectFailed)
{
    ConnectCase();
    if (HasFatalFailure())
        return;

    a.deaf = true;
    b.deaf = true;
    std::vector<std::string> texts;
    for (std::uint32_t waited = 0; waited < 60000 && CountOf(texts, "ReconnectFailed") == 0; waited += 500) {
        RunFor(500);
        for (std::string &text : managerA.component.TakeTexts())
            texts.push_back(std::move(text));
    }
    std::string all;
    for (const std::string &text : texts)
        all += text + "\n";
    std::size_t reconnecting = texts.size();
    std::size_t failed = texts.size();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (reconnecting == texts.size() && texts[i].find("Reconnecting ") != std::string::npos)
            reconnecting = i;
        if (failed == texts.size() && texts[i].find("ReconnectFailed ") != std::string::npos)
            failed = i;
    }
    ASSERT_LT(reconnecting, texts.size()) << all;
    ASSERT_LT(failed, texts.size()) << all;
    EXPECT_LT(reconnecting, failed) << all;
    // Dropped as a member that left (cause 0) because the channel expired
    // (reason 7).
    const std::string &dropped = texts[reconnecting];
    EXPECT_EQ(dropped.substr(dropped.size() - 4), " 0 7") << all;
    EXPECT_EQ(CountOf(texts, "Reconnecting"), 1u) << all;
}

INSTANTIATE_TEST_SUITE_P(Pairs, SdtConnectSilenceTest,
                         ::testing::Values(ParamsCase{"ALeads", 2, false}, ParamsCase{"ALeadsShared", 1, false},
                                           ParamsCase{"EachLeadsOwnChannels", 2, true},
                                           ParamsCase{"EachLeadsSharedChannels", 1, true}),
                         [](const ::testing::TestParamInfo<ParamsCase> &info) { return std::string(info.param.name); });

} // namespace
