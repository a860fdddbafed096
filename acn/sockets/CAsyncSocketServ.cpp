#include "acn/sockets/CAsyncSocketServ.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using platform::net::ReceiveResult;

namespace {

#ifndef NDEBUG
// The server whose callback the calling thread is inside. A client that
// calls anything but ReleaseBuffer from there asks for the table lock that
// the delivery already holds shared (or that SocketBad holds exclusively),
// which deadlocks as soon as a writer waits; debug builds stop it at once.
thread_local const CAsyncSocketServ *t_callbackOf = nullptr;
#endif

class CallbackScope
{
public:
#ifndef NDEBUG
    explicit CallbackScope(const CAsyncSocketServ *server)
        : m_saved(t_callbackOf), m_upcall("the socket server to its client")
    {
        t_callbackOf = server;
    }
    ~CallbackScope() { t_callbackOf = m_saved; }

private:
    const CAsyncSocketServ *m_saved;
    // Delivered under the table lock: the client posts what it receives.
    LockRank::UpcallScope m_upcall;
#else
    explicit CallbackScope(const CAsyncSocketServ *) {}
#endif
};

inline void AssertNotInCallback([[maybe_unused]] const CAsyncSocketServ *server, [[maybe_unused]] const char *call)
{
#ifndef NDEBUG
    if (t_callbackOf == server) {
        std::fprintf(stderr,
                     "CAsyncSocketServ: %s called from inside ReceivePacket or SocketBad; only ReleaseBuffer "
                     "may be called there\n",
                     call);
        std::abort();
    }
#endif
}

// Receive errors that say nothing about the socket itself.
bool IsTransientReceiveError(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ENOMEM || error == ENOBUFS
           || error == ECONNREFUSED;
}

std::uint8_t *ScratchBuffer()
{
    // Where a datagram goes to be dropped when the pool has no block, so the
    // socket is still read and re-armed instead of going deaf.
    thread_local std::uint8_t scratch[IAsyncSocketServ::kReceiveBufferSize];
    return scratch;
}

} // namespace

CAsyncSocketServ::CAsyncSocketServ(AsyncSocketServOptions options)
    : m_options(std::move(options)), m_interfaceSource(m_options.interfaces)
{
    if (!m_interfaceSource)
        m_interfaceSource = std::make_shared<platform::netif::SystemNetInterfaceSource>();
    m_buffers.Init(kReceiveBufferSize, m_options.maxReceiveBuffers);
}

CAsyncSocketServ::~CAsyncSocketServ()
{
    Shutdown();
}

// --- life ------------------------------------------------------------------

bool CAsyncSocketServ::Startup(std::int32_t priority)
{
    AssertNotInCallback(this, "Startup");
    if (m_started)
        return false;
    m_stopping = false;
    m_nextHandle = m_options.firstHandle;
    m_interfaces = NetIntfList();

    platform::netif::NetInterfaceTable table;
    if (!m_interfaceSource->Read(table))
        return false;
    m_interfaces = NetIntfList::Build(table);
    if (m_interfaces.records.empty())
        return false;

    const unsigned threads =
        m_options.threadCount >= 0 ? static_cast<unsigned>(m_options.threadCount)
                                   : std::max(1u, 2 * std::thread::hardware_concurrency());
    const auto onReady = [this](std::uint64_t token) { return OnReady(token, true); };
    // A datagram that woke an engine thread at once took the processor from
    // the client's worker that handles the datagrams before it, and handing
    // it over woke that worker, which took the processor back: on a busy
    // processor two switches per datagram, most of what an SDT leader paid
    // for its members' ACKs. Queued wake-ups let the worker run on and the
    // engine thread then read what has come meanwhile in one round.
    if (!m_engine.Start(threads, priority, "vesk-sock-", onReady, platform::Thread::Wakeups::Queue)) {
        m_engine.Stop();
        m_engine.Join();
        return false;
    }
    m_buffers.Preallocate(kInitialBuffers);
    m_started = true;
    return true;
}

