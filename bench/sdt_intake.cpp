// Datagrams per second through SDT's intake, for a 61-byte heartbeat and
// a 1471-byte reliable wrapper carrying one client block for DMP, on a
// receive channel SDT has joined: the leader is a remote component the
// real discovery cache knows (so each datagram pays for its
// RefreshRemoteComponent, as in the server), it joined the local component
// to its channel over SDT's own handshake (JOIN, the reciprocal JOIN's
// JOIN_ACCEPT, the session's connect accepted), and every datagram carries
// the channel's next sequence numbers, so the sequence checks pass and the
// wrapper's block reaches DMP's notify.
//
// The datagrams come in through the real socket server's hand-over: SDT's
// standard socket in a CAsyncSocketServ without engine threads, whose
// receive seam copies the next datagram into the pooled buffer where the
// kernel would, and the bench thread takes the engine thread's turn
// (RunReceiveStep: the shared table lock, up to a round of datagrams
// delivered to SDT, the re-arm). The figure runs until SDT's worker has
// handed the last buffer back.
//
// The baseline is the kernel's own path for the same datagrams: a plain
// socket on 127.0.0.1 read in a blocking recvfrom loop while a sender
// thread sends to it. A blocking recvmmsg loop on the same traffic is
// printed as the physical reference, without a target.
//
// Each pair is printed as "sdt_intake <size>B ratio: <intake / recvfrom>
// (target 2)". The codec cases (walk and parse, and build, per golden row)
// have no target: their table gives the time per datagram.

#include "acn/base/CBlockPool.h"
#include "acn/base/CObjectSync.h"
#include "acn/discovery/CWinDiscovery.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/sdt/RootLayer.h"
#include "acn/sdt/SdtPdus.h"
#include "acn/sdt/SdtRecvChanCreate.h"
#include "acn/sdt/WireCursor.h"
#include "acn/sockets/CAsyncSocketServ.h"
#include "acn/sockets/testing/LoopbackInterfaceSource.h"
#include "platform/net/UdpSocket.h"
#include "tests/acn_sdt/support/GoldenRows.h"
#include "tests/acn_sdt/support/SdtRig.h"

#include "FigureReporter.h"
#include "SilentChannel.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDatagramsPerIteration = 10000;
constexpr double kRatioTarget = 2.0;
// The leader's channel and the member ID it gives the local component.
constexpr std::uint16_t kChannel = 3;
constexpr std::uint16_t kMemberId = 1;
constexpr std::uint32_t kJoinTotalSeq = 100;
constexpr std::uint32_t kJoinReliableSeq = 50;
// SDT's protocol index of DMP, on which the rig queues what it delivers.
constexpr std::uint32_t kDmpIndex = 1;
// Every wait of the handshake and the drain is bounded by this.
constexpr auto kSetupLimit = std::chrono::seconds(10);
// How long the feed sleeps between looks at SDT's queue while it waits.
constexpr auto kFeedPause = std::chrono::microseconds(100);

// Polls done() until it holds or the limit passed; tick runs between polls
// (SDT's timers, where the handshake needs them).
bool PollUntil(const std::function<bool()> &done, const std::function<void()> &tick = {})
{
    const auto deadline = std::chrono::steady_clock::now() + kSetupLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (tick)
            tick();
        std::this_thread::sleep_for(kFeedPause);
    }
    return true;
}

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

const sdttest::GoldenRow *GoldenRow(const char *name)
{
    for (const sdttest::GoldenRow &row : sdttest::GoldenRows()) {
        if (std::string(row.name) == name)
            return &row;
    }
    return nullptr;
}

std::vector<std::uint8_t> Golden(const char *name)
{
    const sdttest::GoldenRow *row = GoldenRow(name);
    return row ? row->Bytes() : std::vector<std::uint8_t>{};
}

// Where value's bytes first appear in datagram, or npos.
std::size_t OffsetOf(const std::vector<std::uint8_t> &datagram, std::uint32_t value)
{
    const std::uint8_t bytes[4] = {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
                                   std::uint8_t(value)};
    const auto at = std::search(datagram.begin(), datagram.end(), bytes, bytes + 4);
    return at == datagram.end() ? std::string::npos : std::size_t(at - datagram.begin());
}

