// Two whole stacks (socket server, SDT, DMP, a component behind its proxy)
// on real sockets, one in each namespace of a veth pair. The test makes
// the session the way the connection manager does and checks that a GET
// crosses to the device's component and its reply comes back.

#include "acn/dmp/CDMPProxy.h"
#include "acn/dmp/CWinDMP.h"
#include "acn/sdt/CWinSDT.h"
#include "acn/sdt/SdtRecvChanCreate.h"
#include "acn/sockets/CAsyncSocketServ.h"
#include "acn/sockets/IMulticastAlloc.h"
#include "acn_dmp/support/DmpGoldenRows.h"
#include "acn_dmp/support/MappingComponent.h"
#include "acn_dmp/support/RecordingComponent.h"
#include "acn_base/RecordingLog.h"
#include "acn_sockets/support/VethPair.h"
#include "common/PollUntil.h"
#include "common/SkipOrFail.h"
#include "acn/discovery/testing/FakeDiscovery.h"
#include "tests/acn_sdt/support/PcapReader.h"
#include "tests/acn_sdt/support/PcapSocketServ.h"
#include "tests/acn_sdt/support/PcapWriter.h"
#include "tests/acn_sdt/support/SdtNotifies.h"
#include "tests/acn_sdt/support/StackThread.h"
#include "tests/acn_sdt/support/SdtValues.h"
#include "tests/acn_sdt/support/Tshark.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace {

using stacktest::VethPair;
using Side = VethPair::Side;
using namespace std::chrono_literals;

constexpr std::uint32_t kDmpIndex = 1;

// The connection manager's answers on the member side: a JOIN gets a
// reciprocal session (DMP's index) and AcceptJoin; the joined session is
// given to DMP and accepted. Answers run on the stack's worker, outside
// SDT's lock.
class MemberSide : public RecordingSessionNotify
{
public:
    MemberSide(ISDT &sdt, IDMP &dmp, StackThread &worker) : m_sdt(sdt), m_dmp(dmp), m_worker(worker) {}

    void JoinRequest(void *, std::uint32_t member, sdtrecvchancreate *request) override
    {
        Post([this, member, request] {
            CSDTSessionID reciprocal;
            sdtsessparams params;
            if (!m_sdt.CreateSession(member, request->session.GetInterface(), kDmpIndex, reciprocal, 1, nullptr,
                                     params, -1, false, 50, 25, false)) {
                m_sdt.RefuseJoin(member, request, 1);
                return;
            }
            m_dmp.AddLeaderSession(reciprocal);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_reciprocals.push_back(reciprocal);
            }
            m_sdt.AcceptJoin(member, request, 50, 25, reciprocal);
        });
    }
    void SessionJoined(void *context, std::uint32_t member, const CSDTSessionID &session) override
    {
        RecordingSessionNotify::SessionJoined(context, member, session);
        Post([this, member, session] {
            m_dmp.AddMemberSession(session, member);
            if (m_sdt.AcceptConnect(member, session)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_joined.push_back(session);
            }
        });
    }
    void ConnectAccepted(void *context, std::uint32_t member, const CSDTSessionID &session) override
    {
        RecordingSessionNotify::ConnectAccepted(context, member, session);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accepted.push_back({member, session});
    }

    std::vector<CSDTSessionID> Joined()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_joined;
    }
    std::vector<std::pair<std::uint32_t, CSDTSessionID>> Accepted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_accepted;
    }
    // The sessions made to answer JOINs, which this side leads.
    std::vector<CSDTSessionID> Reciprocals()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reciprocals;
    }

private:
    void Post(std::function<void()> answer) { m_worker.Post(std::move(answer)); }

    ISDT &m_sdt;
    IDMP &m_dmp;
    StackThread &m_worker;
    std::mutex m_mutex;
    std::vector<CSDTSessionID> m_joined;
    std::vector<std::pair<std::uint32_t, CSDTSessionID>> m_accepted;
    std::vector<CSDTSessionID> m_reciprocals;
};

