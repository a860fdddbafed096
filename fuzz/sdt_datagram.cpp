// SDT's intake of received datagrams. One input is a run of records: a
// clock step in ms (1 byte), a length (2 bytes, big-endian) and that many
// datagram bytes. Each datagram reaches the engine synchronously through
// the fake socket server's receive buffer; each clock step advances a
// manual clock and runs the engine's tick. Every wrapper met is also walked
// as client blocks (and their wrapped PDUs) on its own, every datagram is
// decoded whole, and whatever decodes and can be written again must decode
// to the same values.
// Two fixtures, chosen by the first input byte: 0xFF picks the joined one
// (a local component that is a member of a peer's session and leads its
// reciprocal channel, the peer a member of it; the records follow the
// byte and come from the peer), so that wrappers reach a receive channel
// with client blocks and wrapped PDUs and NAKs reach a back buffer; any
// other byte the bare one (one local component and two remote senders
// known, no session; the records start at that byte).
// After every record: every buffer has gone back exactly once, no packet
// reference is left, no call broke the socket server's callback rules; in
// the joined fixture also at most 50 wrappers held ahead of a gap and the
// back buffer within its cap.

#include "fuzz/FuzzCheck.h"

#include "acn/sdt/CSDT.h"
#include "acn/sdt/CSendChannel.h"
#include "acn/sdt/RootLayer.h"
#include "acn/sdt/SdtPdus.h"
#include "acn/sdt/SdtRecvChanCreate.h"
#include "acn/sockets/IMulticastAlloc.h"
#include "acn/sockets/testing/FakeSocketServ.h"
#include "acn_base/RecordingLog.h"
#include "platform/MillisecondClock.h"
#include "platform/MonotonicClock.h"
#include "acn/discovery/testing/FakeDiscovery.h"
#include "tests/acn_sdt/support/SdtNotifies.h"
#include "tests/acn_sdt/support/SdtValues.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Keeps what the fake server delivers and hands it to the engine once the
// server's callback returned, as the worker would: the engine answers some
// datagrams (JOIN_REFUSE, SESSIONS), and sending is not allowed inside the
// callback.
class DirectClient : public IAsyncSocketClient
{
public:
    void ReceivePacket(std::uint32_t handle, const CIPAddr &source, std::uint8_t *buffer,
                       std::uint32_t length) override
    {
        m_pending = {handle, source, buffer, length};
        m_have = true;
    }
    void SocketBad(std::uint32_t handle) override { engine->HandleSocketClosed(handle); }

    void Run()
    {
        if (!m_have)
            return;
        m_have = false;
        engine->HandleDatagram(m_pending.handle, m_pending.source, m_pending.buffer, m_pending.length);
    }

    CSDT *engine = nullptr;

private:
    struct Pending
    {
        std::uint32_t handle;
        CIPAddr source;
        std::uint8_t *buffer;
        std::uint32_t length;
    };
    Pending m_pending{};
    bool m_have = false;
};

// Releases every packet at once, on the calling thread.
class ReleasingProtocol : public ISDTProtocolNotify
{
public:
    void PacketReceived(void *, IPacketRef *packet) override
    {
        if (packet->Release() <= 0)
            engine->ReleasePacket(packet);
    }
    CSDT *engine = nullptr;
};

// The connection manager's part: JOINs are kept for the fixture to answer,
// and so are the sessions joined, which it accepts.
class AnsweringSessions : public RecordingSessionNotify
{
public:
    void SessionJoined(void *context, std::uint32_t member, const CSDTSessionID &session) override
    {
        RecordingSessionNotify::SessionJoined(context, member, session);
        joined.emplace_back(member, session);
    }
    std::vector<std::pair<std::uint32_t, CSDTSessionID>> joined;
};

// One clock for every fixture, started 30 s before the counter wraps.
platform::ManualClock &Clock()
{
    static platform::ManualClock *clock = [] {
        auto *made = new platform::ManualClock;
        platform::MillisecondClock::setSource(made);
        platform::MillisecondClock::startAt(0xFFFFFFFFu - 30000);
        return made;
    }();
    return *clock;
}

