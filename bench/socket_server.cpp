// The stack's socket server receiving on loopback, next to two plain
// receivers on identical sockets (127.0.0.1, SO_RCVBUF 110592): a thread in
// a blocking recvfrom loop ("loop"), the plainest receiver there is, and a
// thread in a blocking recvmmsg loop ("recvmmsg") that takes up to as many
// datagrams per call as the server drains per wake-up, the same physical
// work the server's batched receive does. Sender threads flood the receiver
// under test with sendmmsg, faster than any of them can read.
//
// What is compared is the cost of a receive: the CPU time the receiving
// side's threads ran (the scheduler's own count for each thread: the
// server's engine threads, or the loops' threads), per datagram delivered
// to the client. The senders run on CPUs of their own (the last third of
// those the program may use) and the receivers, the server's threads and
// the loops' alike, on the rest, so that neither side's figure depends on
// how the two share a CPU; datagrams/s are printed beside it, without a
// target, since they measure just that sharing.
//
// For each payload size (64 and 1400 bytes):
//   flood, 1 socket:  5 runs of 1.5 s each, the three receivers in turns;
//                     the receiving side's CPU ns per datagram delivered to
//                     a client that only counts and hands each buffer back
//                     at once, and the ratio of the medians baseline/server
//                     to the recvfrom loop (target 0.7) and to the recvmmsg
//                     loop (target 0.5);
//   flood, 4 sockets: the same with the sender cycling over 4 ports and 4
//                     sockets (server) or 4 loop threads (no target);
//   paced:            10,000 datagrams/s for 3 s to 1 socket, each stamped
//                     with its send time; p50 and p99 send-to-delivery
//                     latency and the datagrams lost (no target).
// Each figure is printed as "<name>: <value> <unit>", each ratio and the
// verdict as TargetVerdict prints them; the exit code is 1 when a target is
// missed or a receiver could not be measured.

#include "acn/sockets/CAsyncSocketServ.h"
#include "acn/sockets/testing/LoopbackInterfaceSource.h"
#include "platform/netif/NetInterfaces.h"

#include "TargetVerdict.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <sched.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kPayloadSizes[] = {64, 1400};
// Five short runs rather than three long ones: the median of five shrugs
// off two runs that a busy machine spoiled.
constexpr int kRuns = 5;
constexpr auto kRunTime = 1500ms;
// The sender runs this long before the count starts, so that both
// receivers are measured with their queues already full.
constexpr auto kWarmUp = 300ms;
constexpr int kSocketBuffer = 110592;
constexpr int kManySockets = 4;
constexpr double kRatioTarget = 0.7;
constexpr double kBatchedRatioTarget = 0.5;
constexpr unsigned kSendBatch = 64;
// One sending thread cannot outrun either receiver on loopback: the kernel
// delivers each datagram on the sender's own CPU, including the wake-up of
// the receiver, and a receiver that keeps up sleeps between datagrams so
// that every one of them costs the sender a wake-up. Several threads (each
// its own socket) together keep both receivers' queues full. --senders N
// overrides it.
constexpr unsigned kFloodSenders = 4;
constexpr std::uint64_t kPacedRate = 10000;
constexpr auto kPacedTime = 3s;
// A datagram not there this long after the paced phase ended is lost.
constexpr auto kPacedTail = 200ms;
// A blocked loop looks at its stop flag this often.
constexpr auto kLoopPoll = 50ms;

constexpr std::uint32_t kLoopback = 0x7F000001;

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void nameThread(const char *name)
{
    pthread_setname_np(pthread_self(), name);
}

// The threads that are not the receiving side's.
constexpr const char *kSenderThread = "bench-send";
constexpr const char *kMainThread = "bench-main";

// The CPU time (ns) each thread of the process has run so far, by thread
// id, leaving out the senders and the main thread: what is left is the
// receiver under test (the server's engine threads, the loops' threads).
std::map<int, std::uint64_t> receivingCpu()
{
    std::map<int, std::uint64_t> out;
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return out;
    while (const dirent *entry = ::readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0)
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        if (name == kSenderThread || name == kMainThread)
            continue;
        // The first field is the time on a CPU, in ns.
        std::uint64_t ns = 0;
        if (std::ifstream(task + "/schedstat") >> ns)
            out[tid] = ns;
    }
    ::closedir(tasks);
    return out;
}