std::int32_t CAsyncSocketServ::Shutdown()
{
    AssertNotInCallback(this, "Shutdown");
    if (!m_started)
        return 0;
    m_stopping = true;
    m_engine.Stop();
    // A thread still inside a client's callback holds the table lock and
    // uses the entries, so nothing is closed or freed before every thread
    // has ended; the wait only bounds how long that is waited for quietly.
    m_lateThreads += m_engine.WaitStopped(std::chrono::milliseconds(kShutdownWaitMs));
    m_engine.Join();
    CloseAllAndClear();
    m_started = false;
    return 0;
}

void CAsyncSocketServ::SetStopping()
{
    AssertNotInCallback(this, "SetStopping");
    m_stopping = true;
}

// --- interface list ----------------------------------------------------------

std::int32_t CAsyncSocketServ::GetNetIntfCount()
{
    AssertNotInCallback(this, "GetNetIntfCount");
    return static_cast<std::int32_t>(m_interfaces.records.size());
}

void CAsyncSocketServ::CopyNetIntfInfo(std::vector<NetIntfInfo> &out)
{
    AssertNotInCallback(this, "CopyNetIntfInfo");
    out = m_interfaces.records;
}

bool CAsyncSocketServ::GetNetIntfInfo(std::int32_t index, NetIntfInfo &out)
{
    AssertNotInCallback(this, "GetNetIntfInfo");
    if (index < 0 || index >= GetNetIntfCount())
        return false;
    out = m_interfaces.records[static_cast<std::size_t>(index)];
    return true;
}

std::int32_t CAsyncSocketServ::GetDefaultNetIntf()
{
    AssertNotInCallback(this, "GetDefaultNetIntf");
    return m_interfaces.defaultId;
}

std::int32_t CAsyncSocketServ::FindNetIntf(const CIPAddr &address, bool &usedDefault)
{
    AssertNotInCallback(this, "FindNetIntf");
    return m_interfaces.Find(address, usedDefault);
}

bool CAsyncSocketServ::GetNetIntfAddress(std::int32_t id, CIPAddr &address)
{
    AssertNotInCallback(this, "GetNetIntfAddress");
    if (id < 0 || id >= GetNetIntfCount())
        return false;
    address = m_interfaces.records[static_cast<std::size_t>(id)].address;
    address.SetInterface(id);
    address.SetPort(0);
    return true;
}

// --- buffers -----------------------------------------------------------------

void CAsyncSocketServ::ReleaseBuffer(std::uint8_t *buffer, std::uint32_t)
{
    m_buffers.Free(buffer);
}

std::int32_t CAsyncSocketServ::GetOutstandingBufferCount() const
{
    return m_buffers.GetMadeCount() - m_buffers.GetFreeCount();
}

// --- sockets -----------------------------------------------------------------

bool CAsyncSocketServ::CreateSocket(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                                    std::uint16_t &port, std::uint32_t receiveSize, bool noReceive)
{
    AssertNotInCallback(this, "CreateSocket");
    return CreateEntry(client, netIntf, handle, port, receiveSize, noReceive, false);
}

bool CAsyncSocketServ::CreateSocketAlias(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                                         std::uint16_t &port, std::uint32_t receiveSize, bool noReceive)
{
    AssertNotInCallback(this, "CreateSocketAlias");
    return CreateEntry(client, netIntf, handle, port, receiveSize, noReceive, true);
}

bool CAsyncSocketServ::CreateMulticastSocket(IAsyncSocketClient *client, const CIPAddr &group,
                                             std::uint32_t &handle, std::uint32_t receiveSize, bool noReceive)
{
    AssertNotInCallback(this, "CreateMulticastSocket");
    std::uint16_t port = group.GetPort();
    std::uint32_t made = kInvalidHandle;
    if (!CreateEntry(client, group.GetInterface(), made, port, receiveSize, noReceive, true))
        return false;
    if (!JoinGroup(made, group)) {
        // The caller gets no handle for a half-made socket, so nobody else
        // would ever destroy it.
        DestroySocket(made);
        return false;
    }
    handle = made;
    return true;
}

