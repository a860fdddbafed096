#include "acn/sockets/testing/FakeSocketServ.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The server whose client this thread is calling, so that calls a real
// server would deadlock on are counted instead of hanging the test.
thread_local const FakeSocketServ *t_callingClientOf = nullptr;

class CallbackScope
{
public:
    explicit CallbackScope(const FakeSocketServ *server) : m_previous(t_callingClientOf)
    {
        t_callingClientOf = server;
    }
    ~CallbackScope() { t_callingClientOf = m_previous; }
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;

private:
    const FakeSocketServ *m_previous;
};

constexpr std::uint16_t kFirstEphemeralPort = 49152;

// Groups are held by address alone: a join names the group, not a port or
// an interface.
CIPAddr GroupKey(const CIPAddr &group)
{
    CIPAddr key;
    key.SetIPv6(group.GetAddressBytes());
    return key;
}

bool SameAddress(const CIPAddr &a, const CIPAddr &b)
{
    return std::memcmp(a.GetAddressBytes(), b.GetAddressBytes(), CIPAddr::kAddressSize) == 0;
}

} // namespace

NetIntfInfo FakeSocketServ::MakeNetIntf(std::string_view address, std::string_view netmask, std::string_view name)
{
    NetIntfInfo info;
    info.address = CIPAddr(address);
    info.address.SetInterface(-1);
    info.address.SetPort(0);
    info.netmask = CIPAddr(netmask);
    info.netmask.SetInterface(-1);
    info.netmask.SetPort(0);
    info.gateway.SetIPv4(0);
    NetIntfInfo::SetText(info.name, name);
    NetIntfInfo::SetText(info.description, name);
    return info;
}

FakeSocketServ::FakeSocketServ(std::vector<NetIntfInfo> interfaces, std::int32_t defaultId)
{
    m_interfaces.records = std::move(interfaces);
    const auto count = static_cast<std::int32_t>(m_interfaces.records.size());
    for (std::int32_t i = 0; i < count; ++i)
        m_interfaces.records[static_cast<std::size_t>(i)].id = static_cast<std::uint32_t>(i);
    if (count == 0)
        m_interfaces.defaultId = -1;
    else if (defaultId < 0 || defaultId >= count)
        m_interfaces.defaultId = 0;
    else
        m_interfaces.defaultId = defaultId;
    m_pool.Init(kReceiveBufferSize);
}

FakeSocketServ::~FakeSocketServ()
{
    // Blocks still held by clients are freed with the pool; the test's
    // balance checks are what catch them.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::uint8_t *block : m_outstanding)
        m_pool.Free(block);
    m_outstanding.clear();
}

void FakeSocketServ::NoteCallbackViolation()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_callbackViolations;
}

// --- interface list ---------------------------------------------------------

std::int32_t FakeSocketServ::GetNetIntfCount()
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::int32_t>(m_interfaces.records.size());
}

void FakeSocketServ::CopyNetIntfInfo(std::vector<NetIntfInfo> &out)
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    std::lock_guard<std::mutex> lock(m_mutex);
    out = m_interfaces.records;
}

bool FakeSocketServ::GetNetIntfInfo(std::int32_t index, NetIntfInfo &out)
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || index >= static_cast<std::int32_t>(m_interfaces.records.size()))
        return false;
    out = m_interfaces.records[static_cast<std::size_t>(index)];
    return true;
}

std::int32_t FakeSocketServ::GetDefaultNetIntf()
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interfaces.defaultId;
}

std::int32_t FakeSocketServ::FindNetIntf(const CIPAddr &address, bool &usedDefault)
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interfaces.Find(address, usedDefault);
}

bool FakeSocketServ::GetNetIntfAddress(std::int32_t id, CIPAddr &address)
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (id < 0 || id >= static_cast<std::int32_t>(m_interfaces.records.size()))
        return false;
    address = m_interfaces.records[static_cast<std::size_t>(id)].address;
    address.SetInterface(id);
    address.SetPort(0);
    return true;
}

// --- buffers ----------------------------------------------------------------

void FakeSocketServ::ReleaseBuffer(std::uint8_t *buffer, std::uint32_t)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_outstanding.erase(buffer) == 0) {
        ++m_foreignReleases;
        return;
    }
    m_pool.Free(buffer);
}

// --- sockets ----------------------------------------------------------------

bool FakeSocketServ::PortFreeLocked(const CIPAddr &address, std::uint16_t port, bool groupSocket) const
{
    for (const auto &[handle, entry] : m_sockets) {
        (void)handle;
        if (!entry.open || entry.local.GetPort() != port)
            continue;
        // Group sockets bind the wildcard address with address reuse, so
        // they share a port with each other and with nothing else.
        if (groupSocket && entry.groupSocket)
            continue;
        if (groupSocket || entry.groupSocket || SameAddress(entry.local, address))
            return false;
    }
    return true;
}