// One engine with one local component over a fake socket server of its
// own, fed synchronously as the worker would feed it.
struct Stack
{
    Stack(const char *interfaceAddress, const CID &cid)
        : sockets({FakeSocketServ::MakeNetIntf(interfaceAddress, "255.0.0.0", "lo")})
    {
        Clock();
        sockets.Startup(0);
        FUZZ_CHECK(multicast && multicast->Init(&log, &sockets, 0, 0));
        client.engine = &engine;
        dmp.engine = &engine;
        other.engine = &engine;
        FUZZ_CHECK(engine.Start(&log, 0, multicast.get(), &discovery, &sockets, &client, nullptr, 0, 0, 1));
        engine.SetSessionNotify(&sessions, nullptr);
        engine.SetProtocolNotify(1, &dmp);
        engine.SetProtocolNotify(2, &other);
        FUZZ_CHECK(engine.CreateComponent(cid, 0, 1, nullptr, self));
        std::vector<std::uint32_t> standard;
        engine.GetSockets(true, standard);
        FUZZ_CHECK(standard.size() == 1);
        socket = standard[0];
        FUZZ_CHECK(sockets.GetSocketAddress(socket, address));
    }
    ~Stack()
    {
        engine.Shutdown();
        multicast->Shutdown();
        sockets.Shutdown();
    }

    // Enters the other stack's component; returns its handle here.
    std::uint32_t Knows(const Stack &other, const CID &cid)
    {
        const std::uint32_t handle = discovery.AddRemote(cid);
        discovery.SetAddress(handle, 0, 1, other.address);
        return handle;
    }

    void Receive(const CIPAddr &source, const std::uint8_t *data, std::size_t size)
    {
        // The fake server drops empty and oversized datagrams, as the real
        // one does.
        sockets.Inject(socket, source, data, static_cast<std::uint32_t>(size));
        client.Run();
    }

    void CheckBuffers()
    {
        FUZZ_CHECK(sockets.OutstandingBuffers() == 0);
        FUZZ_CHECK(sockets.ForeignReleases() == 0);
        FUZZ_CHECK(engine.LivePacketRefs() == 0);
    }

    FakeSocketServ sockets;
    stacktest::FakeDiscovery discovery;
    stacktest::RecordingLog log;
    std::unique_ptr<IWinMulticastAlloc> multicast{CreateMulticastAlloc()};
    AnsweringSessions sessions;
    CSDT engine;
    DirectClient client;
    ReleasingProtocol dmp;
    ReleasingProtocol other;
    std::uint32_t self = 0;
    std::uint32_t socket = 0;
    CIPAddr address;
};

// The bare fixture: no session, two remote senders known (the golden
// rows' sender and the CID their PDUs name). Kept for the whole run.
Stack &TheBareStack()
{
    static Stack *stack = [] {
        auto *made = new Stack("127.0.0.1", sdttest::CidFrom(0x40));
        // The sender at the address the inputs come from, so that its JOINs
        // reach the connection manager; the other one without any address.
        const std::uint32_t sender = made->discovery.AddRemote(sdttest::CidFrom(0x10));
        made->discovery.SetAddress(sender, 0, 1, CIPAddr(0, 5568, 0x7F000009));
        made->discovery.AddRemote(sdttest::CidFrom(0x20));
        return made;
    }();
    return *stack;
}

// The joined fixture: the peer (CID 0x10, 127.0.0.2) leads a multicast
// session that the local component (CID 0x40) joined, and is a member of
// the local component's reciprocal channel; both sides sent reliable data
// and the local one keeps its wrappers for repair. The fuzzed datagrams
// reach the local stack as from the peer. Made afresh for every input, so
// an input always meets the same state.
struct JoinedRig
{
    // Both stacks number their wrappers from here, so seeds can name them.
    static constexpr std::uint32_t kFirstSequence = 1000;

