// The socket server's receive step, fed made-up recvmsg results. Nothing in
// the server reads a datagram's content, so what comes from outside is the
// shape of each receive: its length (0 to 65535), MSG_TRUNC, the header's
// destination and arrival interface, or an error. The input is a small
// program that queues such results for a unicast socket and a group socket
// (on `lo`, 127.0.0.1/8, ifindex 1), steps the sockets by hand (the server
// runs no thread of its own), holds and releases buffers and may set the
// stopping flag. After every receive and every step the target checks:
//   - no write past the 1500 bytes of a pool buffer (the byte after each
//     buffer seen is poisoned for AddressSanitizer) and no delivery longer
//     than 1500 bytes, shorter than 1, cut short or different from what was
//     received;
//   - every receive is given at most (in fact exactly) the 1500 bytes of a
//     pool buffer;
//   - each pool buffer is delivered or recycled exactly once: during a
//     receive the buffers out are those the client holds plus at most one
//     batch (none when the pool is empty), after every step exactly those
//     the client holds, and no buffer is delivered while the client has it;
//   - datagrams are delivered in the order they were received, a batch's
//     deliveries all before the next receive, each to the socket read;
//   - delivery follows the rules: only to the group socket what came in on
//     its interface for its address or one of its groups, nothing while
//     stopping, nothing without a free buffer;
//   - a drain ends where it must (nothing queued, a passing error, 32
//     receives) and is not read again after that;
//   - a socket stays open unless an error that closes it was injected, and
//     then it is closed with exactly one SocketBad (none while stopping).
// Every buffer goes back at the end, and none is out once it has.

#include "fuzz/FuzzCheck.h"

#include "acn/sockets/CAsyncSocketServ.h"
#include "acn/sockets/testing/LoopbackInterfaceSource.h"
#include "common/debug/SanitizerBuild.h"
#include "platform/net/UdpSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#if VESK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define SOCKET_FUZZ_POISON 1
#endif

// For loops over payload bytes: their comparisons tell the fuzzer nothing
// about the server, and tracing them made each run several times slower.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

namespace {

using platform::net::InjectedReceive;

constexpr std::uint32_t kLoopback = kLoopbackAddress;
// What the server's group sockets filter on, so injected receives carry it.
const unsigned kLoopbackIfindex = LoopbackInterfaceTable().interfaces[0].ifindex;
constexpr std::uint32_t kGroupA = 0xEFC00101; // 239.192.1.1, joined when the socket is made
constexpr std::uint32_t kGroupB = 0xEFC00202; // 239.192.2.2, joined by a later JoinGroup
constexpr std::uint32_t kGroupOther = 0xEFC00909; // 239.192.9.9, never joined
constexpr std::uint32_t kBufferSize = IAsyncSocketServ::kReceiveBufferSize;
// Few enough that a client holding buffers empties the pool, which is the
// path where a datagram is read into scratch space and dropped.
constexpr std::int32_t kBufferCap = 6;
constexpr int kDrainLimit = CAsyncSocketServ::kDrainPerWake;

// Ends a drain without closing the socket.
bool IsPassingError(int error)
{
    return error == ENOMEM || error == ENOBUFS || error == ECONNREFUSED;
}

bool EndsDrainQuietly(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || IsPassingError(error);
}

bool ClosesSocket(int error)
{
    return error != 0 && error != EINTR && !EndsDrainQuietly(error);
}

constexpr int kErrors[] = {EAGAIN, EWOULDBLOCK, EINTR,      ENOMEM,       ENOBUFS, ECONNREFUSED,
                           EBADF,  ENOTSOCK,    EFAULT,     EINVAL,       EIO,     ECONNRESET,
                           EPERM,  ENETDOWN,    EHOSTUNREACH, EMSGSIZE};

// One queued receive result and what the client should make of it.
struct Scripted
{
    InjectedReceive result;
    std::vector<std::uint8_t> payload;
    // The client keeps the buffer instead of handing it back at once.
    bool hold = false;
};

// What is known about one of the two sockets.
struct SocketState
{
    std::uint32_t handle = IAsyncSocketServ::kInvalidHandle;
    std::uint16_t port = 0;
    bool group = false;
    bool open = false;
    std::set<std::uint32_t> groups;
    std::deque<Scripted> queue;
    int socketBad = 0;
    int expectedSocketBad = 0;
};

class Harness : public platform::net::IReceiveInjector, public IAsyncSocketClient
{
public:
    Harness() = default;