// One stack in one namespace; what it sends is also written to its own
// pcap file.
struct Stack
{
    // The worker ticks SDT every 20 ms between the calls it runs.
    explicit Stack(const std::string &ns, const std::string &pcapPrefix)
        : worker(pcapPrefix, ns, 20ms), pcapFile(pcapPrefix)
    {
    }

    StackThread worker;
    tshark::TempPcap pcapFile;
    PcapWriter pcap;
    std::unique_ptr<CAsyncSocketServ> sockets;
    std::unique_ptr<PcapSocketServ> recording;
    stacktest::FakeDiscovery discovery;
    stacktest::RecordingLog log;
    std::unique_ptr<IWinMulticastAlloc> multicast;
    CWinSDT sdt;
    CWinDMP dmp;
    std::unique_ptr<MemberSide> notify;
    // Replaceable before Start.
    std::unique_ptr<RecordingComponent> component = std::make_unique<RecordingComponent>();
    std::unique_ptr<CDMPProxy> proxy;
    std::int32_t intf = -1;
    std::uint32_t handle = kDMPNoHandle;
    std::uint32_t peer = kDMPNoHandle;
    std::uint32_t standard = IAsyncSocketServ::kInvalidHandle;
    CIPAddr standardAddress;
    bool stopped = false;

    // On the worker: server, SDT, DMP and a registered component.
    bool Start(std::uint32_t ip, const CID &cid)
    {
        bool ok = false;
        const bool ran = worker.Call([&] {
            AsyncSocketServOptions options;
            options.threadCount = 2;
            sockets = std::make_unique<CAsyncSocketServ>(options);
            if (!sockets->Startup(0) || pcapFile.Path().empty() || !pcap.Open(pcapFile.Path()))
                return;
            recording = std::make_unique<PcapSocketServ>(*sockets, pcap);
            for (std::int32_t i = 0; i < sockets->GetNetIntfCount(); ++i) {
                CIPAddr address;
                if (sockets->GetNetIntfAddress(i, address) && address.GetIPv4() == ip)
                    intf = i;
            }
            if (intf < 0)
                return;
            multicast.reset(CreateMulticastAlloc());
            if (!multicast)
                return;
            multicast->Init(&log, recording.get(), 0, 0);
            if (!sdt.Startup(&log, 7, multicast.get(), &discovery, recording.get(), &intf, 1, 0, 0, -1, false))
                return;
            std::vector<std::uint32_t> handles;
            sdt.GetSockets(true, handles);
            if (handles.empty())
                return;
            standard = handles[0];
            CIPAddr bound;
            if (!sockets->GetSocketAddress(standard, bound))
                return;
            standardAddress = CIPAddr(intf, bound.GetPort(), ip);
            if (!dmp.Startup(&log, 0, &discovery, &sdt, 0, -1, false))
                return;
            notify = std::make_unique<MemberSide>(sdt, dmp, worker);
            sdt.SetSessionNotify(notify.get(), nullptr);
            proxy = std::make_unique<CDMPProxy>(&dmp, component.get(), component.get(), &log, 0, 0, false);
            const std::uint32_t interfaces[] = {static_cast<std::uint32_t>(intf)};
            if (proxy->RegisterComponent(cid, DCID(), true, "fctn", "uacn", handle, interfaces, 1, nullptr,
                                         nullptr, true) != 0)
                return;
            ok = true;
        });
        if (ok)
            worker.SetTick([this] { sdt.Tick(); });
        return ran && ok;
    }

