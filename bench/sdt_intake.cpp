// Datagrams per second through SDT's intake: from FakeSocketServ::Inject
// (a pooled receive buffer, as the socket server's threads hand it over)
// through CWinSDT's worker and the engine back to ReleaseBuffer, for a
// 61-byte heartbeat and a 1471-byte wrapper from a sender discovery knows:
// the real cache, entered by hand, so each datagram pays for the cache's
// RefreshRemoteComponent as it does in the server.
// The baseline in the same run is the kernel's own path for the same
// datagrams: a plain socket on 127.0.0.1 reading with recvfrom what a
// sender thread sends it.
//
// Each pair is printed as "sdt_intake <size>B ratio: <intake / loopback>
// (target 2)". The codec cases (walk and parse, and build, per golden row)
// have no target: their table gives the time per datagram.

#include "acn/discovery/CWinDiscovery.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/sdt/RootLayer.h"
#include "acn/sdt/SdtPdus.h"
#include "acn/sdt/WireCursor.h"
#include "tests/acn_sdt/support/GoldenRows.h"
#include "tests/acn_sdt/support/SdtRig.h"

#include "FigureReporter.h"
#include "SilentChannel.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDatagramsPerIteration = 10000;
constexpr double kRatioTarget = 2.0;

// Discovery's real cache, started passive over the rig's sockets, with the
// sender entered as a remote DMP component. SDT must be down before this
// goes.
class KnownSender
{
public:
    KnownSender(SdtRig &rig, const CID &cid, const CIPAddr &address)
    {
        DiscoveryOptions options;
        options.channel = std::make_shared<SilentChannel>();
        discovery = std::make_unique<CWinDiscovery>(options);
        started = discovery->Startup(&rig.log, 0, &rig.sockets, nullptr, 0, "ACN-DEFAULT", DiscoveryMode::Passive,
                                     false, 0, -1);
        const DMPDiscoveryRecord record;
        std::uint32_t handle = 0;
        known = started && discovery->AddRemoteComponent(cid, address, discovery::kProtocolDmp, &record, handle);
    }
    ~KnownSender()
    {
        if (started)
            discovery->Shutdown();
    }

    std::unique_ptr<CWinDiscovery> discovery;
    bool started = false;
    bool known = false;
};

std::vector<std::uint8_t> Golden(const char *name)
{
    for (const sdttest::GoldenRow &row : sdttest::GoldenRows()) {
        if (std::string(row.name) == name)
            return row.Bytes();
    }
    return {};
}

void Intake(benchmark::State &state, const char *row)
{
    const std::vector<std::uint8_t> datagram = Golden(row);
    const CIPAddr peer(0, 5568, 0x7F000009);
    SdtRig rig;
    KnownSender sender(rig, sdttest::CidFrom(0x10), peer);
    if (!sender.known) {
        state.SkipWithError("discovery does not know the sender");
        return;
    }
    if (datagram.empty() || !rig.StartWith(*sender.discovery)) {
        state.SkipWithError("no SDT to feed");
        return;
    }
    rig.SetNotifies();
    for (auto _ : state) {
        for (int i = 0; i < kDatagramsPerIteration; ++i) {
            // SDT drops what comes beyond its queue's cap; the figure is for
            // datagrams handled, so the feed waits for room.
            while (rig.sdt.ItemsInFlight() >= CWinSDT::kMaxQueuedDatagrams)
                std::this_thread::yield();
            if (!rig.sockets.Inject(rig.standard, peer, datagram)) {
                state.SkipWithError("inject refused");
                return;
            }
        }
        // Done when the worker gave the last buffer back.
        while (rig.sockets.OutstandingBuffers() != 0)
            std::this_thread::yield();
    }
    if (rig.sdt.DroppedDatagrams() != 0)
        state.SkipWithError("SDT dropped datagrams of the feed");
    state.SetItemsProcessed(state.iterations() * kDatagramsPerIteration);
    // Before the discovery it resolves senders through.
    rig.sdt.Shutdown();
}