bool CAsyncSocketServ::CreateEntry(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                                   std::uint16_t &port, std::uint32_t receiveSize, bool noReceive,
                                   bool groupSocket)
{
    // Every receive uses the whole pooled block; a larger size could only
    // promise datagrams that would not fit it.
    if (receiveSize > kReceiveBufferSize)
        return false;
    CIPAddr address;
    if (!GetNetIntfAddress(netIntf, address) || address.GetIPv4() == 0)
        return false;

    auto entry = std::make_unique<SocketEntry>();
    entry->groupSocket = groupSocket;
    entry->noReceive = noReceive;
    entry->receiveSize = receiveSize;
    entry->client = client;
    entry->interfaceAddress = address.GetIPv4();
    entry->ifindex = m_interfaces.ifindex[static_cast<std::size_t>(netIntf)];
    if (OpenSocket(*entry, port) != 0)
        return false;
    address.SetPort(entry->socket.LocalPort());
    entry->local = address;

    if (!m_lock.WriteLock(-1))
        return false;
    std::uint32_t picked = kInvalidHandle;
    bool made = PickHandleLocked(picked);
    if (made) {
        entry->generation = ++m_nextGeneration;
        // Registered under the lock: a report that comes at once waits for
        // the entry to be in the table.
        made = noReceive
               || m_engine.Add(entry->socket.Fd(), platform::net::MakeToken(picked, entry->generation)) == 0;
    }
    if (made) {
        entry->socket.SetTag(picked);
        port = entry->local.GetPort();
        m_table.emplace(picked, std::move(entry));
        handle = picked;
    }
    m_lock.WriteUnlock();
    return made;
}

int CAsyncSocketServ::OpenSocket(SocketEntry &entry, std::uint16_t port) const
{
    platform::net::UdpSocket &socket = entry.socket;
    int error = socket.Open();
    if (error != 0)
        return error;
    socket.SetReceiveInjector(m_options.receiveInjector);
    // The kernel doubles the size and caps it at rmem_max; a refusal only
    // leaves the default.
    socket.SetReceiveBufferSize(kSystemReceiveBuffer);
    if (entry.groupSocket) {
        // Several group sockets share a port; address reuse is safe for
        // them because each filters what it hears by interface and group.
        // A unicast socket keeps its address:port to itself, so a clash
        // fails its creation instead of splitting its traffic.
        if ((error = socket.SetReuseAddress(true)) != 0 || (error = socket.SetMulticastAll(false)) != 0
            || (error = socket.SetPacketInfo(true)) != 0)
            return error;
    }
    if ((error = socket.SetMulticastTtl(kMulticastTtl)) != 0 || (error = socket.SetMulticastLoop(true)) != 0
        || (error = socket.SetMulticastInterface(entry.interfaceAddress, entry.ifindex)) != 0)
        return error;
    // A group socket must hear datagrams addressed to its groups, which a
    // socket bound to the interface's address never gets on Linux.
    error = socket.Bind(entry.groupSocket ? 0 : entry.interfaceAddress, port);
    if (error != 0)
        socket.Close();
    return error;
}

bool CAsyncSocketServ::PickHandleLocked(std::uint32_t &handle)
{
    std::uint32_t candidate = m_nextHandle;
    for (std::uint64_t tried = 0; tried < kInvalidHandle; ++tried, ++candidate) {
        if (candidate == kInvalidHandle)
            candidate = 0;
        if (m_table.find(candidate) == m_table.end()) {
            handle = candidate;
            m_nextHandle = candidate + 1 == kInvalidHandle ? 0 : candidate + 1;
            return true;
        }
    }
    return false;
}