bool FakeSocketServ::CreateEntry(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                                 std::uint16_t &port, std::uint32_t receiveSize, bool noReceive, bool groupSocket)
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (netIntf < 0 || netIntf >= static_cast<std::int32_t>(m_interfaces.records.size()) ||
        receiveSize > kReceiveBufferSize)
        return false;
    CIPAddr local = m_interfaces.records[static_cast<std::size_t>(netIntf)].address;
    bool zero = true;
    for (std::size_t i = 0; i < CIPAddr::kAddressSize; ++i)
        zero = zero && local.GetAddressBytes()[i] == 0;
    if (zero)
        return false;
    local.SetInterface(netIntf);

    std::uint16_t bound = port;
    if (bound == 0) {
        // Like the kernel: a port no socket uses, whatever its address.
        for (std::uint32_t tries = 0; tries <= 65535u - kFirstEphemeralPort && bound == 0; ++tries) {
            const std::uint16_t candidate = m_nextPort;
            m_nextPort = m_nextPort == 65535 ? kFirstEphemeralPort : static_cast<std::uint16_t>(m_nextPort + 1);
            const bool used = std::any_of(m_sockets.begin(), m_sockets.end(), [&](const auto &item) {
                return item.second.open && item.second.local.GetPort() == candidate;
            });
            if (!used)
                bound = candidate;
        }
        if (bound == 0)
            return false;
    } else if (!PortFreeLocked(local, bound, groupSocket)) {
        return false;
    }
    local.SetPort(bound);

    std::uint32_t candidate = m_nextHandle;
    for (std::uint64_t tries = 0; m_sockets.count(candidate) != 0; ++tries) {
        if (tries >= kInvalidHandle)
            return false;
        candidate = candidate >= kInvalidHandle - 1 ? 0 : candidate + 1;
    }
    Entry &entry = m_sockets[candidate];
    entry.groupSocket = groupSocket;
    entry.noReceive = noReceive;
    entry.receiveSize = receiveSize;
    entry.local = local;
    entry.client = client;
    handle = candidate;
    port = bound;
    m_nextHandle = candidate >= kInvalidHandle - 1 ? 0 : candidate + 1;
    return true;
}

bool FakeSocketServ::CreateSocket(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                                  std::uint16_t &port, std::uint32_t receiveSize, bool noReceive)
{
    return CreateEntry(client, netIntf, handle, port, receiveSize, noReceive, false);
}

bool FakeSocketServ::CreateSocketAlias(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                                       std::uint16_t &port, std::uint32_t receiveSize, bool noReceive)
{
    return CreateEntry(client, netIntf, handle, port, receiveSize, noReceive, true);
}

bool FakeSocketServ::CreateMulticastSocket(IAsyncSocketClient *client, const CIPAddr &group, std::uint32_t &handle,
                                           std::uint32_t receiveSize, bool noReceive)
{
    std::uint16_t port = group.GetPort();
    std::uint32_t created = kInvalidHandle;
    if (!CreateEntry(client, group.GetInterface(), created, port, receiveSize, noReceive, true))
        return false;
    if (!JoinGroup(created, group)) {
        DestroySocket(created);
        return false;
    }
    handle = created;
    return true;
}

void FakeSocketServ::DestroySocket(std::uint32_t handle)
{
    const bool inCallback = t_callingClientOf == this;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (inCallback)
            ++m_callbackViolations;
        m_sockets.erase(handle);
    }
    m_received.notify_all();
    // A delivery that found the entry before it went may still be in its
    // client; waiting for it keeps the promise that nothing is delivered
    // once this returns.
    if (!inCallback)
        std::lock_guard<std::mutex> wait(m_deliveryMutex);
}

std::int32_t FakeSocketServ::ReceiveFrom(std::uint32_t handle, CIPAddr &source, std::uint8_t *buffer,
                                         std::uint32_t size)
{
    if (t_callingClientOf == this) {
        NoteCallbackViolation();
        return -1;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        auto it = m_sockets.find(handle);
        if (it == m_sockets.end() || !it->second.open || m_stopping)
            return -1;
        if (!it->second.receiveQueue.empty()) {
            Received received = std::move(it->second.receiveQueue.front());
            it->second.receiveQueue.pop_front();
            const std::uint32_t n = std::min(size, static_cast<std::uint32_t>(received.data.size()));
            if (n > 0)
                std::memcpy(buffer, received.data.data(), n);
            source = received.source;
            return static_cast<std::int32_t>(n);
        }
        m_received.wait(lock);
    }
}