// CPU ns run between two snapshots; a thread born in between counts whole.
std::uint64_t cpuBetween(const std::map<int, std::uint64_t> &before, const std::map<int, std::uint64_t> &after)
{
    std::uint64_t total = 0;
    for (const auto &[tid, ns] : after) {
        const auto earlier = before.find(tid);
        total += ns - (earlier == before.end() ? 0 : std::min(ns, earlier->second));
    }
    return total;
}

// The CPUs the senders run on and those the receivers run on, apart when
// the program may use three CPUs or more.
struct CpuSplit
{
    cpu_set_t senders;
    cpu_set_t receivers;
    std::string text;
};

CpuSplit splitCpus()
{
    CpuSplit split;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    }
    split.senders = allowed;
    split.receivers = allowed;
    if (cpus.size() < 3) {
        split.text = "senders and receivers share CPUs (fewer than 3 allowed)";
        return split;
    }
    CPU_ZERO(&split.senders);
    CPU_ZERO(&split.receivers);
    const std::size_t senderCount = cpus.size() / 3;
    std::string senders, receivers;
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        const bool sender = i >= cpus.size() - senderCount;
        CPU_SET(cpus[i], sender ? &split.senders : &split.receivers);
        (sender ? senders : receivers) += (sender ? senders : receivers).empty() ? "" : ",";
        (sender ? senders : receivers) += std::to_string(cpus[i]);
    }
    split.text = "senders on CPUs " + senders + ", receivers on CPUs " + receivers;
    return split;
}

// What every stamped datagram starts with.
struct Stamp
{
    std::uint64_t sequence;
    std::int64_t sentNs;
};

// Latencies indexed by sequence; -1 for a datagram that never came.
class LatencyLog
{
public:
    void reset(std::size_t count) { m_ns.assign(count, -1); }
    // Called for one socket at a time (the server delivers a socket's
    // datagrams one after another; a loop is one thread).
    void record(const std::uint8_t *data, std::size_t length)
    {
        if (m_ns.empty() || length < sizeof(Stamp))
            return;
        Stamp stamp;
        std::memcpy(&stamp, data, sizeof stamp);
        if (stamp.sequence < m_ns.size())
            m_ns[stamp.sequence] = monotonicNs() - stamp.sentNs;
    }
    const std::vector<std::int64_t> &values() const { return m_ns; }

private:
    std::vector<std::int64_t> m_ns;
};

// A receiver under test: sockets on 127.0.0.1 and a running count of what
// reached their client.
class Receiver
{
public:
    virtual ~Receiver() = default;
    virtual const char *name() const = 0;
    // count sockets bound to 127.0.0.1, any port; false on failure.
    virtual bool open(int count, LatencyLog *latency) = 0;
    virtual void close() = 0;
    virtual std::vector<std::uint16_t> ports() const = 0;
    virtual std::uint64_t delivered() const = 0;
    // Why the last sockets' figures cannot be trusted, or null.
    virtual const char *fault() const { return nullptr; }
};

// --- the socket server ---------------------------------------------------

class CountingClient : public IAsyncSocketClient
{
public:
    CountingClient(IAsyncSocketServ &server, LatencyLog *latency) : m_server(server), m_latency(latency) {}

    void ReceivePacket(std::uint32_t, const CIPAddr &, std::uint8_t *buffer, std::uint32_t length) override
    {
        if (m_latency)
            m_latency->record(buffer, length);
        m_server.ReleaseBuffer(buffer, 0);
        m_count.fetch_add(1, std::memory_order_relaxed);
    }
    void SocketBad(std::uint32_t) override { m_bad.store(true); }

    std::uint64_t count() const { return m_count.load(std::memory_order_relaxed); }
    bool bad() const { return m_bad.load(); }

private:
    IAsyncSocketServ &m_server;
    LatencyLog *m_latency;
    alignas(64) std::atomic<std::uint64_t> m_count{0};
    std::atomic<bool> m_bad{false};
};