    // On the worker, in the order the facade takes the stack down.
    void Stop()
    {
        if (stopped)
            return;
        stopped = true;
        worker.SetTick(nullptr);
        worker.Call([&] {
            if (proxy) {
                const std::uint32_t interfaces[] = {static_cast<std::uint32_t>(intf)};
                if (handle != kDMPNoHandle)
                    proxy->UnregisterComponent(handle, interfaces, 1);
                proxy.reset();
            }
            dmp.Shutdown();
            sdt.Shutdown();
            if (multicast)
                multicast->Shutdown();
            if (sockets)
                sockets->Shutdown();
            pcap.Close();
        });
        worker.Stop();
    }

    // Enters other's component as a remote one reachable at its socket.
    void Know(const Stack &other, const CID &cid)
    {
        peer = discovery.AddRemote(cid);
        CIPAddr at(intf, other.standardAddress.GetPort(), other.standardAddress.GetIPv4());
        discovery.SetAddress(peer, intf, 1, at);
    }
};

// Every DMP block a capture holds, with the SDT wrapper that carried it:
// "<sender> channel <n> association <n>: <DMP bytes>", sender A or B by
// the root layer's CID. A wrapper sent again (same sender, channel and
// sequence) is listed once.
std::vector<std::string> CarriedDmpBlocks(const std::string &path, const CID &a, const CID &b)
{
    std::vector<PcapReader::Datagram> datagrams;
    std::string error;
    EXPECT_TRUE(PcapReader::ReadAll(path, datagrams, error)) << error;
    std::vector<std::string> carried;
    std::set<std::tuple<std::string, std::uint16_t, std::uint32_t>> seen;
    for (const auto &datagram : datagrams) {
        sdttest::DatagramValue value;
        const CIPAddr source(0, datagram.sourcePort, datagram.sourceIp);
        if (!sdttest::Decode(datagram.payload.data(), datagram.payload.size(), source, value, error)) {
            ADD_FAILURE() << path << ": " << error;
            continue;
        }
        for (const auto &root : value.roots) {
            const std::string sender = root.sender == a ? "A" : root.sender == b ? "B" : "?";
            for (const auto &pdu : root.pdus) {
                if (pdu.vector != SDT_REL_WRAP && pdu.vector != SDT_UNREL_WRAP)
                    continue;
                if (!seen.insert({sender, pdu.wrapper.channel, pdu.wrapper.totalSeq}).second)
                    continue;
                for (const auto &block : pdu.blocks)
                    if (block.protocol == sdt::kProtocolIdentifiers[kDmpIndex])
                        carried.push_back(sender + " channel " + std::to_string(pdu.wrapper.channel) +
                                          " association " + std::to_string(block.association) + ": " +
                                          dmpgolden::ToHex(block.data));
            }
        }
    }
    return carried;
}

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// A controller stack in A and a device stack in B, each knowing the
// other's component. Connect() makes the session as the connection manager
// does: the controller leads it, SDT joins the device, and once the member
// is accepted DMP learns of it.
class DMPNetnsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!pair.ok())
            VESK_SKIP_OR_FAIL("network namespaces unavailable: " + pair.error());
        ASSERT_TRUE(pair.addAddress(Side::A, "10.83.0.1/24")) << pair.error();
        ASSERT_TRUE(pair.addAddress(Side::B, "10.83.0.2/24")) << pair.error();
        cidA.FromText("a0a0a0a0-0000-0000-0000-000000000001");
        cidB.FromText("b0b0b0b0-0000-0000-0000-000000000002");
        controller = std::make_unique<Stack>(pair.ns(Side::A), "vesk-dmp-a");
        device = std::make_unique<Stack>(pair.ns(Side::B), "vesk-dmp-b");
        ASSERT_TRUE(controller->worker.WaitEntered()) << controller->worker.Error();
        ASSERT_TRUE(device->worker.WaitEntered()) << device->worker.Error();
        controller->component->SetDefaultProperty({DMPu1int, 1});
    }
    void TearDown() override
    {
        if (controller)
            controller->Stop();
        if (device)
            device->Stop();
    }

    bool Connect()
    {
        if (!controller->Start(Ip(10, 83, 0, 1), cidA) || !device->Start(Ip(10, 83, 0, 2), cidB))
            return false;
        controller->Know(*device, cidB);
        device->Know(*controller, cidA);
        Stack &c = *controller;
        bool made = false;
        if (!c.worker.Call([&] {
                sdtsessparams params;
                made = c.sdt.CreateSession(c.handle, c.intf, kDmpIndex, session, 1, nullptr, params, -1, false, 50,
                                           25, false);
                if (!made)
                    return;
                c.dmp.AddLeaderSession(session);
                made = c.sdt.AddMember(c.peer, session);
            }) ||
            !made)
            return false;
        const bool accepted = testsupport::pollUntil([&] {
            for (const auto &entry : c.notify->Accepted())
                if (entry.first == c.peer && entry.second == session)
                    return true;
            return false;
        });
        return accepted && c.worker.Call([&] { c.dmp.AddMember(session, c.peer); });
    }

    // How CarriedDmpBlocks names a block the device sends on the reciprocal
    // session it made for the JOIN, associated with the controller's
    // channel; "" (with a failure) unless it made exactly one.
    std::string OnDevicesReciprocal()
    {
        const auto reciprocals = device->notify->Reciprocals();
        EXPECT_EQ(reciprocals.size(), 1u);
        if (reciprocals.size() != 1)
            return "";
        EXPECT_EQ(reciprocals[0].GetLeader(), device->handle);
        return "B channel " + std::to_string(reciprocals[0].GetSessionNumber()) + " association " +
               std::to_string(session.GetSessionNumber()) + ": ";
    }

    // Both logs, for failure messages.
    std::string Logs()
    {
        std::string logs;
        for (Stack *stack : {controller.get(), device.get()})
            for (const auto &line : stack->log.Take())
                logs += (stack == controller.get() ? "A: " : "B: ") + line.text + "\n";
        return logs;
    }

    VethPair pair;
    CID cidA;
    CID cidB;
    std::unique_ptr<Stack> controller;
    std::unique_ptr<Stack> device;
    CSDTSessionID session;
};