bool FakeSocketServ::GetSocketNetIntfAddress(std::uint32_t handle, CIPAddr &address)
{
    if (!GetSocketAddress(handle, address))
        return false;
    address.SetPort(0);
    return true;
}

bool FakeSocketServ::GetSocketAddress(std::uint32_t handle, CIPAddr &address)
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sockets.find(handle);
    if (it == m_sockets.end())
        return false;
    address = it->second.local;
    return true;
}

std::uint32_t FakeSocketServ::GetSocketBufferSize(std::uint32_t handle)
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sockets.find(handle);
    return it == m_sockets.end() ? 0 : it->second.receiveSize;
}

// --- groups -----------------------------------------------------------------

bool FakeSocketServ::CanJoinGroup(std::uint32_t handle, const CIPAddr &group)
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sockets.find(handle);
    if (it == m_sockets.end() || !it->second.open || !it->second.groupSocket)
        return false;
    const auto &groups = it->second.groups;
    return groups.count(GroupKey(group)) != 0 || groups.size() < kMaxGroupsPerSocket;
}

bool FakeSocketServ::IsJoined(std::uint32_t handle, const CIPAddr &group)
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sockets.find(handle);
    return it != m_sockets.end() && it->second.groups.count(GroupKey(group)) != 0;
}

bool FakeSocketServ::JoinGroup(std::uint32_t handle, const CIPAddr &group)
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    if (!group.IsMulticast())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sockets.find(handle);
    if (it == m_sockets.end() || !it->second.open || !it->second.groupSocket)
        return false;
    auto &groups = it->second.groups;
    auto held = groups.find(GroupKey(group));
    if (held != groups.end()) {
        ++held->second;
        return true;
    }
    if (groups.size() >= kMaxGroupsPerSocket)
        return false;
    groups.emplace(GroupKey(group), 1);
    return true;
}

bool FakeSocketServ::LeaveGroup(std::uint32_t handle, const CIPAddr &group, bool &left)
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    left = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sockets.find(handle);
    if (it == m_sockets.end() || !it->second.open)
        return false;
    auto &groups = it->second.groups;
    auto held = groups.find(GroupKey(group));
    if (held == groups.end())
        return false;
    if (--held->second > 0)
        return false;
    groups.erase(held);
    return true;
}

// --- sending ----------------------------------------------------------------

std::vector<std::uint32_t> FakeSocketServ::SwitchTargetsLocked(const Entry &sender, const CIPAddr &destination) const
{
    std::vector<std::uint32_t> targets;
    if (destination.IsMulticast()) {
        const CIPAddr key = GroupKey(destination);
        for (const auto &[handle, entry] : m_sockets) {
            if (entry.open && entry.groupSocket && entry.local.GetPort() == destination.GetPort() &&
                entry.local.GetInterface() == sender.local.GetInterface() && entry.groups.count(key) != 0)
                targets.push_back(handle);
        }
        return targets;
    }
    // Unicast reaches the socket bound to exactly address:port, else one
    // group socket on an interface with that address (the kernel hands a
    // unicast datagram to one of the sockets sharing a port).
    std::uint32_t groupTarget = kInvalidHandle;
    for (const auto &[handle, entry] : m_sockets) {
        if (!entry.open || entry.local.GetPort() != destination.GetPort() || !SameAddress(entry.local, destination))
            continue;
        if (!entry.groupSocket) {
            targets.push_back(handle);
            return targets;
        }
        if (groupTarget == kInvalidHandle)
            groupTarget = handle;
    }
    if (groupTarget != kInvalidHandle)
        targets.push_back(groupTarget);
    return targets;
}

void FakeSocketServ::SendTo(std::uint32_t handle, const CIPAddr &destination, const std::uint8_t *data,
                            std::uint32_t length, bool)
{
    if (t_callingClientOf == this)
        NoteCallbackViolation();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sockets.find(handle);
    if (it == m_sockets.end() || !it->second.open)
        return;
    SentDatagram sent;
    sent.handle = handle;
    sent.source = it->second.local;
    sent.destination = destination;
    sent.data.assign(data, data + length);
    if (m_switching) {
        Pending pending;
        pending.targets = SwitchTargetsLocked(it->second, destination);
        if (!pending.targets.empty()) {
            pending.source = sent.source;
            pending.data = sent.data;
            m_pending.push_back(std::move(pending));
        }
    }
    m_sent.push_back(std::move(sent));
}