    bool Start()
    {
        AsyncSocketServOptions options;
        options.interfaces = std::make_shared<LoopbackInterfaceSource>();
        options.threadCount = 0;
        options.receiveInjector = this;
        options.maxReceiveBuffers = kBufferCap;
        m_server = std::make_unique<CAsyncSocketServ>(options);
        if (!m_server->Startup(0))
            return false;

        SocketState &unicast = m_sockets[0];
        std::uint16_t port = 0;
        if (!m_server->CreateSocket(this, 0, unicast.handle, port, 1472, false))
            return false;
        unicast.port = port;
        unicast.open = true;

        SocketState &group = m_sockets[1];
        group.group = true;
        if (!m_server->CreateMulticastSocket(this, CIPAddr(0, 0, kGroupA), group.handle, 1472, false))
            return false;
        CIPAddr local;
        if (!m_server->GetSocketAddress(group.handle, local))
            return false;
        group.port = local.GetPort();
        group.open = true;
        group.groups.insert(kGroupA);
        return true;
    }

    void Queue(int which, Scripted scripted) { m_sockets[which].queue.push_back(std::move(scripted)); }

    void JoinSecondGroup()
    {
        SocketState &group = m_sockets[1];
        const bool joined = m_server->JoinGroup(group.handle, CIPAddr(0, 0, kGroupB));
        FUZZ_CHECK(joined == group.open);
        if (joined)
            group.groups.insert(kGroupB);
    }

    void SetStopping()
    {
        m_server->SetStopping();
        m_stopping = true;
    }

    void Step(int which)
    {
        SocketState &state = m_sockets[which];
        m_current = &state;
        m_consults = 0;
        m_drainEnded = false;
        m_pending.clear();
        m_deliveredSinceReceive = false;
        const bool wasOpen = state.open;
        const bool stepped = m_server->RunReceiveStep(state.handle);
        FUZZ_CHECK(stepped == wasOpen);
        if (stepped) {
            // A drain stops on its own only where the server's rules say.
            FUZZ_CHECK(m_consults >= 1 && m_consults <= kDrainLimit);
            FUZZ_CHECK(m_drainEnded || m_consults == kDrainLimit);
        } else {
            FUZZ_CHECK(m_consults == 0);
        }
        // A datagram that should have been delivered was not.
        FUZZ_CHECK(!AwaitsDelivery());
        m_pending.clear();
        m_current = nullptr;
        CheckBuffers(0);
        for (const SocketState &s : m_sockets)
            FUZZ_CHECK(s.socketBad == s.expectedSocketBad);
    }

    // Steps each socket until what is queued for it has been read (or it
    // was closed); every step reads at least one result.
    void Drain()
    {
        for (int which = 0; which < 2; ++which) {
            while (m_sockets[which].open && !m_sockets[which].queue.empty())
                Step(which);
        }
    }

    void Release(std::size_t count)
    {
        while (count-- > 0 && !m_held.empty()) {
            std::uint8_t *buffer = *m_held.begin();
            m_held.erase(m_held.begin());
            m_server->ReleaseBuffer(buffer, 0);
        }
        CheckBuffers(0);
    }

    void Finish()
    {
        Drain();
        Release(m_held.size());
        FUZZ_CHECK(m_server->GetOutstandingBufferCount() == 0);
        m_server->Shutdown();
        // Shutdown closes without SocketBad.
        for (const SocketState &s : m_sockets)
            FUZZ_CHECK(s.socketBad == s.expectedSocketBad);
        FUZZ_CHECK(m_server->GetOutstandingBufferCount() == 0);
        m_server.reset();
    }

    // --- IReceiveInjector ---------------------------------------------------
    std::optional<InjectedReceive> NextReceive(const platform::net::UdpSocket &socket,
                                               std::size_t capacity) override
    {
        // Only the socket being stepped is read, and only until its drain ended.
        FUZZ_CHECK(m_current != nullptr && m_current->open);
        FUZZ_CHECK(!m_drainEnded);
        FUZZ_CHECK(++m_consults <= kDrainLimit);
        FUZZ_CHECK(socket.Tag() == m_current->handle);
        // Never more room than the block has, and all of it.
        FUZZ_CHECK(capacity <= kBufferSize);
        FUZZ_CHECK(capacity == kBufferSize);
        // Once a batch's deliveries began, all of them came before this
        // receive.
        if (m_deliveredSinceReceive)
            FUZZ_CHECK(!AwaitsDelivery());
        m_deliveredSinceReceive = false;
        if (!AwaitsDelivery())
            m_pending.clear();

        // The batch's buffers have been taken (unless the pool is empty);
        // every other one is back or with the client.
        const std::int32_t held = static_cast<std::int32_t>(m_held.size());
        const bool haveBuffer = held < kBufferCap;
        const std::int32_t out = m_server->GetOutstandingBufferCount();
        FUZZ_CHECK(out >= held && out - held <= kDrainLimit);
        FUZZ_CHECK((out > held) == haveBuffer);

        if (m_current->queue.empty()) {
            m_drainEnded = true;
            InjectedReceive nothing;
            nothing.error = EAGAIN;
            return nothing;
        }
        Scripted scripted = std::move(m_current->queue.front());
        m_current->queue.pop_front();
        if (scripted.result.error != 0) {
            const int error = scripted.result.error;
            if (EndsDrainQuietly(error))
                m_drainEnded = true;
            if (ClosesSocket(error)) {
                m_drainEnded = true;
                m_current->open = false;
                m_current->queue.clear();
                if (!m_stopping)
                    ++m_current->expectedSocketBad;
            }
            return scripted.result;
        }
        // The payload's heap block stays where it is when the script moves.
        scripted.result.payload = scripted.payload.empty() ? nullptr : scripted.payload.data();
        const bool deliver = haveBuffer && Deliverable(*m_current, scripted.result);
        m_pending.push_back(Pending{std::move(scripted), deliver});
        return m_pending.back().script.result;
    }