class ServerReceiver : public Receiver
{
public:
    bool start()
    {
        AsyncSocketServOptions options;
        options.interfaces = std::make_shared<LoopbackInterfaceSource>();
        m_server = std::make_unique<CAsyncSocketServ>(options);
        return m_server->Startup(0);
    }
    ~ServerReceiver() override
    {
        close();
        if (m_server)
            m_server->Shutdown();
    }

    const char *name() const override { return "server"; }

    bool open(int count, LatencyLog *latency) override
    {
        for (int i = 0; i < count; ++i) {
            auto client = std::make_unique<CountingClient>(*m_server, latency);
            std::uint32_t handle = IAsyncSocketServ::kInvalidHandle;
            std::uint16_t port = 0;
            if (!m_server->CreateSocket(client.get(), 0, handle, port, 1472, false))
                return false;
            m_sockets.push_back({handle, port, std::move(client)});
        }
        return true;
    }

    void close() override
    {
        for (const Socket &socket : m_sockets) {
            m_server->DestroySocket(socket.handle);
            if (socket.client->bad()) {
                std::fprintf(stderr, "socket_server_bench: the server closed socket %u after an error\n",
                             socket.handle);
                m_fault = "the server closed a socket after an error";
            }
        }
        m_sockets.clear();
    }

    const char *fault() const override { return m_fault; }

    std::vector<std::uint16_t> ports() const override
    {
        std::vector<std::uint16_t> out;
        for (const Socket &socket : m_sockets)
            out.push_back(socket.port);
        return out;
    }

    std::uint64_t delivered() const override
    {
        std::uint64_t total = 0;
        for (const Socket &socket : m_sockets)
            total += socket.client->count();
        return total;
    }

    std::int32_t outstandingBuffers() const { return m_server->GetOutstandingBufferCount(); }

private:
    struct Socket
    {
        std::uint32_t handle;
        std::uint16_t port;
        std::unique_ptr<CountingClient> client;
    };

    std::unique_ptr<CAsyncSocketServ> m_server;
    std::vector<Socket> m_sockets;
    const char *m_fault = nullptr;
};

// --- the plain loops -----------------------------------------------------

// One thread per socket, each in a blocking loop of recvfrom (batch 1) or
// of recvmmsg taking up to batch datagrams a call.
class LoopReceiver : public Receiver
{
public:
    LoopReceiver(const char *name, unsigned batch) : m_name(name), m_batch(std::max(1u, batch)) {}
    ~LoopReceiver() override { close(); }

    const char *name() const override { return m_name; }