TEST_F(DMPNetnsTest, AGetCrossesToTheDeviceAndItsReplyComesBack)
{
    Stack &c = *controller;
    Stack &d = *device;
    // The device answers each GET of 0x0102 at the end of its batch, on
    // its proxy's thread, as the production components do.
    std::mutex seenMutex;
    std::thread::id proxyThread;
    std::vector<std::uint32_t> replyResults;
    d.component->SetDefaultProperty({DMPu1int, 1});
    d.component->onEndOfBatch = [&](const CSDTSessionID &theirs, std::uint32_t local) {
        {
            std::lock_guard<std::mutex> lock(seenMutex);
            proxyThread = std::this_thread::get_id();
        }
        const std::uint8_t value = 0x2A;
        const DMPValueInfo u1{DMPu1int, 1, 1};
        const std::uint32_t replied =
            d.dmp.GetPropertyReply(theirs, local, DMPAddress(0x0102), 1, &value, &u1, false, true);
        const std::uint32_t flushed = d.dmp.Flush(theirs, local);
        std::lock_guard<std::mutex> lock(seenMutex);
        replyResults = {replied, flushed};
    };

    bool connected = Connect();
    connected = connected && c.worker.Call([&] {
                    connected = c.dmp.GetProperty(session, c.peer, DMPAddress(0x0102), true, true) == 0;
                }) && connected;

    std::vector<RecordingComponent::Call> gets;
    std::vector<RecordingComponent::Call> replies;
    if (connected) {
        testsupport::pollUntil([&] {
            for (auto &call : d.component->TakeCalls())
                if (call.vector == 1)
                    gets.push_back(call);
            for (auto &call : c.component->TakeCalls())
                if (call.vector == 3)
                    replies.push_back(call);
            return !replies.empty();
        });
    }
    const std::string logs = Logs();
    c.Stop();
    d.Stop();

    ASSERT_TRUE(connected) << logs;
    ASSERT_EQ(gets.size(), 1u) << logs;
    EXPECT_EQ(gets[0].address.address, 0x0102u);
    EXPECT_EQ(gets[0].thread, proxyThread);
    // Each stack names the session's leader by its own handle for it.
    EXPECT_EQ(gets[0].session.GetLeader(), d.peer);
    EXPECT_EQ(gets[0].session.GetSessionNumber(), session.GetSessionNumber());
    EXPECT_EQ(replyResults, (std::vector<std::uint32_t>{0, 0}));
    ASSERT_EQ(replies.size(), 1u) << logs;
    EXPECT_EQ(replies[0].Text(), "v3 258 [2A]");
    // The controller hears it from the device, in its own session.
    EXPECT_EQ(replies[0].handle, c.peer);
    EXPECT_EQ(replies[0].session, session);

    // The wrappers on the wire: the GET leaves on the controller's session
    // channel; the reply leaves as one block on the device's reciprocal
    // channel, associated with the controller's channel.
    EXPECT_EQ(CarriedDmpBlocks(c.pcapFile.Path(), cidA, cidB),
              std::vector<std::string>{"A channel " + std::to_string(session.GetSessionNumber()) +
                                       " association 0: 70 06 01 01 01 02"});
    EXPECT_EQ(CarriedDmpBlocks(d.pcapFile.Path(), cidA, cidB),
              std::vector<std::string>{OnDevicesReciprocal() + "70 07 03 01 01 02 2A"});

    // tshark's dissector reads both sides' traffic cleanly and finds the
    // GET leaving the controller and the reply leaving the device.
    if (!tshark::Installed())
        VESK_SKIP_OR_FAIL("tshark not installed: DMP decode check skipped");
    const auto dmpVectors = [](const std::string &path) {
        bool ok = false;
        const std::string flagged = tshark::Run(
            "tshark -r " + path +
                " --enable-heuristic acn -Y '_ws.malformed || _ws.expert.severity >= \"warning\"'"
                " -T fields -e frame.number 2>/dev/null",
            ok);
        EXPECT_TRUE(ok && flagged.empty()) << path << ": frames flagged: " << flagged;
        std::vector<std::string> frames;
        const std::string out = tshark::Run(
            "tshark -r " + path + " --enable-heuristic acn -Y acn.dmp_vector -T fields -e acn.dmp_vector 2>/dev/null",
            ok);
        EXPECT_TRUE(ok);
        for (std::size_t pos = 0; pos < out.size();) {
            const std::size_t end = out.find('\n', pos);
            frames.push_back(out.substr(pos, end - pos));
            pos = end == std::string::npos ? out.size() : end + 1;
        }
        return frames;
    };
    EXPECT_EQ(dmpVectors(c.pcapFile.Path()), std::vector<std::string>{"1"});
    EXPECT_EQ(dmpVectors(d.pcapFile.Path()), std::vector<std::string>{"3"});
}