void PutU32(std::uint8_t *at, std::uint32_t value)
{
    at[0] = std::uint8_t(value >> 24);
    at[1] = std::uint8_t(value >> 16);
    at[2] = std::uint8_t(value >> 8);
    at[3] = std::uint8_t(value);
}

// A wrapper on the leader's channel, built from a golden row's value so it
// keeps the row's size, whose sequence numbers the feed steps in place.
struct WrapperTemplate
{
    std::vector<std::uint8_t> bytes;
    bool reliable = false;
    std::size_t totalAt = std::string::npos;
    std::size_t reliableAt = std::string::npos;
};

// The row's wrapper from the leader on kChannel. A reliable one carries its
// blocks to the local member as DMP data; a heartbeat stays unreliable.
std::optional<WrapperTemplate> MakeWrapper(const char *rowName, const CID &leader, bool reliable)
{
    const sdttest::GoldenRow *row = GoldenRow(rowName);
    if (!row)
        return std::nullopt;
    sdttest::DatagramValue value = row->value();
    if (value.roots.size() != 1 || value.roots[0].pdus.size() != 1)
        return std::nullopt;
    value.roots[0].sender = leader;
    sdttest::PduValue &pdu = value.roots[0].pdus[0];
    pdu.vector = reliable ? SDT_REL_WRAP : SDT_UNREL_WRAP;
    // Marks the sequence fields, so they are found in the built bytes.
    constexpr std::uint32_t kTotalMark = 0x7A11C0DE;
    constexpr std::uint32_t kReliableMark = 0x5EC0FFEE;
    pdu.wrapper.channel = kChannel;
    pdu.wrapper.totalSeq = kTotalMark;
    pdu.wrapper.reliableSeq = kReliableMark;
    pdu.wrapper.oldestAvailable = kJoinReliableSeq;
    for (sdttest::BlockValue &block : pdu.blocks) {
        block.memberId = kMemberId;
        block.protocol = sdt::kProtocolIdentifiers[kDmpIndex];
    }
    WrapperTemplate made;
    made.bytes = sdttest::Build(value);
    made.reliable = reliable;
    made.totalAt = OffsetOf(made.bytes, kTotalMark);
    made.reliableAt = OffsetOf(made.bytes, kReliableMark);
    if (made.bytes.size() != row->size || made.totalAt == std::string::npos
        || made.reliableAt == std::string::npos)
        return std::nullopt;
    return made;
}

// The socket server's receive seam for SDT's standard socket: each receive
// copies the next datagram into the pooled buffer, as the kernel's would.
// Script datagrams go first; then, while the budget lasts, the wrapper
// with the channel's next sequence numbers. Everything else finds the
// socket empty. Only the bench thread receives (the server has no engine
// threads), so nothing here is shared.
class Feed : public platform::net::IReceiveInjector
{
public:
    void SetSource(const CIPAddr &source, std::uint32_t destination, unsigned ifindex)
    {
        m_source = source;
        m_destination = destination;
        m_ifindex = ifindex;
    }
    void Script(std::vector<std::uint8_t> datagram) { m_script.push_back(std::move(datagram)); }
    // The wrapper to step from the sequence numbers the JOIN gave.
    void SetWrapper(WrapperTemplate wrapper)
    {
        m_wrapper = std::move(wrapper);
        m_total = kJoinTotalSeq;
        m_reliable = kJoinReliableSeq;
    }
    void AddBudget(int datagrams) { m_budget += datagrams; }
    int Budget() const { return m_budget; }
    std::uint64_t Fed() const { return m_fed; }