void FakeSocketServ::SendToChain(std::uint32_t handle, const CIPAddr &destination, const SendChainPiece *chain,
                                 bool closeOnError)
{
    const JoinedSendChain joined = JoinSendChain(chain);
    if (joined.data)
        SendTo(handle, destination, joined.data.get(), joined.length, closeOnError);
}

// --- life -------------------------------------------------------------------

bool FakeSocketServ::Startup(std::int32_t)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = false;
    m_nextHandle = 0;
    return !m_interfaces.records.empty();
}

std::int32_t FakeSocketServ::Shutdown()
{
    const bool inCallback = t_callingClientOf == this;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (inCallback)
            ++m_callbackViolations;
        m_stopping = true;
        m_sockets.clear();
        m_pending.clear();
    }
    m_received.notify_all();
    if (!inCallback)
        std::lock_guard<std::mutex> wait(m_deliveryMutex);
    return 0;
}

void FakeSocketServ::SetStopping()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_received.notify_all();
}

// --- the test's side ----------------------------------------------------------

void FakeSocketServ::SetNextHandle(std::uint32_t handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextHandle = handle;
}

void FakeSocketServ::SetSwitching(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_switching = on;
}

std::vector<FakeSocketServ::SentDatagram> FakeSocketServ::Sent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

std::vector<FakeSocketServ::SentDatagram> FakeSocketServ::TakeSent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_sent, {});
}

bool FakeSocketServ::DeliverOne(std::uint32_t handle, const CIPAddr &source, const std::uint8_t *data,
                                 std::uint32_t length)
{
    IAsyncSocketClient *client = nullptr;
    CIPAddr from = source;
    std::uint8_t *buffer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_sockets.find(handle);
        if (m_stopping || it == m_sockets.end() || !it->second.open || length == 0 || length > kReceiveBufferSize)
            return false;
        Entry &entry = it->second;
        from.SetInterface(entry.local.GetInterface());
        if (entry.noReceive) {
            entry.receiveQueue.push_back(Received{from, std::vector<std::uint8_t>(data, data + length)});
            m_received.notify_all();
            return true;
        }
        if (!entry.client)
            return false;
        buffer = static_cast<std::uint8_t *>(m_pool.Alloc());
        if (!buffer)
            return false;
        std::memcpy(buffer, data, length);
        m_outstanding.insert(buffer);
        client = entry.client;
    }
    CallbackScope scope(this);
    client->ReceivePacket(handle, from, buffer, length);
    return true;
}

bool FakeSocketServ::Inject(std::uint32_t handle, const CIPAddr &source, const std::uint8_t *data,
                            std::uint32_t length)
{
    if (t_callingClientOf == this) {
        NoteCallbackViolation();
        return false;
    }
    std::lock_guard<std::mutex> delivery(m_deliveryMutex);
    return DeliverOne(handle, source, data, length);
}

bool FakeSocketServ::InjectSocketBad(std::uint32_t handle)
{
    if (t_callingClientOf == this) {
        NoteCallbackViolation();
        return false;
    }
    std::lock_guard<std::mutex> delivery(m_deliveryMutex);
    IAsyncSocketClient *client = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_sockets.find(handle);
        if (it == m_sockets.end() || !it->second.open)
            return false;
        it->second.open = false;
        it->second.groups.clear();
        it->second.receiveQueue.clear();
        if (!m_stopping)
            client = it->second.client;
    }
    m_received.notify_all();
    if (client) {
        CallbackScope scope(this);
        client->SocketBad(handle);
    }
    return true;
}

std::size_t FakeSocketServ::DeliverPending()
{
    if (t_callingClientOf == this) {
        NoteCallbackViolation();
        return 0;
    }
    std::deque<Pending> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        batch.swap(m_pending);
    }
    std::size_t calls = 0;
    for (const Pending &pending : batch) {
        for (std::uint32_t target : pending.targets) {
            std::lock_guard<std::mutex> delivery(m_deliveryMutex);
            if (DeliverOne(target, pending.source, pending.data.data(),
                           static_cast<std::uint32_t>(pending.data.size())))
                ++calls;
        }
    }
    return calls;
}

std::size_t FakeSocketServ::DeliverAll(std::size_t maxRounds)
{
    std::size_t calls = 0;
    for (std::size_t round = 0; round < maxRounds && PendingCount() > 0; ++round)
        calls += DeliverPending();
    return calls;
}

std::size_t FakeSocketServ::PendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

std::int32_t FakeSocketServ::OutstandingBuffers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::int32_t>(m_outstanding.size());
}

std::int32_t FakeSocketServ::ForeignReleases() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_foreignReleases;
}

std::int32_t FakeSocketServ::CallbackViolations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callbackViolations;
}

std::size_t FakeSocketServ::SocketCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sockets.size();
}
