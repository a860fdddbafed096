// Reliable SDT wrappers between two whole stacks in one process on
// 127.0.0.1: real socket servers bound to loopback, a 100 ms tick thread
// each, the SDT tests' fake discovery and notifies. One stack leads a
// session on a multicast channel with the other as its one member and
// sends with ISDT::SendData (reliable, flushed at once) 16, 256 and 1400
// bytes of DMP data, at most 64 wrappers ahead of their delivery to the
// member's protocol. Figures per size: wrappers/s, client MB/s, p50 and
// p99 from the SendData call to PacketReceived, and datagrams per wrapper
// (both stacks' sends, acknowledgements and heartbeats included).
//
// The baseline in the same run is the same traffic without SDT: two plain
// UDP sockets on 127.0.0.1, the same payloads and window, timed from just
// before sendto to the receiving thread's return from recvfrom.
//
// Each figure is the median of 5 runs (--runs N), SDT and plain sockets in
// turns, each run --count wrappers (20,000) after one warm-up run; each size
// prints "sdt_reliable <size>B ratio: <SDT / plain wrappers/s> (target 0.5)"
// and the program ends with TargetVerdict's verdict line. With --veth the
// SDT figures follow again with the stacks in the two namespaces of a veth
// pair (no baseline, no target).

#include "acn_sockets/support/VethPair.h"
#include "tests/acn_sdt/support/ReliableLoad.h"
#include "tests/acn_sdt/support/WindowedLoad.h"
#include "tests/acn_sdt/support/WireStack.h"