    std::optional<platform::net::InjectedReceive> NextReceive(const platform::net::UdpSocket &,
                                                              std::size_t) override
    {
        platform::net::InjectedReceive receive;
        receive.sourceAddress = m_source.GetIPv4();
        receive.sourcePort = m_source.GetPort();
        receive.destination = m_destination;
        receive.ifindex = m_ifindex;
        if (!m_script.empty()) {
            m_current = std::move(m_script.front());
            m_script.erase(m_script.begin());
            receive.payload = m_current.data();
            receive.length = static_cast<std::uint32_t>(m_current.size());
            return receive;
        }
        if (m_budget <= 0 || m_wrapper.bytes.empty()) {
            receive.error = EAGAIN;
            return receive;
        }
        --m_budget;
        ++m_fed;
        ++m_total;
        if (m_wrapper.reliable)
            ++m_reliable;
        PutU32(m_wrapper.bytes.data() + m_wrapper.totalAt, m_total);
        PutU32(m_wrapper.bytes.data() + m_wrapper.reliableAt, m_reliable);
        receive.payload = m_wrapper.bytes.data();
        receive.length = static_cast<std::uint32_t>(m_wrapper.bytes.size());
        return receive;
    }

private:
    CIPAddr m_source;
    std::uint32_t m_destination = 0;
    unsigned m_ifindex = 0;
    std::vector<std::vector<std::uint8_t>> m_script;
    std::vector<std::uint8_t> m_current;
    WrapperTemplate m_wrapper;
    std::uint32_t m_total = 0;
    std::uint32_t m_reliable = 0;
    int m_budget = 0;
    std::uint64_t m_fed = 0;
};

// DMP's side of the hand-over, as DMP's front class has it: each packet
// copied into a pooled message and posted to a worker of the stack's own
// kind, which gives the reference back (where DMP would parse the blocks
// first). The rig's queueing notify would put a per-packet lock and
// wake-up of its own into the figure.
class DmpIntake : public ISDTProtocolNotify, private CObjectSync
{
public:
    explicit DmpIntake(ISDT &sdt) : m_sdt(sdt)
    {
        m_messages.Init(sizeof(Message));
        SetWorkerName("bench-dmp");
        m_started = Start(true, false, 0);
    }
    ~DmpIntake() override
    {
        CObjectSync::Shutdown();
        m_messages.FreeAll();
    }
    bool Started() const { return m_started; }
    // Gives back what is queued; before SDT goes.
    void Stop() { CObjectSync::Shutdown(); }
    // Client blocks handed over, counted on the worker.
    std::uint64_t Delivered() const { return m_delivered.load(std::memory_order_acquire); }

    void PacketReceived(void *context, IPacketRef *packet) override
    {
        auto *message = static_cast<Message *>(m_messages.Alloc());
        if (!message) {
            Release(packet);
            return;
        }
        message->cookie = context;
        message->packet = packet;
        if (!Post(message))
            DiscardItem(message);
    }

private:
    struct Message
    {
        void *cookie;
        IPacketRef *packet;
    };

    void ProcessItem(void *item) override
    {
        auto *message = static_cast<Message *>(item);
        m_delivered.fetch_add(message->packet->GetEntryCount(), std::memory_order_release);
        Release(message->packet);
        m_messages.Free(message);
    }
    void DiscardItem(void *item) override
    {
        auto *message = static_cast<Message *>(item);
        Release(message->packet);
        m_messages.Free(message);
    }
    void Release(IPacketRef *packet)
    {
        if (packet->Release() <= 0)
            m_sdt.ReleasePacket(packet);
    }

    ISDT &m_sdt;
    CBlockPool m_messages;
    std::atomic<std::uint64_t> m_delivered{0};
    bool m_started = false;
};

// The leader's end on loopback: a plain socket that hears what SDT sends
// the leader (JOIN_ACCEPT, the reciprocal JOIN, ACKs).
class LeaderSocket
{
public:
    LeaderSocket()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        const timeval wait{0, 20000};
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0
            || ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~LeaderSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    std::uint16_t Port() const { return m_port; }