void CAsyncSocketServ::SetNextHandleForTest(std::uint32_t next)
{
    if (!m_lock.WriteLock(-1))
        return;
    m_nextHandle = next;
    m_lock.WriteUnlock();
}

CAsyncSocketServ::SocketEntry *CAsyncSocketServ::FindLocked(std::uint32_t handle) const
{
    const auto it = m_table.find(handle);
    return it == m_table.end() ? nullptr : it->second.get();
}

void CAsyncSocketServ::DestroySocket(std::uint32_t handle)
{
    AssertNotInCallback(this, "DestroySocket");
    if (!m_lock.WriteLock(-1))
        return;
    // The exclusive lock waits out any delivery in progress, and the entry
    // goes at once: with epoll no failing receive comes back to remove it,
    // and the handle is free for the next socket.
    if (SocketEntry *entry = FindLocked(handle)) {
        if (entry->open)
            CloseEntryLocked(*entry);
        m_table.erase(handle);
    }
    m_lock.WriteUnlock();
}

void CAsyncSocketServ::CloseEntryLocked(SocketEntry &entry)
{
    for (const auto &group : entry.groups)
        entry.socket.LeaveGroup(group.first, entry.interfaceAddress, entry.ifindex);
    entry.groups.clear();
    if (!entry.noReceive)
        m_engine.Remove(entry.socket.Fd());
    // Wakes a ReceiveFrom blocked on a copy of the descriptor, which closing
    // this one would not.
    entry.socket.ShutdownReceive();
    entry.socket.Close();
    entry.open = false;
}

void CAsyncSocketServ::CloseAllAndClear()
{
    if (!m_lock.WriteLock(-1))
        return;
    for (auto &item : m_table) {
        if (item.second->open)
            CloseEntryLocked(*item.second);
    }
    m_table.clear();
    m_lock.WriteUnlock();
}

void CAsyncSocketServ::CloseAfterError(std::uint32_t handle, std::uint32_t generation)
{
    if (!m_lock.WriteLock(-1))
        return;
    SocketEntry *entry = FindLocked(handle);
    if (entry && entry->generation == generation && entry->open) {
        CloseEntryLocked(*entry);
        // The closed entry stays until DestroySocket or Shutdown, so its
        // handle is not handed out while the client still thinks it owns it.
        if (!m_stopping && entry->client) {
            CallbackScope scope(this);
            entry->client->SocketBad(handle);
        }
    }
    m_lock.WriteUnlock();
}

// --- groups ------------------------------------------------------------------

bool CAsyncSocketServ::CanJoinGroup(std::uint32_t handle, const CIPAddr &group)
{
    AssertNotInCallback(this, "CanJoinGroup");
    if (!m_lock.ReadLock())
        return false;
    const SocketEntry *entry = FindLocked(handle);
    const bool can = entry && entry->open && entry->groupSocket
                     && (entry->groups.count(group.GetIPv4()) != 0 || entry->groups.size() < kMaxGroupsPerSocket);
    m_lock.ReadUnlock();
    return can;
}

bool CAsyncSocketServ::IsJoined(std::uint32_t handle, const CIPAddr &group)
{
    AssertNotInCallback(this, "IsJoined");
    if (!m_lock.ReadLock())
        return false;
    const SocketEntry *entry = FindLocked(handle);
    const bool joined = entry && group.IsIPv4() && entry->groups.count(group.GetIPv4()) != 0;
    m_lock.ReadUnlock();
    return joined;
}

bool CAsyncSocketServ::JoinGroup(std::uint32_t handle, const CIPAddr &group)
{
    AssertNotInCallback(this, "JoinGroup");
    if (!group.IsIPv4() || !group.IsMulticast())
        return false;
    if (!m_lock.WriteLock(-1))
        return false;
    bool joined = false;
    SocketEntry *entry = FindLocked(handle);
    // A socket bound to its interface's address cannot hear groups on
    // Linux, so joining one would promise traffic that never comes.
    if (entry && entry->open && entry->groupSocket) {
        const std::uint32_t address = group.GetIPv4();
        const auto held = entry->groups.find(address);
        if (held != entry->groups.end()) {
            ++held->second;
            joined = true;
        } else if (entry->groups.size() < kMaxGroupsPerSocket
                   && entry->socket.JoinGroup(address, entry->interfaceAddress, entry->ifindex) == 0) {
            // Counted only once the kernel took it, so a refused join
            // leaves nothing to leave.
            entry->groups.emplace(address, 1);
            joined = true;
        }
    }
    m_lock.WriteUnlock();
    return joined;
}