    // --- IAsyncSocketClient ---------------------------------------------------
    void ReceivePacket(std::uint32_t handle, const CIPAddr &source, std::uint8_t *buffer,
                       std::uint32_t length) override
    {
        FUZZ_CHECK(m_current != nullptr && handle == m_current->handle);
        // Datagrams dropped before this one are passed over; the next one
        // that should be delivered is this one.
        while (!m_pending.empty() && !m_pending.front().expectDelivery)
            m_pending.pop_front();
        FUZZ_CHECK(!m_pending.empty());
        const Pending pending = std::move(m_pending.front());
        m_pending.pop_front();
        m_deliveredSinceReceive = true;
        FUZZ_CHECK(buffer != nullptr);
        // Delivered once: a buffer the client still has cannot come again.
        FUZZ_CHECK(m_held.count(buffer) == 0);
        const InjectedReceive &result = pending.script.result;
        FUZZ_CHECK(length >= 1 && length <= kBufferSize);
        FUZZ_CHECK(length == result.length);
        FUZZ_CHECK(SameContent(buffer, length, result.payload));
        FUZZ_CHECK(source == CIPAddr(0, result.sourcePort, result.sourceAddress));
        GuardTail(buffer);
        if (pending.script.hold)
            m_held.insert(buffer);
        else
            m_server->ReleaseBuffer(buffer, 0);
    }

    void SocketBad(std::uint32_t handle) override
    {
        FUZZ_CHECK(!m_stopping);
        for (SocketState &s : m_sockets) {
            if (s.handle == handle) {
                ++s.socketBad;
                return;
            }
        }
        FUZZ_CHECK(!"SocketBad for a handle the harness never made");
    }

private:
    // A datagram handed to the server and not yet seen delivered.
    struct Pending
    {
        Scripted script;
        bool expectDelivery = false;
    };

    bool AwaitsDelivery() const
    {
        return std::any_of(m_pending.begin(), m_pending.end(), [](const Pending &p) { return p.expectDelivery; });
    }

    bool Deliverable(const SocketState &state, const InjectedReceive &result) const
    {
        if (m_stopping || result.forceTruncated || result.length == 0 || result.length > kBufferSize)
            return false;
        if (!state.group)
            return true;
        return result.ifindex == kLoopbackIfindex
               && (result.destination == kLoopback || state.groups.count(result.destination) != 0);
    }

    // What was received: the payload, or the counting pattern without one.
    NO_COVERAGE static bool SameContent(const std::uint8_t *buffer, std::uint32_t length,
                                        const std::uint8_t *payload)
    {
        if (payload)
            return std::memcmp(buffer, payload, length) == 0;
        for (std::uint32_t i = 0; i < length; ++i) {
            if (buffer[i] != static_cast<std::uint8_t>(i))
                return false;
        }
        return true;
    }

    // The buffers out of the pool are those the client holds plus `filling`.
    void CheckBuffers(int filling) const
    {
        FUZZ_CHECK(m_server->GetOutstandingBufferCount() == static_cast<std::int32_t>(m_held.size()) + filling);
    }

    // The receive buffers are 1504-byte allocations (rounded up to whole
    // pointers), so AddressSanitizer alone would miss a write into their
    // last four bytes. Once a buffer has been seen its tail is poisoned, and
    // any later receive into it that runs past 1500 bytes is reported. The
    // pool keeps its buffers for the server's life, so each is seen early.
    static void GuardTail([[maybe_unused]] std::uint8_t *buffer)
    {
#ifdef SOCKET_FUZZ_POISON
        constexpr std::size_t kRounded = (kBufferSize + sizeof(void *) - 1) / sizeof(void *) * sizeof(void *);
        if (kRounded > kBufferSize)
            ASAN_POISON_MEMORY_REGION(buffer + kBufferSize, kRounded - kBufferSize);
#endif
    }

