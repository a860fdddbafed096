// SDT's intake of received datagrams. One input is a run of records: a
// clock step in ms (1 byte), a length (2 bytes, big-endian) and that many
// datagram bytes. Each datagram reaches the engine synchronously through
// the fake socket server's receive buffer, with one local component and two
// remote senders known to a fake discovery; each clock step advances a
// manual clock and runs the engine's tick. Every wrapper met is also walked
// as client blocks (and their wrapped PDUs) on its own, every datagram is
// decoded whole, and whatever decodes and can be written again must decode
// to the same values.
// After every record: every buffer has gone back exactly once, no packet
// reference is left, no call broke the socket server's callback rules.

#include "fuzz/FuzzCheck.h"

#include "acn/sdt/CSDT.h"
#include "acn/sdt/RootLayer.h"
#include "acn/sdt/SdtPdus.h"
#include "acn/sockets/IMulticastAlloc.h"
#include "acn/sockets/testing/FakeSocketServ.h"
#include "acn_sockets/RecordingLog.h"
#include "platform/MillisecondClock.h"
#include "platform/MonotonicClock.h"
#include "tests/acn_sdt/support/FakeDiscovery.h"
#include "tests/acn_sdt/support/SdtNotifies.h"
#include "tests/acn_sdt/support/SdtValues.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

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

struct Rig
{
    Rig() : sockets({FakeSocketServ::MakeNetIntf("127.0.0.1", "255.0.0.0", "lo")})
    {
        platform::MillisecondClock::setSource(&clock);
        platform::MillisecondClock::startAt(0xFFFFFFFFu - 30000);
        sockets.Startup(0);
        FUZZ_CHECK(multicast && multicast->Init(&log, &sockets, 0, 0));
        client.engine = &engine;
        dmp.engine = &engine;
        other.engine = &engine;
        FUZZ_CHECK(engine.Start(&log, 0, multicast.get(), &discovery, &sockets, &client,
                                nullptr, 0, 0, 1));
        engine.SetSessionNotify(&sessions, nullptr);
        engine.SetProtocolNotify(1, &dmp);
        engine.SetProtocolNotify(2, &other);
        std::uint32_t local = 0;
        FUZZ_CHECK(engine.CreateComponent(sdttest::CidFrom(0x40), 0, 1, nullptr, local));
        // The golden rows' sender and the CID their PDUs name.
        discovery.AddRemote(sdttest::CidFrom(0x10));
        discovery.AddRemote(sdttest::CidFrom(0x20));
        std::vector<std::uint32_t> standard;
        engine.GetSockets(true, standard);
        FUZZ_CHECK(standard.size() == 1);
        socket = standard[0];
    }

    platform::ManualClock clock;
    FakeSocketServ sockets;
    FakeDiscovery discovery;
    RecordingLog log;
    std::unique_ptr<IWinMulticastAlloc> multicast{CreateMulticastAlloc()};
    RecordingSessionNotify sessions;
    CSDT engine;
    DirectClient client;
    ReleasingProtocol dmp;
    ReleasingProtocol other;
    std::uint32_t socket = 0;
};

Rig &TheRig()
{
    static Rig *rig = new Rig;
    return *rig;
}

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Rig &rig = TheRig();
    const CIPAddr source(0, 5568, 0x7F000009);
    std::size_t at = 0;
    while (size - at >= 3) {
        const std::uint8_t step = data[at];
        const std::size_t length = std::size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        const std::size_t take = length < size - at ? length : size - at;
        const std::uint8_t *datagram = data + at;
        at += take;

        rig.clock.advance(std::chrono::milliseconds(step));
        rig.engine.Tick();
        CheckDecode(datagram, take);
        // The fake server drops empty and oversized datagrams, as the real
        // one does.
        rig.sockets.Inject(rig.socket, source, datagram, static_cast<std::uint32_t>(take));
        rig.client.Run();
        // The connection manager's part: every JOIN asked about is refused.
        for (const auto &request : rig.sessions.TakeJoinRequests())
            rig.engine.RefuseJoin(request.first, request.second, 1);
        FUZZ_CHECK(rig.sockets.OutstandingBuffers() == 0);
        FUZZ_CHECK(rig.sockets.ForeignReleases() == 0);
        FUZZ_CHECK(rig.engine.LivePacketRefs() == 0);
        FUZZ_CHECK(CPacketRef::LiveCount() == 0);
    }
    rig.sessions.Take();
    rig.log.Take();
    rig.sockets.TakeSent();
    FUZZ_CHECK(rig.sockets.CallbackViolations() == 0);
    return 0;
}