#include "TargetVerdict.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr std::size_t kSizes[] = {16, 256, 1400};
constexpr std::size_t kWindow = 64;
constexpr double kRatioTarget = 0.5;

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Client data shaped as DMP GET_PROPERTY PDUs of 4-byte addresses, as
// DMP's index carries; the wrapper's number is the first address. The
// tail of a size that is no multiple of 8 rides in the last PDU's length.
std::vector<std::uint8_t> DmpPayload(std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        const std::size_t length = at + 16 > size ? size - at : 8;
        const std::uint8_t pdu[] = {static_cast<std::uint8_t>(0x70 | length >> 8), static_cast<std::uint8_t>(length),
                                    0x01, 0x02, 0, 0, 0, 0};
        std::copy(std::begin(pdu), std::end(pdu), data.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return data;
}
constexpr std::size_t kSequenceOffset = 4;

// The same window over two plain sockets on 127.0.0.1.
class PlainPair
{
public:
    PlainPair()
    {
        m_receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof m_address;
        m_ok = m_receiver >= 0 && m_sender >= 0 &&
               ::bind(m_receiver, reinterpret_cast<sockaddr *>(&m_address), sizeof m_address) == 0 &&
               ::getsockname(m_receiver, reinterpret_cast<sockaddr *>(&m_address), &size) == 0;
        // One blocking recvfrom per datagram, the plainest receiver there
        // is; the time-out only lets it see its stop flag.
        const timeval wait{0, 50000};
        m_ok = m_ok && ::setsockopt(m_receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
    }
    ~PlainPair()
    {
        if (m_receiver >= 0)
            ::close(m_receiver);
        if (m_sender >= 0)
            ::close(m_sender);
    }
    bool ok() const { return m_ok; }

    LoadFigures Run(std::size_t count, std::vector<std::uint8_t> payload)
    {
        WindowedLoad load(count, kWindow);
        std::atomic<bool> stop{false};
        std::thread receiver([&] {
            pthread_setname_np(pthread_self(), "plain-recv");
            std::uint8_t buffer[1500];
            while (!stop.load()) {
                sockaddr_in from{};
                socklen_t fromSize = sizeof from;
                const ssize_t got = ::recvfrom(m_receiver, buffer, sizeof buffer, 0,
                                               reinterpret_cast<sockaddr *>(&from), &fromSize);
                if (got >= static_cast<ssize_t>(kSequenceOffset + 4)) {
                    const std::uint8_t *seq = buffer + kSequenceOffset;
                    load.Delivered(static_cast<std::uint32_t>(seq[0]) << 24 | seq[1] << 16 | seq[2] << 8 | seq[3]);
                }
            }
        });
        load.Run([&](std::uint32_t seq) {
            payload[kSequenceOffset] = static_cast<std::uint8_t>(seq >> 24);
            payload[kSequenceOffset + 1] = static_cast<std::uint8_t>(seq >> 16);
            payload[kSequenceOffset + 2] = static_cast<std::uint8_t>(seq >> 8);
            payload[kSequenceOffset + 3] = static_cast<std::uint8_t>(seq);
            return ::sendto(m_sender, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&m_address),
                            sizeof m_address) == static_cast<ssize_t>(payload.size());
        });
        load.WaitDelivered();
        stop.store(true);
        receiver.join();
        LoadFigures figures = load.Figures(payload.size());
        figures.datagrams = figures.sent;
        figures.datagramsPerMessage = figures.delivered ? double(figures.sent) / figures.delivered : 0;
        return figures;
    }

private:
    int m_receiver = -1;
    int m_sender = -1;
    sockaddr_in m_address{};
    bool m_ok = false;
};

struct Series
{
    std::vector<double> rate, megabytes, p50, p99, datagrams;
    std::string fault;

    void Add(const LoadFigures &figures)
    {
        rate.push_back(figures.messagesPerSecond);
        megabytes.push_back(figures.megabytesPerSecond);
        p50.push_back(figures.p50Us);
        p99.push_back(figures.p99Us);
        datagrams.push_back(figures.datagramsPerMessage);
    }
    void Print(const std::string &name) const
    {
        std::printf("%s: %.0f wrappers/s, %.2f MB/s, p50 %.1f us, p99 %.1f us, %.4f datagrams/wrapper\n",
                    name.c_str(), Median(rate), Median(megabytes), Median(p50), Median(p99), Median(datagrams));
    }
};

void PrintRun(const char *what, int run, std::size_t size, const LoadFigures &figures)
{
    std::printf("  run %d %s %zuB: %.0f wrappers/s, p50 %.1f us, p99 %.1f us, %.4f datagrams/wrapper\n", run, what,
                size, figures.messagesPerSecond, figures.p50Us, figures.p99Us, figures.datagramsPerMessage);
}

// Starts both stacks, introduces them and joins the member to a session
// the leader leads; returns what failed, or nothing.
std::string Connect(WireStack &leader, WireStack &member, CSDTSessionID &session)
{
    CID leaderCid;
    CID memberCid;
    leaderCid.FromText("5d7a0000-0000-4000-8000-000000000001");
    memberCid.FromText("5d7a0000-0000-4000-8000-000000000002");
    if (!leader.Start(leaderCid))
        return "leader: " + leader.Error();
    if (!member.Start(memberCid))
        return "member: " + member.Error();
    leader.Know(member);
    member.Know(leader);
    if (!leader.LeadSession(session))
        return "the member did not join the session";
    return {};
}

ReliableLoadOptions LoadOf(std::size_t size, std::size_t count)
{
    ReliableLoadOptions load;
    load.count = count;
    load.window = kWindow;
    load.payload = DmpPayload(size);
    load.sequenceOffset = kSequenceOffset;
    return load;
}

// The same SDT load with each stack in one namespace of a veth pair,
// reported without a target: the figures later benchmarks of what runs
// over SDT are held against.
void MeasureOnVeth(std::size_t count, int runs)
{
    using Side = stacktest::VethPair::Side;
    // Declared first so that the stacks in it go before it does.
    stacktest::VethPair pair;
    if (!pair.ok() || !pair.addAddress(Side::A, "10.85.0.1/24") || !pair.addAddress(Side::B, "10.85.0.2/24")) {
        std::printf("veth: no namespaces (%s), not measured\n", pair.error().c_str());
        return;
    }
    WireStack::Options options;
    options.name = "veth-leader";
    options.ns = pair.ns(Side::A);
    options.address = 0x0A550001;
    WireStack leader(options);
    options.name = "veth-member";
    options.ns = pair.ns(Side::B);
    options.address = 0x0A550002;
    WireStack member(options);
    CSDTSessionID session;
    const std::string fault = Connect(leader, member, session);
    if (!fault.empty()) {
        std::printf("veth: %s, not measured\n", fault.c_str());
        return;
    }
    for (std::size_t size : kSizes) {
        const ReliableLoadOptions load = LoadOf(size, count);
        RunReliableLoad(leader, member, session, load);
        Series sdt;
        for (int run = 0; run < runs && sdt.fault.empty(); ++run) {
            const LoadFigures figures = RunReliableLoad(leader, member, session, load);
            if (!figures.fault.empty())
                sdt.fault = figures.fault;
            else
                sdt.Add(figures);
        }
        const std::string name = "sdt_reliable veth " + std::to_string(size) + "B sdt";
        if (sdt.fault.empty())
            sdt.Print(name);
        else
            std::printf("%s: %s\n", name.c_str(), sdt.fault.c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    pthread_setname_np(pthread_self(), "bench-main");
    std::size_t count = 20000;
    int runs = 5;
    bool veth = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--veth") == 0)
            veth = true;
        if (i + 1 == argc)
            break;
        if (std::strcmp(argv[i], "--count") == 0)
            count = static_cast<std::size_t>(std::max(100, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    vesk::bench::TargetVerdict verdict;

    WireStack::Options options;
    options.loopback = true;
    options.name = "sdt-leader";
    WireStack leader(options);
    options.name = "sdt-member";
    WireStack member(options);
    CSDTSessionID session;
    std::string setupFault = Connect(leader, member, session);
    PlainPair plain;
    if (setupFault.empty() && !plain.ok())
        setupFault = "no plain sockets on 127.0.0.1";
    if (!setupFault.empty()) {
        std::fprintf(stderr, "sdt_reliable_bench: %s\n%s%s", setupFault.c_str(), leader.TakeLog("leader: ").c_str(),
                     member.TakeLog("member: ").c_str());
        for (std::size_t size : kSizes)
            verdict.failedRatio(std::cout, "sdt_reliable " + std::to_string(size) + "B", kRatioTarget, setupFault);
        verdict.printVerdict(std::cout);
        return verdict.exitCode();
    }
    std::printf("two stacks on 127.0.0.1, one member on a multicast channel, reliable SendData flushed at once, "
                "window %zu, %d runs x %zu wrappers after one warm-up run\n",
                kWindow, runs, count);

    for (std::size_t size : kSizes) {
        const std::string name = "sdt_reliable " + std::to_string(size) + "B";
        const ReliableLoadOptions load = LoadOf(size, count);
        Series sdt;
        Series raw;
        // Warm-up: sockets, pools and caches on both paths.
        RunReliableLoad(leader, member, session, load);
        plain.Run(count, load.payload);
        for (int run = 0; run < runs && sdt.fault.empty() && raw.fault.empty(); ++run) {
            // Turns, so that a load on the machine that comes and goes
            // falls on both.
            for (int turn = 0; turn < 2; ++turn) {
                const bool sdtTurn = (run + turn) % 2 == 0;
                const LoadFigures figures =
                    sdtTurn ? RunReliableLoad(leader, member, session, load) : plain.Run(count, load.payload);
                Series &series = sdtTurn ? sdt : raw;
                if (!figures.fault.empty()) {
                    series.fault = figures.fault;
                    break;
                }
                series.Add(figures);
                PrintRun(sdtTurn ? "sdt" : "plain", run + 1, size, figures);
            }
        }
        if (!sdt.fault.empty() || !raw.fault.empty()) {
            const std::string why = !sdt.fault.empty() ? "sdt: " + sdt.fault : "plain: " + raw.fault;
            std::fprintf(stderr, "sdt_reliable_bench: %s: %s\n%s%s", name.c_str(), why.c_str(),
                         leader.TakeLog("leader: ").c_str(), member.TakeLog("member: ").c_str());
            verdict.failedRatio(std::cout, name, kRatioTarget, why);
            continue;
        }
        sdt.Print(name + " sdt");
        raw.Print(name + " plain");
        verdict.ratio(std::cout, name, Median(sdt.rate) / Median(raw.rate), kRatioTarget);
    }
    const std::vector<std::string> events = leader.TakeEvents();
    for (const std::string &event : member.TakeEvents())
        std::printf("member event: %s\n", event.c_str());
    for (const std::string &event : events)
        std::printf("leader event: %s\n", event.c_str());
    leader.Stop();
    member.Stop();
    if (veth)
        MeasureOnVeth(count, runs);
    verdict.printVerdict(std::cout);
    return verdict.exitCode();
}