    JoinedRig()
    {
        local.engine.SetFirstSequenceForTesting(kFirstSequence);
        peer.engine.SetFirstSequenceForTesting(kFirstSequence);
        const std::uint32_t peerHere = local.Knows(peer, sdttest::CidFrom(0x10));
        const std::uint32_t localThere = peer.Knows(local, sdttest::CidFrom(0x40));
        sdtsessparams params;
        CSDTSessionID led;
        FUZZ_CHECK(peer.engine.CreateSession(peer.self, 0, 1, led, 1, nullptr, params, -1, false, 50, 25, false));
        FUZZ_CHECK(peer.engine.AddMember(localThere, led));
        Settle();
        for (int tick = 0; tick < 3; ++tick)
            Tick();
        joined = CSDTSessionID(peerHere, 0, 1, led.GetSessionNumber());
        FUZZ_CHECK(local.engine.IsMember(local.self, joined));
        FUZZ_CHECK(peer.engine.IsMember(localThere, led));
        const std::uint8_t dmp[] = {0x70, 0x05, 0x02, 0x00, 0x2A};
        for (int n = 0; n < 4; ++n) {
            FUZZ_CHECK(local.engine.SendData(local.self, joined, sdt::kNoComponent, dmp, sizeof dmp, true, true, false));
            FUZZ_CHECK(peer.engine.SendData(peer.self, led, sdt::kNoComponent, dmp, sizeof dmp, true, true, false));
        }
        Settle();
        FUZZ_CHECK(local.engine.GetBackBufferCount(reciprocal) >= 4);
        local.sessions.Take();
        local.log.Take();
    }

    void Tick()
    {
        Clock().advance(std::chrono::milliseconds(100));
        local.engine.Tick();
        peer.engine.Tick();
        Settle();
    }

    void Settle()
    {
        for (int round = 0; round < 50; ++round) {
            bool moved = Carry(local, peer);
            moved = Carry(peer, local) || moved;
            moved = Answer(local) || moved;
            moved = Answer(peer) || moved;
            if (!moved)
                return;
        }
        FUZZ_CHECK(!"the joined fixture did not settle");
    }

    static bool Carry(Stack &from, Stack &to)
    {
        const auto sent = from.sockets.TakeSent();
        for (const auto &datagram : sent)
            to.Receive(datagram.source, datagram.data.data(), datagram.data.size());
        return !sent.empty();
    }

    bool Answer(Stack &stack)
    {
        bool any = false;
        for (const auto &request : stack.sessions.TakeJoinRequests()) {
            any = true;
            CSDTSessionID session;
            sdtsessparams params;
            if (!stack.engine.CreateSession(request.first, request.second->session.GetInterface(), 0, session, 1,
                                            nullptr, params, -1, false, 50, 25, false)) {
                stack.engine.RefuseJoin(request.first, request.second, 1);
                continue;
            }
            if (&stack == &local)
                reciprocal = session;
            stack.engine.AcceptJoin(request.first, request.second, 50, 25, session);
        }
        for (const auto &joinedSession : std::exchange(stack.sessions.joined, {})) {
            any = true;
            stack.engine.AcceptConnect(joinedSession.first, joinedSession.second);
        }
        return any;
    }

    Stack local{"127.0.0.1", sdttest::CidFrom(0x40)};
    Stack peer{"127.0.0.2", sdttest::CidFrom(0x10)};
    CSDTSessionID joined;     // the peer's session, as the local side sees it
    CSDTSessionID reciprocal; // the local component's own channel
};