// The controller maps 100-102 onto virtual 7 in the device, asks for 7
// with a raw block and hears the device's mapping component answer at the
// actual addresses; once the map is gone the same block gets a map
// failure naming 7.
TEST_F(DMPNetnsTest, AVirtualGetFollowsTheDevicesMapUntilItIsDeallocated)
{
    Stack &c = *controller;
    Stack &d = *device;
    auto mapping = std::make_unique<MappingComponent>(&d.dmp);
    mapping->answerGets = true;
    d.component = std::move(mapping);
    ASSERT_TRUE(Connect()) << Logs();

    const std::uint8_t virtualGet[] = {0x70, 0x05, 0x01, 0x80, 0x07};
    std::vector<std::uint32_t> results;
    ASSERT_TRUE(c.worker.Call([&] {
        const DMPValueInfo u1{DMPu1int, 1, 1};
        const std::uint8_t seven = 7;
        DMPAddress actual;
        actual.SetRange(100, 1, 3, 0, 0, DMPAddress::kRangeSingle);
        results.push_back(c.dmp.AllocateMap(c.handle, c.peer, true));
        results.push_back(c.dmp.MapProperty(c.peer, actual, 1, &seven, &u1, true, 0x00));
        results.push_back(c.dmp.SendPDUBlock(session, c.handle, c.peer, virtualGet, sizeof virtualGet, true, true));
    }));
    EXPECT_EQ(results, (std::vector<std::uint32_t>{0, 0, 0}));

    // Calls of one vector the controller's component heard, once count came.
    const auto heard = [&](std::uint8_t vector, std::size_t count) {
        std::vector<std::string> texts;
        testsupport::pollUntil([&] {
            for (auto &call : c.component->TakeCalls())
                if (call.vector == vector)
                    texts.push_back(call.Text());
            return texts.size() >= count;
        });
        return texts;
    };
    EXPECT_EQ(heard(3, 3), (std::vector<std::string>{"v3 100 [2A]", "v3 101 [2A]", "v3 102 [2A]"})) << Logs();

    // DEALLOCATE_MAP and the same GET in one block, so the device's
    // EndOfBatch for it comes after both.
    d.component->TakeCalls();
    const std::uint8_t deallocateThenGet[] = {0x70, 0x04, 0x10, 0x00, 0x70, 0x05, 0x01, 0x80, 0x07};
    std::uint32_t sent = 1;
    ASSERT_TRUE(c.worker.Call([&] {
        sent = c.dmp.SendPDUBlock(session, c.handle, c.peer, deallocateThenGet, sizeof deallocateThenGet, true, true);
    }));
    EXPECT_EQ(sent, 0u);
    std::vector<std::string> batch;
    EXPECT_TRUE(testsupport::pollUntil([&] {
        for (auto &call : d.component->TakeCalls())
            batch.push_back(call.Text());
        return !batch.empty() && batch.back().rfind("end", 0) == 0;
    })) << Logs();
    EXPECT_EQ(batch.size(), 2u) << "the deallocation and the end of the batch, no GET";

    // The controller's component hears the failure naming its own virtual
    // 7, from the device, in its session.
    std::vector<RecordingComponent::Call> failures;
    EXPECT_TRUE(testsupport::pollUntil([&] {
        for (auto &call : c.component->TakeCalls())
            if (call.vector == 11)
                failures.push_back(call);
        return !failures.empty();
    })) << Logs();
    ASSERT_EQ(failures.size(), 1u) << Logs();
    EXPECT_EQ(failures[0].Text(), "v11 7 [09]");
    EXPECT_TRUE(failures[0].address.isVirtual);
    EXPECT_EQ(failures[0].handle, c.peer);
    EXPECT_EQ(failures[0].session, session);

    // On the device's wire, each on its reciprocal channel: the three
    // answers while the map stood, then one MAP_PROPERTY_FAIL naming the
    // virtual 7 and no further answer.
    d.Stop();
    const std::string on = OnDevicesReciprocal();
    EXPECT_EQ(CarriedDmpBlocks(d.pcapFile.Path(), cidA, cidB),
              (std::vector<std::string>{on + "70 06 03 00 64 2A", on + "70 06 03 00 65 2A", on + "70 06 03 00 66 2A",
                                        on + "70 06 0B 80 07 09"}));
    if (!tshark::Installed())
        VESK_SKIP_OR_FAIL("tshark not installed: the failure's check skipped");
    bool ok = false;
    const std::string wire = tshark::Run("tshark -r " + d.pcapFile.Path() +
                                             " --enable-heuristic acn -Y acn.dmp_vector -T fields -e acn.dmp_vector"
                                             " 2>/dev/null",
                                         ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(wire, "3\n3\n3\n11\n") << Logs();
}

} // namespace