bool CAsyncSocketServ::LeaveGroup(std::uint32_t handle, const CIPAddr &group, bool &left)
{
    AssertNotInCallback(this, "LeaveGroup");
    left = true;
    if (!m_lock.WriteLock(-1))
        return false;
    bool dropped = false;
    SocketEntry *entry = FindLocked(handle);
    if (entry && entry->open && group.IsIPv4()) {
        const auto held = entry->groups.find(group.GetIPv4());
        if (held != entry->groups.end() && --held->second <= 0) {
            entry->groups.erase(held);
            entry->socket.LeaveGroup(group.GetIPv4(), entry->interfaceAddress, entry->ifindex);
            dropped = true;
        }
    }
    m_lock.WriteUnlock();
    return dropped;
}

// --- addresses ---------------------------------------------------------------

bool CAsyncSocketServ::GetSocketAddress(std::uint32_t handle, CIPAddr &address)
{
    AssertNotInCallback(this, "GetSocketAddress");
    if (!m_lock.ReadLock())
        return false;
    const SocketEntry *entry = FindLocked(handle);
    if (entry)
        address = entry->local;
    m_lock.ReadUnlock();
    return entry != nullptr;
}

bool CAsyncSocketServ::GetSocketNetIntfAddress(std::uint32_t handle, CIPAddr &address)
{
    AssertNotInCallback(this, "GetSocketNetIntfAddress");
    if (!GetSocketAddress(handle, address))
        return false;
    address.SetPort(0);
    return true;
}

std::uint32_t CAsyncSocketServ::GetSocketBufferSize(std::uint32_t handle)
{
    AssertNotInCallback(this, "GetSocketBufferSize");
    if (!m_lock.ReadLock())
        return 0;
    const SocketEntry *entry = FindLocked(handle);
    const std::uint32_t size = entry ? entry->receiveSize : 0;
    m_lock.ReadUnlock();
    return size;
}

// --- sending -----------------------------------------------------------------

void CAsyncSocketServ::SendToChain(std::uint32_t handle, const CIPAddr &destination, const SendChainPiece *chain,
                                   bool closeOnError)
{
    AssertNotInCallback(this, "SendToChain");
    const JoinedSendChain joined = JoinSendChain(chain);
    if (joined.data)
        SendTo(handle, destination, joined.data.get(), joined.length, closeOnError);
}

void CAsyncSocketServ::SendTo(std::uint32_t handle, const CIPAddr &destination, const std::uint8_t *data,
                              std::uint32_t length, bool closeOnError)
{
    AssertNotInCallback(this, "SendTo");
    if (!m_lock.ReadLock())
        return;
    const SocketEntry *entry = FindLocked(handle);
    if (!entry || !entry->open) {
        m_lock.ReadUnlock();
        return;
    }
    const std::uint32_t generation = entry->generation;
    // A group socket is bound to INADDR_ANY; naming the interface address
    // keeps the source the same as a unicast socket's, which peers check.
    const std::optional<std::uint32_t> source =
        entry->groupSocket ? std::optional<std::uint32_t>(entry->interfaceAddress) : std::nullopt;
    int error = destination.IsIPv4()
                    ? entry->socket.SendTo(data, length, destination.GetIPv4(), destination.GetPort(), source)
                    : EAFNOSUPPORT;
    if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
        // A full send queue is congestion, not a broken socket: give it a
        // moment, then drop the datagram as the network itself would.
        if (entry->socket.WaitWritable(std::chrono::milliseconds(kSendWaitMs)))
            error = entry->socket.SendTo(data, length, destination.GetIPv4(), destination.GetPort(), source);
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS)
            error = 0;
    }
    m_lock.ReadUnlock();
    if (error != 0 && closeOnError) {
        // Closing needs the exclusive lock, which this thread cannot wait
        // for if it is a client sending from inside its own callback.
        m_engine.Post([this, handle, generation] { CloseAfterError(handle, generation); });
    }
}