void Loopback(benchmark::State &state, const char *row)
{
    const std::vector<std::uint8_t> datagram = Golden(row);
    const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int big = 8 << 20;
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (receiver < 0 || sender < 0 || ::bind(receiver, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(receiver, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    std::int64_t received = 0;
    std::uint8_t buffer[1500];
    for (auto _ : state) {
        std::thread send([&] {
            for (int i = 0; i < kDatagramsPerIteration; ++i)
                ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&address),
                         sizeof address);
        });
        // A datagram the kernel dropped is not waited for beyond 200 ms.
        int got = 0;
        pollfd readable{receiver, POLLIN, 0};
        while (got < kDatagramsPerIteration && ::poll(&readable, 1, 200) > 0) {
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            if (::recvfrom(receiver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromSize) > 0)
                ++got;
        }
        send.join();
        received += got;
    }
    ::close(sender);
    ::close(receiver);
    state.SetItemsProcessed(received);
}

// The walk a received datagram takes, down to each PDU's parser.
class ParsingVisitor : public rootlayer::IRootPduVisitor
{
public:
    bool RootPdu(const CID &, bool) override { return true; }
    void SdtPdu(std::uint32_t vector, const std::uint8_t *data, std::size_t size) override
    {
        switch (vector) {
        case SDT_JOIN: {
            sdtwire::Join join;
            parsed += sdtwire::ParseJoin(data, size, CIPAddr(), join);
            break;
        }
        case SDT_JOIN_ACCEPT: {
            sdtwire::JoinAccept accept;
            parsed += sdtwire::ParseJoinAccept(data, size, accept);
            break;
        }
        case SDT_JOIN_REFUSE:
        case SDT_LEAVING: {
            sdtwire::LeaderReply reply;
            parsed += sdtwire::ParseLeaving(data, size, reply);
            break;
        }
        case SDT_NAK: {
            sdtwire::Nak nak;
            parsed += sdtwire::ParseNak(data, size, nak);
            break;
        }
        case SDT_GET_SESSIONS: {
            CID cid;
            parsed += sdtwire::ParseGetSessions(data, size, cid);
            break;
        }
        case SDT_SESSIONS: {
            CWireReader reader(data, size);
            sdtwire::SessionsBlock block;
            while (reader.Remaining() > 0 && sdtwire::ReadSessionsBlock(reader, CIPAddr(), block))
                ++parsed;
            break;
        }
        case SDT_REL_WRAP:
        case SDT_UNREL_WRAP: {
            sdtwire::WrapperHeader header;
            const std::uint8_t *body = nullptr;
            std::size_t bodySize = 0;
            if (!sdtwire::ParseWrapper(data, size, header, body, bodySize))
                break;
            CPduWalker blocks = sdtwire::MakeClientBlockWalker(body, bodySize);
            CPduWalker::Fields fields;
            while (blocks.Next(fields) == CPduWalker::Step::Pdu)
                parsed += sdtwire::ToClientBlock(fields).dataSize > 0;
            break;
        }
        default:
            break;
        }
    }
    std::size_t parsed = 0;
};

void Parse(benchmark::State &state, const sdttest::GoldenRow *row)
{
    const std::vector<std::uint8_t> datagram = row->Bytes();
    ParsingVisitor visitor;
    for (auto _ : state) {
        rootlayer::WalkDatagram(datagram.data(), datagram.size(), visitor);
        benchmark::DoNotOptimize(visitor.parsed);
    }
    state.SetItemsProcessed(state.iterations());
}

// Through the test values' builder, which copies each value first: an upper
// bound on what the engine's writers take.
void Build(benchmark::State &state, const sdttest::GoldenRow *row)
{
    const sdttest::DatagramValue value = row->value();
    for (auto _ : state) {
        std::vector<std::uint8_t> built = sdttest::Build(value);
        benchmark::DoNotOptimize(built.data());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char **argv)
{
    vesk::bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    vesk::bench::FigureReporter reporter("datagrams/s");
    const struct
    {
        const char *size;
        const char *row;
    } cases[] = {{"61", "heartbeat"}, {"1471", "full_client_block"}};
    for (const auto &c : cases) {
        const std::string base = std::string("sdt_intake ") + c.size + "B";
        benchmark::RegisterBenchmark((base + "/intake").c_str(), Intake, c.row)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "/loopback").c_str(), Loopback, c.row)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        reporter.compare(base, base + "/intake", base + "/loopback", kRatioTarget);
    }
    for (const sdttest::GoldenRow &row : sdttest::GoldenRows()) {
        benchmark::RegisterBenchmark((std::string("sdt_codec/") + row.name + "/parse").c_str(), Parse, &row);
        if (!row.parseOnly)
            benchmark::RegisterBenchmark((std::string("sdt_codec/") + row.name + "/build").c_str(), Build, &row);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.exitCode();
}