    std::unique_ptr<CAsyncSocketServ> m_server;
    SocketState m_sockets[2];
    SocketState *m_current = nullptr;
    int m_consults = 0;
    bool m_drainEnded = false;
    bool m_stopping = false;
    // In the order received.
    std::deque<Pending> m_pending;
    bool m_deliveredSinceReceive = false;
    std::set<std::uint8_t *> m_held;
};

// A bounded reader over the input: past the end every read gives zeros.
class Reader
{
public:
    Reader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool AtEnd() const { return m_at >= m_size; }
    std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::uint16_t Be16()
    {
        const std::uint16_t high = Byte();
        return static_cast<std::uint16_t>(high << 8 | Byte());
    }
    std::uint32_t Be32()
    {
        const std::uint32_t high = Be16();
        return high << 16 | Be16();
    }
    // count bytes of payload, repeating what is left of the input (or a
    // fixed byte when nothing is).
    void Fill(std::vector<std::uint8_t> &out, std::size_t count) const
    {
        out.assign(count, 0x5A);
        const std::size_t left = m_at < m_size ? m_size - m_at : 0;
        if (left == 0 || count == 0)
            return;
        // Doubling what is filled keeps this to a few copies however short
        // the rest of the input is.
        std::size_t filled = std::min(left, count);
        std::memcpy(out.data(), m_data + m_at, filled);
        while (filled < count) {
            const std::size_t more = std::min(filled, count - filled);
            std::memcpy(out.data() + filled, out.data(), more);
            filled += more;
        }
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

std::uint32_t Destination(std::uint8_t choice, Reader &in)
{
    switch (choice & 7) {
    case 0: return kLoopback;
    case 1: return kGroupA;
    case 2: return kGroupB;
    case 3: return kGroupOther;
    case 4: return 0xFFFFFFFF;
    case 5: return 0x7FFFFFFF; // the subnet's broadcast
    case 6: return 0;
    default: return in.Be32();
    }
}

unsigned Ifindex(std::uint8_t choice, Reader &in)
{
    switch (choice & 3) {
    case 0: return kLoopbackIfindex;
    case 1: return 0;
    case 2: return 2;
    default: return in.Be32();
    }
}

// Record layout (one opcode byte, then its fields):
//   low 3 bits of the opcode, socket (0 unicast, 1 group) in bit 3, argument
//   in the high 4 bits.
//   0-2 datagram: length (2 bytes, big-endian), flags (1 byte: bit 0
//       MSG_TRUNC, bits 1-3 destination, bits 4-5 arrival interface, bit 6
//       held by the client, bit 7 payload from the input instead of the
//       counting pattern), source address (4), source port (2).
//   3   error: errno from a table by the argument, or the next byte as a
//       raw errno when the argument is 15.
//   4   one receive step of the socket.
//   5   release up to argument + 1 held buffers.
//   6   argument 15: set stopping; 14: the group socket joins a second
//       group; otherwise a step of each socket.
//   7   a step of the socket, then release everything held.
void Run(Harness &harness, Reader &in)
{
    while (!in.AtEnd()) {
        const std::uint8_t op = in.Byte();
        const int which = (op >> 3) & 1;
        const std::uint8_t argument = op >> 4;
        switch (op & 7) {
        case 0:
        case 1:
        case 2: {
            Scripted scripted;
            InjectedReceive &result = scripted.result;
            result.length = in.Be16();
            const std::uint8_t flags = in.Byte();
            result.forceTruncated = (flags & 1) != 0;
            result.destination = Destination(static_cast<std::uint8_t>(flags >> 1), in);
            result.ifindex = Ifindex(static_cast<std::uint8_t>(flags >> 4), in);
            scripted.hold = (flags & 0x40) != 0;
            result.sourceAddress = in.Be32();
            result.sourcePort = in.Be16();
            // Exactly length bytes, so reading past the datagram is caught too.
            if (flags & 0x80)
                in.Fill(scripted.payload, result.length);
            if (result.length == 0)
                scripted.payload.clear();
            harness.Queue(which, std::move(scripted));
            break;
        }
        case 3: {
            Scripted scripted;
            scripted.result.error = argument == 15 ? std::max<int>(in.Byte(), 1) : kErrors[argument];
            harness.Queue(which, std::move(scripted));
            break;
        }
        case 4:
            harness.Step(which);
            break;
        case 5:
            harness.Release(argument + 1u);
            break;
        case 6:
            if (argument == 15) {
                harness.SetStopping();
            } else if (argument == 14) {
                harness.JoinSecondGroup();
            } else {
                harness.Step(0);
                harness.Step(1);
            }
            break;
        default:
            harness.Step(which);
            harness.Release(static_cast<std::size_t>(-1));
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Harness harness;
    // Fails only on a machine without a usable loopback or out of
    // descriptors; stopping there beats a run that tests nothing.
    FUZZ_CHECK(harness.Start());
    Reader in(data, size);
    Run(harness, in);
    harness.Finish();
    return 0;
}