    // The next datagram SDT sent the leader, decoded; nothing within 20 ms.
    std::optional<sdttest::DatagramValue> Next()
    {
        std::uint8_t buffer[2048];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return std::nullopt;
        sdttest::DatagramValue value;
        std::string error;
        if (!sdttest::Decode(buffer, std::size_t(got), CIPAddr(0, m_port, kLoopbackAddress), value, error))
            return sdttest::DatagramValue();
        return value;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// SDT over the real socket server, its local component joined to the
// leader's channel and connected for DMP; Error() says why the handshake
// did not get that far, or is null.
class JoinedMember
{
public:
    JoinedMember()
        : m_leaderCid(sdttest::CidFrom(0x10)), m_memberCid(sdttest::CidFrom(0x30)),
          m_server(ServerOptions(m_feed)), m_known(m_rig, m_leaderCid, CIPAddr(0, m_leader.Port(), kLoopbackAddress))
    {
        m_error = Join();
    }
    ~JoinedMember()
    {
        // DMP's references first; SDT before the discovery it resolves
        // senders through and the server it receives on.
        m_dmp.Stop();
        m_rig.sdt.Shutdown();
        m_server.Shutdown();
    }

    const char *Error() const { return m_error; }
    Feed &feed() { return m_feed; }
    SdtRig &rig() { return m_rig; }
    DmpIntake &dmp() { return m_dmp; }
    CAsyncSocketServ &server() { return m_server; }
    const CID &LeaderCid() const { return m_leaderCid; }

    // One round of the engine thread's work on SDT's standard socket.
    bool Step() { return m_server.RunReceiveStep(m_rig.standard); }

    // Feeds count wrappers in rounds, never more than SDT's queue has room
    // for, and waits (bounded) until SDT's worker gave every buffer back.
    bool FeedAndDrain(int count)
    {
        int left = count;
        while (left > 0) {
            // SDT drops what comes beyond its queue's cap; the figure is
            // for datagrams handled, so the feed waits for room.
            if (CWinSDT::kMaxQueuedDatagrams - m_rig.sdt.ItemsInFlight() < CAsyncSocketServ::kDrainPerWake) {
                // Asleep, not spinning: on a busy machine a spinning feed
                // takes CPU time from the very threads it waits for. A full
                // queue is milliseconds of the worker's work, so it never
                // runs dry meanwhile.
                std::this_thread::sleep_for(kFeedPause);
                continue;
            }
            const int round = std::min(left, CAsyncSocketServ::kDrainPerWake);
            m_feed.AddBudget(round);
            if (!Step())
                return false;
            left -= round - m_feed.Budget();
            m_feed.AddBudget(-m_feed.Budget());
        }
        // The worker's count first: the server's count of buffers out walks
        // its pool under the lock the worker's releases take.
        return PollUntil([&] { return m_rig.sdt.ItemsInFlight() == 0; })
               && PollUntil([&] { return m_server.GetOutstandingBufferCount() == 0; });
    }

private:
    static AsyncSocketServOptions ServerOptions(Feed &feed)
    {
        AsyncSocketServOptions options;
        options.interfaces = std::make_shared<LoopbackInterfaceSource>();
        options.threadCount = 0;
        options.receiveInjector = &feed;
        // DMP's thread holds what it was given until it is done with it, so
        // a burst can keep more buffers out than the default cap, and the
        // server would drop what the figure counts. An iteration's feed
        // bounds them instead.
        options.maxReceiveBuffers = -1;
        return options;
    }

    const char *Join()
    {
        if (!m_leader.Port())
            return "no leader socket";
        if (!m_server.Startup(0))
            return "the socket server did not start";
        m_rig.transport = &m_server;
        if (!m_known.known)
            return "discovery does not know the leader";
        if (!m_rig.StartWith(*m_known.discovery))
            return "SDT did not start";
        m_rig.SetNotifies();
        if (!m_dmp.Started() || !m_rig.sdt.SetProtocolNotify(kDmpIndex, &m_dmp))
            return "no DMP intake";
        // Kept out of the announcements: nothing but this bench hears of it.
        DMPDiscoveryRecord record;
        record.noRegistration = true;
        std::uint32_t member = sdt::kNoComponent;
        if (!m_rig.sdt.CreateComponent(m_memberCid, SdtRig::kInterface, kDmpIndex, &record, member))
            return "no local component";
        m_feed.SetSource(CIPAddr(0, m_leader.Port(), kLoopbackAddress), kLoopbackAddress,
                         LoopbackInterfaceTable().defaultIfindex);
        const auto tick = [this] { m_rig.sdt.Tick(); };

        // The leader's JOIN, its channel sent to the member's standard
        // socket (no address: the JOIN's own source).
        sdttest::PduValue join;
        join.vector = SDT_JOIN;
        join.join.member = m_memberCid;
        join.join.memberId = kMemberId;
        join.join.channel = kChannel;
        join.join.totalSeq = kJoinTotalSeq;
        join.join.reliableSeq = kJoinReliableSeq;
        m_feed.Script(sdttest::Build(sdttest::OneRoot(m_leaderCid, join)));
        Step();
        std::vector<std::pair<std::uint32_t, sdtrecvchancreate *>> requests;
        if (!PollUntil(
                [&] {
                    auto taken = m_rig.sessions.TakeJoinRequests();
                    requests.insert(requests.end(), taken.begin(), taken.end());
                    return !requests.empty();
                },
                tick))
            return "the JOIN was not put to the connection manager";
        // The connection manager's answer: a reciprocal session and the accept.
        sdtrecvchancreate *request = requests.front().second;
        const std::uint32_t leader = request->session.GetLeader();
        CSDTSessionID reciprocal;
        sdtsessparams params;
        if (!m_rig.sdt.CreateSession(member, request->session.GetInterface(), 0, reciprocal, 1, nullptr, params, -1,
                                     false, 50, 25, false))
            return "no reciprocal session";
        if (!m_rig.sdt.AcceptJoin(member, request, 50, 25, reciprocal))
            return "the JOIN was not accepted";
        for (std::size_t i = 1; i < requests.size(); ++i)
            m_rig.sdt.RefuseJoin(requests[i].first, requests[i].second, 1);

        // The member's JOIN for its reciprocal channel, answered.
        std::optional<sdtwire::Join> reciprocalJoin;
        if (!PollUntil(
                [&] {
                    const std::optional<sdttest::DatagramValue> heard = m_leader.Next();
                    for (const sdttest::RootValue &root : heard ? heard->roots : std::vector<sdttest::RootValue>{}) {
                        for (const sdttest::PduValue &pdu : root.pdus) {
                            if (pdu.vector == SDT_JOIN && pdu.join.member == m_leaderCid)
                                reciprocalJoin = pdu.join;
                        }
                    }
                    return reciprocalJoin.has_value();
                },
                tick))
            return "the member sent no reciprocal JOIN";
        sdttest::PduValue accept;
        accept.vector = SDT_JOIN_ACCEPT;
        accept.accept.leader = m_memberCid;
        accept.accept.channel = reciprocalJoin->channel;
        accept.accept.memberId = reciprocalJoin->memberId;
        accept.accept.reliableSeq = reciprocalJoin->reliableSeq;
        accept.accept.reciprocal = kChannel;
        m_feed.Script(sdttest::Build(sdttest::OneRoot(m_leaderCid, accept)));
        Step();
        // The session's connect, as the connection manager accepts it.
        const CSDTSessionID session(leader, SdtRig::kInterface, kDmpIndex, kChannel);
        if (!PollUntil([&] { return m_rig.sdt.AcceptConnect(member, session); }, tick))
            return "the session's connect was not accepted";
        if (!PollUntil([&] { return m_server.GetOutstandingBufferCount() == 0 && m_rig.sdt.ItemsInFlight() == 0; }))
            return "SDT kept the handshake's buffers";
        return nullptr;
    }

    LeaderSocket m_leader;
    CID m_leaderCid;
    CID m_memberCid;
    Feed m_feed;
    CAsyncSocketServ m_server;
    SdtRig m_rig;
    DmpIntake m_dmp{m_rig.sdt};
    KnownSender m_known;
    const char *m_error = nullptr;
};

void Intake(benchmark::State &state, const char *row, bool reliable)
{
    JoinedMember member;
    if (member.Error()) {
        for (const auto &line : member.rig().log.Take())
            std::fprintf(stderr, "log: %s\n", line.text.c_str());
        state.SkipWithError(member.Error());
        return;
    }
    std::optional<WrapperTemplate> wrapper = MakeWrapper(row, member.LeaderCid(), reliable);
    if (!wrapper) {
        state.SkipWithError("no wrapper to feed");
        return;
    }
    member.feed().SetWrapper(std::move(*wrapper));
    // An untimed round first, so that the pools have grown to what a round
    // keeps out, as a running server's have long done; and reliable
    // wrappers must reach DMP, or the figure would be of datagrams SDT drops.
    const std::uint64_t deliveredBefore = member.dmp().Delivered();
    if (!member.FeedAndDrain(kDatagramsPerIteration)
        || (reliable && member.dmp().Delivered() != deliveredBefore + kDatagramsPerIteration)) {
        state.SkipWithError("the joined channel did not deliver the first round");
        return;
    }
    for (auto _ : state) {
        if (!member.FeedAndDrain(kDatagramsPerIteration)) {
            state.SkipWithError("SDT did not give the buffers back");
            return;
        }
    }
    const std::uint64_t fed = std::uint64_t(state.iterations()) * kDatagramsPerIteration;
    if (member.rig().sdt.DroppedDatagrams() != 0)
        state.SkipWithError("SDT dropped datagrams of the feed");
    else if (member.server().GetDroppedDatagramCount() != 0)
        state.SkipWithError("the socket server had no buffer for datagrams of the feed");
    else if (reliable && member.dmp().Delivered() != deliveredBefore + kDatagramsPerIteration + fed)
        state.SkipWithError("not every wrapper reached DMP");
    state.SetItemsProcessed(std::int64_t(fed));
}

// A socket on 127.0.0.1 that a sender thread floods with the datagram,
// kDatagramsPerIteration a time; receive(fd, buffer) reads what is queued
// and returns the datagrams it took (0 after 200 ms of silence: the kernel
// dropped some, and they are not waited for).
void Loopback(benchmark::State &state, const char *row, const std::function<int(int)> &receive)
{
    const std::vector<std::uint8_t> datagram = Golden(row);
    const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int big = 8 << 20;
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    const timeval silence{0, 200000};
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &silence, sizeof silence);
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
    for (auto _ : state) {
        std::thread send([&] {
            for (int i = 0; i < kDatagramsPerIteration; ++i)
                ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&address),
                         sizeof address);
        });
        int got = 0;
        while (got < kDatagramsPerIteration) {
            const int taken = receive(receiver);
            if (taken <= 0)
                break;
            got += taken;
        }
        send.join();
        received += got;
    }
    ::close(sender);
    ::close(receiver);
    state.SetItemsProcessed(received);
}