    bool open(int count, LatencyLog *latency) override
    {
        m_stop = false;
        m_fault = nullptr;
        for (int i = 0; i < count; ++i) {
            auto loop = std::make_unique<Loop>();
            loop->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
            if (loop->fd < 0)
                return false;
            const int size = kSocketBuffer;
            ::setsockopt(loop->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            // Only an idle loop ever waits this long; under load every call
            // returns a datagram at once.
            timeval poll{0, std::chrono::duration_cast<std::chrono::microseconds>(kLoopPoll).count()};
            ::setsockopt(loop->fd, SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof poll);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(kLoopback);
            socklen_t length = sizeof local;
            if (::bind(loop->fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
                || ::getsockname(loop->fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
                ::close(loop->fd);
                return false;
            }
            loop->port = ntohs(local.sin_port);
            Loop *raw = loop.get();
            loop->thread = std::thread([this, raw, latency] {
                if (m_batch == 1)
                    run(*raw, latency);
                else
                    runBatched(*raw, latency);
            });
            m_loops.push_back(std::move(loop));
        }
        return true;
    }

    void close() override
    {
        m_stop = true;
        for (const auto &loop : m_loops) {
            loop->thread.join();
            ::close(loop->fd);
        }
        m_loops.clear();
    }

    std::vector<std::uint16_t> ports() const override
    {
        std::vector<std::uint16_t> out;
        for (const auto &loop : m_loops)
            out.push_back(loop->port);
        return out;
    }

    std::uint64_t delivered() const override
    {
        std::uint64_t total = 0;
        for (const auto &loop : m_loops)
            total += loop->count.load(std::memory_order_relaxed);
        return total;
    }

    const char *fault() const override { return m_fault.load(); }

private:
    struct Loop
    {
        int fd = -1;
        std::uint16_t port = 0;
        std::thread thread;
        alignas(64) std::atomic<std::uint64_t> count{0};
    };

    void run(Loop &loop, LatencyLog *latency)
    {
        nameThread("bench-loop");
        // The same room as the server's pooled buffers.
        std::uint8_t buffer[IAsyncSocketServ::kReceiveBufferSize];
        while (!m_stop.load(std::memory_order_relaxed)) {
            sockaddr_in source{};
            socklen_t length = sizeof source;
            const ssize_t received = ::recvfrom(loop.fd, buffer, sizeof buffer, 0,
                                                reinterpret_cast<sockaddr *>(&source), &length);
            if (received <= 0)
                continue;
            if (latency)
                latency->record(buffer, static_cast<std::size_t>(received));
            loop.count.fetch_add(1, std::memory_order_relaxed);
        }
    }

    void runBatched(Loop &loop, LatencyLog *latency)
    {
        nameThread("bench-mmsg");
        // Each datagram its own buffer of the server's size and its own
        // source address, as the server receives them.
        std::vector<std::uint8_t> buffers(std::size_t{m_batch} * IAsyncSocketServ::kReceiveBufferSize);
        std::vector<sockaddr_in> sources(m_batch);
        std::vector<iovec> vectors(m_batch);
        std::vector<mmsghdr> messages(m_batch);
        for (unsigned i = 0; i < m_batch; ++i) {
            vectors[i] = {buffers.data() + std::size_t{i} * IAsyncSocketServ::kReceiveBufferSize,
                          IAsyncSocketServ::kReceiveBufferSize};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        while (!m_stop.load(std::memory_order_relaxed)) {
            for (unsigned i = 0; i < m_batch; ++i) {
                messages[i].msg_hdr.msg_name = &sources[i];
                messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            }
            // Blocks for the first datagram only, then takes what is queued.
            const int received = ::recvmmsg(loop.fd, messages.data(), m_batch, MSG_WAITFORONE, nullptr);
            if (received <= 0) {
                if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    m_fault = "recvmmsg failed";
                continue;
            }
            if (latency) {
                for (int i = 0; i < received; ++i)
                    latency->record(static_cast<const std::uint8_t *>(vectors[size_t(i)].iov_base),
                                    messages[size_t(i)].msg_len);
            }
            loop.count.fetch_add(static_cast<std::uint64_t>(received), std::memory_order_relaxed);
        }
    }

    const char *m_name;
    unsigned m_batch;
    std::atomic<bool> m_stop{false};
    std::atomic<const char *> m_fault{nullptr};
    std::vector<std::unique_ptr<Loop>> m_loops;
};

// --- the sender ------------------------------------------------------------

// Threads that send on sockets of their own.
class Sender
{
public:
    Sender(unsigned threads, const cpu_set_t &cpus) : m_cpus(cpus)
    {
        for (unsigned i = 0; i < std::max(1u, threads); ++i)
            m_fds.push_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    }
    ~Sender()
    {
        stop();
        for (int fd : m_fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    bool ok() const { return std::find(m_fds.begin(), m_fds.end(), -1) == m_fds.end(); }
    unsigned threads() const { return static_cast<unsigned>(m_fds.size()); }

    // Every thread as fast as sendmmsg goes, cycling over the ports.
    void flood(const std::vector<std::uint16_t> &ports, std::uint32_t payloadSize)
    {
        start(threads(), [this, ports, payloadSize](int fd) { runFlood(fd, ports, payloadSize); });
    }
    // One thread, kPacedRate datagrams/s to one port, each stamped, count of them.
    void paced(std::uint16_t port, std::uint32_t payloadSize, std::uint64_t count)
    {
        start(1, [this, port, payloadSize, count](int fd) { runPaced(fd, port, payloadSize, count); });
    }
    void stop()
    {
        m_stop = true;
        waitDone();
    }
    void waitDone()
    {
        for (std::thread &thread : m_threads)
            thread.join();
        m_threads.clear();
    }
    std::uint64_t sent() const { return m_sent.load(std::memory_order_relaxed); }

private:
    void start(unsigned threads, std::function<void(int)> work)
    {
        stop();
        m_stop = false;
        m_sent = 0;
        for (unsigned i = 0; i < threads; ++i) {
            m_threads.emplace_back([this, work, fd = m_fds[i]] {
                nameThread(kSenderThread);
                pthread_setaffinity_np(pthread_self(), sizeof m_cpus, &m_cpus);
                work(fd);
            });
        }
    }

    static sockaddr_in to(std::uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(kLoopback);
        address.sin_port = htons(port);
        return address;
    }

    void runFlood(int fd, const std::vector<std::uint16_t> &ports, std::uint32_t payloadSize)
    {
        std::vector<std::uint8_t> payload(payloadSize, 0xA5);
        std::vector<sockaddr_in> destinations;
        for (std::uint16_t port : ports)
            destinations.push_back(to(port));
        iovec vector{payload.data(), payload.size()};
        mmsghdr messages[kSendBatch] = {};
        for (unsigned i = 0; i < kSendBatch; ++i) {
            messages[i].msg_hdr.msg_name = &destinations[i % destinations.size()];
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            messages[i].msg_hdr.msg_iov = &vector;
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        while (!m_stop.load(std::memory_order_relaxed)) {
            const int sent = ::sendmmsg(fd, messages, kSendBatch, 0);
            if (sent > 0)
                m_sent.fetch_add(static_cast<std::uint64_t>(sent), std::memory_order_relaxed);
        }
    }

    void runPaced(int fd, std::uint16_t port, std::uint32_t payloadSize, std::uint64_t count)
    {
        // The default 50 us of timer slack would be half the period.
        prctl(PR_SET_TIMERSLACK, 1UL);
        std::vector<std::uint8_t> payload(std::max<std::size_t>(payloadSize, sizeof(Stamp)), 0xA5);
        const sockaddr_in destination = to(port);
        const std::int64_t period = 1000000000 / std::int64_t(kPacedRate);
        std::int64_t next = monotonicNs();
        for (std::uint64_t sequence = 0; sequence < count && !m_stop.load(); ++sequence) {
            next += period;
            const timespec at{static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            const Stamp stamp{sequence, monotonicNs()};
            std::memcpy(payload.data(), &stamp, sizeof stamp);
            if (::sendto(fd, payload.data(), payloadSize, 0, reinterpret_cast<const sockaddr *>(&destination),
                         sizeof destination)
                > 0)
                m_sent.fetch_add(1, std::memory_order_relaxed);
        }
    }

    cpu_set_t m_cpus;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_sent{0};
};

// --- phases ----------------------------------------------------------------

struct FloodResult
{
    double deliveredPerSecond = 0;
    double sentPerSecond = 0;
    // The receiving side's CPU time per datagram delivered.
    double cpuNsPerDatagram = 0;
};

// Null on success, else why the run measured nothing trustworthy.
const char *flood(Receiver &receiver, Sender &sender, int sockets, std::uint32_t payloadSize, FloodResult &result)
{
    if (!receiver.open(sockets, nullptr)) {
        receiver.close();
        return "could not open its sockets";
    }
    sender.flood(receiver.ports(), payloadSize);
    std::this_thread::sleep_for(kWarmUp);
    const auto start = std::chrono::steady_clock::now();
    const std::map<int, std::uint64_t> cpuBefore = receivingCpu();
    const std::uint64_t deliveredBefore = receiver.delivered();
    const std::uint64_t sentBefore = sender.sent();
    std::this_thread::sleep_for(kRunTime);
    const std::uint64_t delivered = receiver.delivered() - deliveredBefore;
    const std::uint64_t sent = sender.sent() - sentBefore;
    const std::uint64_t cpu = cpuBetween(cpuBefore, receivingCpu());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sender.stop();
    receiver.close();
    result.deliveredPerSecond = double(delivered) / seconds;
    result.sentPerSecond = double(sent) / seconds;
    if (delivered == 0)
        return "nothing was delivered";
    result.cpuNsPerDatagram = double(cpu) / double(delivered);
    return receiver.fault();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct LatencyResult
{
    double p50Us = 0;
    double p99Us = 0;
    std::uint64_t lost = 0;
};

const char *paced(Receiver &receiver, Sender &sender, std::uint32_t payloadSize, LatencyResult &result)
{
    const std::uint64_t count = kPacedRate * std::chrono::duration_cast<std::chrono::seconds>(kPacedTime).count();
    LatencyLog log;
    log.reset(count);
    if (!receiver.open(1, &log)) {
        receiver.close();
        return "could not open its socket";
    }
    sender.paced(receiver.ports().front(), std::max<std::uint32_t>(payloadSize, sizeof(Stamp)), count);
    sender.waitDone();
    std::this_thread::sleep_for(kPacedTail);
    receiver.close();

    std::vector<std::int64_t> seen;
    for (std::int64_t ns : log.values()) {
        if (ns >= 0)
            seen.push_back(ns);
    }
    result.lost = count - seen.size();
    if (seen.empty())
        return receiver.fault();
    std::sort(seen.begin(), seen.end());
    result.p50Us = double(seen[seen.size() / 2]) / 1000.0;
    result.p99Us = double(seen[std::min(seen.size() - 1, seen.size() * 99 / 100)]) / 1000.0;
    return receiver.fault();
}

std::string caseName(int sockets, std::uint32_t payloadSize)
{
    return std::to_string(sockets) + (sockets == 1 ? " socket " : " sockets ") + std::to_string(payloadSize) + "B";
}

// The server's ratio to one baseline; a target for 1 socket only.
struct Comparison
{
    Receiver *baseline;
    const char *name;
    double target;
};

} // namespace

int main(int argc, char **argv)
{
    nameThread(kMainThread);
    // Before the server starts: its engine threads, like the loops'
    // threads, take this thread's CPUs.
    const CpuSplit cpus = splitCpus();
    pthread_setaffinity_np(pthread_self(), sizeof cpus.receivers, &cpus.receivers);
    unsigned senders = kFloodSenders;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--senders") == 0)
            senders = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
    }
    vesk::bench::TargetVerdict verdict;
    ServerReceiver server;
    LoopReceiver loop("loop", 1);
    LoopReceiver batched("recvmmsg", CAsyncSocketServ::kDrainPerWake);
    Receiver *const receivers[] = {&server, &loop, &batched};
    const Comparison comparisons[] = {{&loop, "server/recvfrom cost", kRatioTarget},
                                      {&batched, "server/recvmmsg cost", kBatchedRatioTarget}};
    auto target = [](const Comparison &comparison, int sockets) {
        return sockets == 1 ? std::optional<double>(comparison.target) : std::nullopt;
    };

    Sender sender(senders, cpus.senders);
    const char *setupFault = nullptr;
    if (!server.start())
        setupFault = "the socket server did not start";
    else if (!sender.ok())
        setupFault = "no sending socket";
    if (setupFault) {
        std::fprintf(stderr, "socket_server_bench: %s\n", setupFault);
        for (std::uint32_t size : kPayloadSizes) {
            for (int sockets : {1, kManySockets}) {
                for (const Comparison &comparison : comparisons)
                    verdict.failedRatio(std::cout, caseName(sockets, size) + ' ' + comparison.name,
                                        target(comparison, sockets), setupFault);
            }
        }
        verdict.printVerdict(std::cout);
        return verdict.exitCode();
    }
    std::printf("receivers: socket server (%u engine threads, drain %d per wake-up), a blocking recvfrom loop and "
                "a blocking recvmmsg loop (up to %d per call), SO_RCVBUF %d, on 127.0.0.1\n",
                std::max(1u, 2 * std::thread::hardware_concurrency()), CAsyncSocketServ::kDrainPerWake,
                CAsyncSocketServ::kDrainPerWake, kSocketBuffer);
    std::printf("flood: %u sendmmsg sender thread(s) (batches of %u), %d runs x %lld ms after %lld ms of warm-up; "
                "%s\n",
                sender.threads(), kSendBatch, kRuns, static_cast<long long>(kRunTime.count()),
                static_cast<long long>(kWarmUp.count()), cpus.text.c_str());

    for (std::uint32_t size : kPayloadSizes) {
        for (int sockets : {1, kManySockets}) {
            std::map<const Receiver *, std::vector<double>> delivered, sent, cost;
            std::map<const Receiver *, const char *> faults;
            for (int run = 0; run < kRuns; ++run) {
                // Turns, so that drift in the machine's state is spread over all three.
                for (std::size_t k = 0; k < std::size(receivers); ++k) {
                    Receiver *receiver = receivers[(std::size_t(run) + k) % std::size(receivers)];
                    if (faults.count(receiver) != 0)
                        continue;
                    FloodResult result;
                    if (const char *fault = flood(*receiver, sender, sockets, size, result)) {
                        std::fprintf(stderr, "socket_server_bench: %s, %d socket(s) %uB: %s\n", receiver->name(),
                                     sockets, size, fault);
                        faults[receiver] = fault;
                        continue;
                    }
                    delivered[receiver].push_back(result.deliveredPerSecond);
                    sent[receiver].push_back(result.sentPerSecond);
                    cost[receiver].push_back(result.cpuNsPerDatagram);
                    std::printf("  run %d %s %d socket(s) %uB: %.0f datagrams/s delivered of %.0f sent, "
                                "%.0f ns CPU per datagram\n",
                                run + 1, receiver->name(), sockets, size, result.deliveredPerSecond,
                                result.sentPerSecond, result.cpuNsPerDatagram);
                }
            }
            // Below 1 the sender outran the receiver, as the figure needs.
            std::string share = "delivered/sent " + std::to_string(sockets) + " socket(s) " + std::to_string(size)
                                + "B:";
            for (const Receiver *receiver : receivers) {
                if (faults.count(receiver) != 0)
                    continue;
                std::printf("%s %d socket(s) %uB: %.0f datagrams/s\n", receiver->name(), sockets, size,
                            median(delivered[receiver]));
                std::printf("%s %d socket(s) %uB cost: %.0f ns CPU/datagram\n", receiver->name(), sockets, size,
                            median(cost[receiver]));
                char text[64];
                std::snprintf(text, sizeof text, " %s %.2f", receiver->name(),
                              median(delivered[receiver]) / median(sent[receiver]));
                share += text;
            }
            std::printf("%s\n", share.c_str());
            for (const Comparison &comparison : comparisons) {
                const std::string name = caseName(sockets, size) + ' ' + comparison.name;
                if (faults.count(&server) != 0) {
                    verdict.failedRatio(std::cout, name, target(comparison, sockets),
                                        std::string("server: ") + faults[&server]);
                } else if (faults.count(comparison.baseline) != 0) {
                    verdict.failedRatio(std::cout, name, target(comparison, sockets),
                                        std::string(comparison.baseline->name()) + ": "
                                            + faults[comparison.baseline]);
                } else {
                    // Baseline/ours: above 1 the server spends less per datagram.
                    verdict.ratio(std::cout, name, median(cost[comparison.baseline]) / median(cost[&server]),
                                  target(comparison, sockets));
                }
            }
        }
    }

    for (std::uint32_t size : kPayloadSizes) {
        for (Receiver *receiver : receivers) {
            LatencyResult result;
            if (const char *fault = paced(*receiver, sender, size, result)) {
                verdict.failed(std::cout, std::string(receiver->name()) + " latency " + std::to_string(size) + "B",
                               fault);
                continue;
            }
            std::printf("%s latency %uB at %llu/s: p50 %.1f us, p99 %.1f us, lost %llu\n", receiver->name(), size,
                        static_cast<unsigned long long>(kPacedRate), result.p50Us, result.p99Us,
                        static_cast<unsigned long long>(result.lost));
        }
    }

    std::printf("server buffers still out: %d\n", server.outstandingBuffers());
    verdict.printVerdict(std::cout);
    return verdict.exitCode();
}