// --- receiving ---------------------------------------------------------------

std::int32_t CAsyncSocketServ::ReceiveFrom(std::uint32_t handle, CIPAddr &source, std::uint8_t *buffer,
                                           std::uint32_t size)
{
    AssertNotInCallback(this, "ReceiveFrom");
    if (!m_lock.ReadLock())
        return -1;
    const SocketEntry *entry = FindLocked(handle);
    int fd = -1;
    std::int32_t interfaceId = -1;
    if (entry && entry->open) {
        // A copy of the descriptor, so the blocking wait needs no lock and
        // DestroySocket cannot close it (and the number be reused) under us.
        fd = ::fcntl(entry->socket.Fd(), F_DUPFD_CLOEXEC, 0);
        interfaceId = entry->local.GetInterface();
    }
    m_lock.ReadUnlock();
    if (fd < 0)
        return -1;

    std::int32_t result = -1;
    for (;;) {
        pollfd wait{fd, POLLIN | POLLRDHUP, 0};
        const int ready = ::poll(&wait, 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // POLLRDHUP: DestroySocket or Shutdown shut the socket's receive side.
        if (ready < 0 || (wait.revents & (POLLRDHUP | POLLERR | POLLHUP | POLLNVAL)) != 0)
            break;
        const ReceiveResult received = platform::net::UdpSocket::ReceiveOn(fd, buffer, size);
        if (received.status == ReceiveResult::Status::WouldBlock)
            continue;
        if (received.status == ReceiveResult::Status::Datagram) {
            source = CIPAddr(interfaceId, received.sourcePort, received.sourceAddress);
            result = static_cast<std::int32_t>(received.length);
        }
        break;
    }
    ::close(fd);
    return result;
}

bool CAsyncSocketServ::RunReceiveStep(std::uint32_t handle)
{
    AssertNotInCallback(this, "RunReceiveStep");
    if (!m_lock.ReadLock())
        return false;
    const SocketEntry *entry = FindLocked(handle);
    const bool receiving = entry && entry->open && !entry->noReceive;
    const std::uint32_t generation = entry ? entry->generation : 0;
    m_lock.ReadUnlock();
    if (!receiving)
        return false;
    OnReady(platform::net::MakeToken(handle, generation), false);
    m_engine.RunQueuedTasks();
    return true;
}

std::optional<std::uint64_t> CAsyncSocketServ::OnReady(std::uint64_t token, bool mayGoOn)
{
    const std::uint32_t handle = platform::net::TokenHandle(token);
    const std::uint32_t generation = platform::net::TokenGeneration(token);
    Turn turn;
    turn.mayGoOn = mayGoOn;
    for (;;) {
        // Only kMaxReaders holders at once refuse the lock; the engine's
        // threads and the server's callers are far fewer, so this never
        // spins long.
        while (!m_lock.ReadLock())
            std::this_thread::yield();
        SocketEntry *entry = FindLocked(handle);
        // A report taken just before DestroySocket (or a close after an
        // error) finds no entry, a closed one, or a newer socket on the
        // reused handle; so does a thread going on with a socket that was
        // destroyed between two rounds, or while it lingered.
        const bool current = entry && entry->generation == generation && entry->open;
        const DrainEnd end = current ? TurnLocked(handle, *entry, turn) : DrainEnd::Rearmed;
        const int fd = current ? entry->socket.Fd() : -1;
        // Released between rounds, so a writer (DestroySocket, a join) that
        // waits for the lock gets it while the socket is flooded.
        m_lock.ReadUnlock();
        if (end == DrainEnd::Failed)
            CloseAfterError(handle, generation);
        if (end == DrainEnd::Linger) {
            // Outside the lock, so writers are not held up. A DestroySocket
            // meanwhile shuts the socket's receive side, which ends the
            // wait, and the next round finds the entry gone; Shutdown ends
            // it through the engine.
            turn.lingering = true;
            turn.quiet = !m_engine.WaitReadable(fd, m_options.linger);
            continue;
        }
        if (end != DrainEnd::GoOn)
            return turn.kept;
    }
}

CAsyncSocketServ::DrainEnd CAsyncSocketServ::TurnLocked(std::uint32_t handle, SocketEntry &entry, Turn &turn)
{
    // A wait that ran out leaves nothing for a round to read.
    if (turn.lingering && turn.quiet)
        return Rearm(handle, entry);
    int taken = 0;
    const RoundEnd end = DrainLocked(handle, entry, taken);
    turn.sinceYield += taken;
    switch (end) {
    case RoundEnd::Emptied:
        return EmptiedLocked(handle, entry, taken, turn);
    case RoundEnd::Failed:
        return DrainEnd::Failed;
    case RoundEnd::AtLimit:
        break;
    }
    return AtLimitLocked(handle, entry, turn);
}

CAsyncSocketServ::RoundEnd CAsyncSocketServ::DrainLocked(std::uint32_t handle, SocketEntry &entry, int &taken)
{
    Batch batch;
    taken = 0;
    while (taken < kDrainPerWake) {
        ReceiveLocked(entry, static_cast<std::size_t>(kDrainPerWake - taken), batch);
        const std::size_t used = DeliverLocked(handle, entry, batch);
        taken += static_cast<int>(used);
        if (used < batch.made) {
            const ReceiveResult &last = batch.results[used];
            if (last.status == ReceiveResult::Status::WouldBlock)
                return RoundEnd::Emptied;
            if (last.error == EINTR) {
                ++taken;
                continue;
            }
            return IsTransientReceiveError(last.error) ? RoundEnd::Emptied : RoundEnd::Failed;
        }
        // A batch the queue could not fill emptied it; the re-arm (or the
        // lingering wait) looks at the socket again, so nothing that came
        // meanwhile is missed, and the receive that would only say
        // "nothing queued" is saved.
        if (used < batch.asked)
            return RoundEnd::Emptied;
    }
    return RoundEnd::AtLimit;
}

void CAsyncSocketServ::ReceiveLocked(SocketEntry &entry, std::size_t wanted, Batch &batch)
{
    static_assert(kDrainPerWake <= static_cast<int>(platform::net::UdpSocket::kMaxBatch));
    // Every datagram still gets a block of its own, so a client may keep
    // any of them.
    batch.blocks = 0;
    while (batch.blocks < wanted) {
        batch.buffers[batch.blocks] = static_cast<std::uint8_t *>(m_buffers.Alloc());
        if (!batch.buffers[batch.blocks])
            break;
        ++batch.blocks;
    }
    if (batch.blocks == 0)
        batch.buffers[0] = ScratchBuffer();
    batch.asked = batch.blocks == 0 ? 1 : batch.blocks;
    batch.made = entry.socket.ReceiveBatch(batch.buffers, kReceiveBufferSize, batch.results, batch.asked);
}

std::size_t CAsyncSocketServ::DeliverLocked(std::uint32_t handle, SocketEntry &entry, Batch &batch)
{
    const bool scratch = batch.blocks == 0;
    std::size_t used = 0;
    for (; used < batch.made && batch.results[used].status == ReceiveResult::Status::Datagram; ++used) {
        const ReceiveResult &received = batch.results[used];
        std::uint8_t *buffer = scratch ? nullptr : batch.buffers[used];
        // A truncated datagram is dropped but the socket kept: one
        // oversize datagram from anywhere on the LAN must not close a
        // group socket.
        if (scratch)
            m_droppedForBuffers.fetch_add(1, std::memory_order_relaxed);
        const bool deliver = buffer && !received.truncated && received.length != 0 && !m_stopping.load()
                             && entry.client && Accepts(entry, received);
        if (!deliver) {
            m_buffers.Free(buffer);
            continue;
        }
        const CIPAddr source(entry.local.GetInterface(), received.sourcePort, received.sourceAddress);
        CallbackScope scope(this);
        // Called under the shared lock: that is what keeps the entry (and
        // its descriptor) alive and this socket's deliveries one at a time.
        entry.client->ReceivePacket(handle, source, buffer, static_cast<std::uint32_t>(received.length));
    }
    // Blocks the batch left unused go straight back.
    for (std::size_t i = used; i < batch.blocks; ++i)
        m_buffers.Free(batch.buffers[i]);
    return used;
}

CAsyncSocketServ::DrainEnd CAsyncSocketServ::AtLimitLocked(std::uint32_t handle, const SocketEntry &entry,
                                                           Turn &turn)
{
    // The limit is what keeps one flooded socket from starving the others,
    // so it only gives way to them: with nothing else ready an engine
    // thread takes the next round itself, still unarmed, so no other thread
    // can be at the socket meanwhile.
    if (!turn.mayGoOn)
        return Rearm(handle, entry);
    turn.sinceYield = 0;
    std::uint64_t other = 0;
    switch (m_engine.TakeOtherReport(other)) {
    case platform::net::EpollEngine::OtherReport::NoneReady:
        return DrainEnd::GoOn;
    case platform::net::EpollEngine::OtherReport::Taken:
        turn.kept = other;
        break;
    case platform::net::EpollEngine::OtherReport::Unknown:
        break;
    }
    return Rearm(handle, entry);
}

CAsyncSocketServ::DrainEnd CAsyncSocketServ::EmptiedLocked(std::uint32_t handle, const SocketEntry &entry,
                                                           int taken, Turn &turn)
{
    // A server that is stopping re-arms, so that its threads get to the
    // stop report; so does a wait woken with nothing to read.
    if (!turn.mayGoOn || m_stopping.load() || taken == 0 || (!turn.lingering && taken < 2)
        || !m_engine.HasIdleThread())
        return Rearm(handle, entry);
    // Lingering rounds are short, so the limit counts over them: a socket
    // fed without pause must still give way to the others every
    // kDrainPerWake datagrams.
    if (turn.sinceYield >= kDrainPerWake) {
        const DrainEnd end = AtLimitLocked(handle, entry, turn);
        if (end != DrainEnd::GoOn)
            return end;
    }
    return DrainEnd::Linger;
}

CAsyncSocketServ::DrainEnd CAsyncSocketServ::Rearm(std::uint32_t handle, const SocketEntry &entry)
{
    m_engine.Rearm(entry.socket.Fd(), platform::net::MakeToken(handle, entry.generation));
    return DrainEnd::Rearmed;
}

bool CAsyncSocketServ::Accepts(const SocketEntry &entry, const ReceiveResult &received) const
{
    if (!entry.groupSocket)
        return true;
    // The socket is bound to INADDR_ANY:port and so hears the port on every
    // interface; only its own interface's traffic, for its own address or
    // one of its groups, is its.
    if (received.ifindex != entry.ifindex)
        return false;
    return received.destination == entry.interfaceAddress || entry.groups.count(received.destination) != 0;
}

// --- factory -----------------------------------------------------------------

IWinAsyncSocketServ *CreateAsyncSocketServ()
{
    return CreateAsyncSocketServ(AsyncSocketServOptions());
}

IWinAsyncSocketServ *CreateAsyncSocketServ(const AsyncSocketServOptions &options)
{
    return new (std::nothrow) CAsyncSocketServ(options);
}