// The plainest receiver: one blocking recvfrom per datagram.
void RecvfromLoop(benchmark::State &state, const char *row)
{
    std::uint8_t buffer[IAsyncSocketServ::kReceiveBufferSize];
    Loopback(state, row, [&](int fd) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        return ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromSize) > 0 ? 1 : 0;
    });
}

// The physical reference: blocking recvmmsg taking up to a server round's
// datagrams a call, each into a buffer of its own.
void RecvmmsgLoop(benchmark::State &state, const char *row)
{
    constexpr unsigned kBatch = CAsyncSocketServ::kDrainPerWake;
    std::vector<std::uint8_t> buffers(std::size_t{kBatch} * IAsyncSocketServ::kReceiveBufferSize);
    sockaddr_in sources[kBatch];
    iovec vectors[kBatch];
    mmsghdr messages[kBatch];
    Loopback(state, row, [&](int fd) {
        for (unsigned i = 0; i < kBatch; ++i) {
            vectors[i] = {buffers.data() + std::size_t{i} * IAsyncSocketServ::kReceiveBufferSize,
                          IAsyncSocketServ::kReceiveBufferSize};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &sources[i];
            messages[i].msg_hdr.msg_namelen = sizeof sources[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        return std::max(0, ::recvmmsg(fd, messages, kBatch, MSG_WAITFORONE, nullptr));
    });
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
        bool reliable;
    } cases[] = {{"61", "heartbeat", false}, {"1471", "full_client_block", true}};
    for (const auto &c : cases) {
        const std::string base = std::string("sdt_intake ") + c.size + "B";
        benchmark::RegisterBenchmark((base + "/intake").c_str(), Intake, c.row, c.reliable)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "/recvfrom").c_str(), RecvfromLoop, c.row)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "/recvmmsg").c_str(), RecvmmsgLoop, c.row)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        reporter.compare(base, base + "/intake", base + "/recvfrom", kRatioTarget);
        reporter.compare(base + " to recvmmsg", base + "/intake", base + "/recvmmsg", std::nullopt);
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