// Walks the client blocks of every wrapper the intake meets, and the SDT
// PDUs inside blocks of protocol 1, whatever comes after them.
class WrapperWalker : public rootlayer::IRootPduVisitor
{
public:
    bool RootPdu(const CID &, bool) override { return true; }
    void SdtPdu(std::uint32_t vector, const std::uint8_t *data, std::size_t size) override
    {
        if (vector != SDT_REL_WRAP && vector != SDT_UNREL_WRAP)
            return;
        sdtwire::WrapperHeader header;
        const std::uint8_t *body = nullptr;
        std::size_t bodySize = 0;
        if (!sdtwire::ParseWrapper(data, size, header, body, bodySize))
            return;
        FUZZ_CHECK(body == data + sdtwire::kWrapperHeaderSize && bodySize == size - sdtwire::kWrapperHeaderSize);
        CPduWalker blocks = sdtwire::MakeClientBlockWalker(body, bodySize);
        CPduWalker::Fields fields;
        for (CPduWalker::Step step; (step = blocks.Next(fields)) != CPduWalker::Step::End;) {
            if (step == CPduWalker::Step::Malformed)
                return;
            if (step == CPduWalker::Step::Skip)
                continue;
            const sdtwire::ClientBlock block = sdtwire::ToClientBlock(fields);
            FUZZ_CHECK(block.data >= body && block.data + block.dataSize <= body + bodySize);
            if (block.protocol != sdtwire::kProtocolSdt)
                continue;
            CPduWalker inner = sdtwire::MakeSdtWalker(block.data, block.dataSize);
            CPduWalker::Fields pdu;
            while (inner.Next(pdu) == CPduWalker::Step::Pdu) {
                FUZZ_CHECK(pdu.data >= block.data && pdu.data + pdu.dataSize <= block.data + block.dataSize);
                sdtwire::WrappedPdu wrapped;
                sdtwire::ParseWrapped(pdu.vector, block.association, pdu.data, pdu.dataSize, wrapped);
            }
        }
    }
};

void CheckDecode(const std::uint8_t *data, std::size_t size)
{
    WrapperWalker walker;
    rootlayer::WalkDatagram(data, size, walker);

    sdttest::DatagramValue value;
    std::string error;
    if (!sdttest::Decode(data, size, CIPAddr(), value, error))
        return;
    const std::vector<std::uint8_t> built = sdttest::Build(value);
    if (built.empty())
        return; // expanded beyond what one datagram holds
    sdttest::DatagramValue again;
    FUZZ_CHECK(sdttest::Decode(built.data(), built.size(), CIPAddr(), again, error));
    FUZZ_CHECK(sdttest::Describe(again) == sdttest::Describe(value));
}

constexpr std::uint8_t kJoinedFixture = 0xFF;

// Runs the records of one input through stack, arriving from source.
void RunRecords(Stack &stack, const CIPAddr &source, const std::uint8_t *data, std::size_t size,
                const std::function<void()> &checkEach)
{
    std::size_t at = 0;
    while (size - at >= 3) {
        const std::uint8_t step = data[at];
        const std::size_t length = std::size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        const std::size_t take = length < size - at ? length : size - at;
        const std::uint8_t *datagram = data + at;
        at += take;

        Clock().advance(std::chrono::milliseconds(step));
        stack.engine.Tick();
        CheckDecode(datagram, take);
        stack.Receive(source, datagram, take);
        // Every JOIN asked about from here on is refused.
        for (const auto &request : stack.sessions.TakeJoinRequests())
            stack.engine.RefuseJoin(request.first, request.second, 1);
        stack.sessions.joined.clear();
        // What the stack answers goes nowhere.
        stack.sockets.TakeSent();
        stack.CheckBuffers();
        FUZZ_CHECK(CPacketRef::LiveCount() == 0);
        checkEach();
    }
    stack.sessions.Take();
    stack.log.Take();
    FUZZ_CHECK(stack.sockets.CallbackViolations() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0 || data[0] != kJoinedFixture) {
        RunRecords(TheBareStack(), CIPAddr(0, 5568, 0x7F000009), data, size, [] {});
        return 0;
    }
    JoinedRig rig;
    Stack &local = rig.local;
    const std::int32_t backBufferCap = static_cast<std::int32_t>(CSendChannel::kUnlimitedBackBuffer);
    RunRecords(local, rig.peer.address, data + 1, size - 1, [&] {
        // -1 once the channel is gone.
        FUZZ_CHECK(local.engine.GetHeldCount(rig.joined) <= 50);
        FUZZ_CHECK(local.engine.GetBackBufferCount(rig.reciprocal) <= backBufferCap);
    });
    return 0;
}
