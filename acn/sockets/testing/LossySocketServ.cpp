#include "acn/sockets/testing/LossySocketServ.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

std::uint64_t SplitMix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Mixed rather than added, so that neighbouring handles and seeds do not
// give overlapping streams.
std::uint64_t StreamSeed(std::uint64_t seed, std::uint32_t handle, int direction)
{
    return SplitMix(SplitMix(SplitMix(seed) ^ handle) ^ static_cast<std::uint64_t>(direction));
}

int Index(LossySocketServ::Direction direction)
{
    return static_cast<int>(direction);
}

} // namespace

struct LossySocketServ::SocketState
{
    IAsyncSocketClient *client = nullptr;
    std::unique_ptr<Shim> shim;
    // Held while the real client is called, so each socket's datagrams
    // reach it one at a time whichever thread releases them.
    std::mutex deliveryMutex;
    // Keeps each socket's sends in the order the wrapper lets them go.
    std::mutex sendMutex;
    // Set under deliveryMutex once the socket is destroyed.
    bool gone = false;
    // Guarded by the wrapper's m_mutex.
    Lane lanes[2];
};

// The client the inner server calls in place of the real one.
class LossySocketServ::Shim : public IAsyncSocketClient
{
public:
    Shim(LossySocketServ &owner, SocketState &state) : m_owner(owner), m_state(state) {}

    void ReceivePacket(std::uint32_t handle, const CIPAddr &source, std::uint8_t *buffer,
                       std::uint32_t length) override
    {
        m_owner.OnReceive(m_state, handle, source, buffer, length);
    }
    void SocketBad(std::uint32_t handle) override { m_owner.OnSocketBad(m_state, handle); }

private:
    LossySocketServ &m_owner;
    SocketState &m_state;
};

LossySocketServ::LossySocketServ(IAsyncSocketServ &inner, std::uint64_t seed, platform::MonotonicClock &clock)
    : m_inner(inner), m_innerWin(dynamic_cast<IWinAsyncSocketServ *>(&inner)), m_seed(seed), m_clock(clock)
{
    m_pool.Init(kReceiveBufferSize);
}

LossySocketServ::~LossySocketServ()
{
    std::map<std::uint32_t, std::shared_ptr<SocketState>> sockets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sockets.swap(m_sockets);
    }
    for (auto &[handle, state] : sockets) {
        // The inner server must stop calling the shim before it goes.
        m_inner.DestroySocket(handle);
        std::vector<std::uint8_t *> release;
        {
            std::lock_guard<std::mutex> delivery(state->deliveryMutex);
            state->gone = true;
            std::lock_guard<std::mutex> lock(m_mutex);
            release = DropHeldLocked(*state);
        }
        for (std::uint8_t *buffer : release)
            ReleaseHome(buffer);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::uint8_t *block : m_ownOutstanding)
        m_pool.Free(block);
    m_ownOutstanding.clear();
}

void LossySocketServ::SetProfile(Direction direction, const Profile &profile)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_profiles[Index(direction)] = profile;
}

bool LossySocketServ::Script(std::uint32_t handle, Direction direction, const std::vector<Action> &actions)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sockets.find(handle);
    if (it == m_sockets.end())
        return false;
    auto &script = it->second->lanes[Index(direction)].script;
    script.insert(script.end(), actions.begin(), actions.end());
    return true;
}

LossySocketServ::Counters LossySocketServ::GetCounters(Direction direction) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_totals[Index(direction)];
}

LossySocketServ::Counters LossySocketServ::GetCounters(std::uint32_t handle, Direction direction) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sockets.find(handle);
    return it == m_sockets.end() ? Counters{} : it->second->lanes[Index(direction)].counters;
}

std::size_t LossySocketServ::HeldCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t held = 0;
    for (const auto &[handle, state] : m_sockets) {
        (void)handle;
        held += state->lanes[0].held.size() + state->lanes[1].held.size();
    }
    return held;
}

std::int32_t LossySocketServ::OwnOutstandingBuffers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::int32_t>(m_ownOutstanding.size());
}

std::shared_ptr<LossySocketServ::SocketState> LossySocketServ::Find(std::uint32_t handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sockets.find(handle);
    return it == m_sockets.end() ? nullptr : it->second;
}

// --- decisions --------------------------------------------------------------

double LossySocketServ::DrawLocked(std::uint32_t handle, Direction direction, Lane &lane)
{
    // Seeded on first use from the handle the datagram names, which is the
    // same whether the socket's first datagram or its creation comes first.
    if (!lane.seeded) {
        lane.stream.seed(StreamSeed(m_seed, handle, Index(direction)));
        lane.seeded = true;
    }
    // 53 random bits as a fraction in [0, 1): the engine's output is fixed
    // by the standard, a distribution's is not.
    return static_cast<double>(lane.stream() >> 11) * 0x1.0p-53;
}

LossySocketServ::Action LossySocketServ::ChooseLocked(std::uint32_t handle, Direction direction, Lane &lane,
                                                      const Profile &profile)
{
    if (!lane.script.empty()) {
        const Action action = lane.script.front();
        lane.script.pop_front();
        return action;
    }
    const double draw = DrawLocked(handle, direction, lane);
    double edge = profile.drop;
    if (draw < edge)
        return Action::Drop;
    if (draw < (edge += profile.duplicate))
        return Action::Duplicate;
    if (draw < (edge += profile.reorder))
        return Action::Reorder;
    if (draw < (edge += profile.truncate))
        return Action::Truncate;
    if (draw < (edge += profile.delay))
        return Action::Delay;
    return Action::Pass;
}

std::uint8_t *LossySocketServ::CopyToOwnBlockLocked(const std::uint8_t *data, std::uint32_t length)
{
    if (length > m_pool.GetBlockSize())
        return nullptr;
    auto *block = static_cast<std::uint8_t *>(m_pool.Alloc());
    if (!block)
        return nullptr;
    std::memcpy(block, data, length);
    m_ownOutstanding.insert(block);
    return block;
}

std::vector<LossySocketServ::Datagram> LossySocketServ::TakeHeldLocked(Lane &lane, bool all,
                                                                       platform::MonotonicClock::time_point now)
{
    std::vector<Datagram> out;
    for (auto it = lane.held.begin(); it != lane.held.end();) {
        if (all || (it->delayed && it->due <= now)) {
            out.push_back(std::move(it->datagram));
            it = lane.held.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

std::vector<LossySocketServ::Datagram> LossySocketServ::ProcessLocked(std::uint32_t handle, Direction direction,
                                                                      Lane &lane, Datagram arrival,
                                                                      std::vector<std::uint8_t *> &release)
{
    const bool inbound = direction == Direction::Inbound;
    const Profile &profile = m_profiles[Index(direction)];
    Counters &total = m_totals[Index(direction)];
    const auto count = [&](std::uint64_t Counters::*field) {
        ++(lane.counters.*field);
        ++(total.*field);
    };
    const auto now = m_clock.now();

    // What was due before this datagram came goes ahead of it.
    std::vector<Datagram> out = TakeHeldLocked(lane, false, now);

    // Reordered datagrams count the arrivals that overtake them.
    std::vector<Datagram> overtaken;
    for (auto it = lane.held.begin(); it != lane.held.end();) {
        if (!it->delayed && --it->remaining == 0) {
            overtaken.push_back(std::move(it->datagram));
            it = lane.held.erase(it);
        } else {
            ++it;
        }
    }

    count(&Counters::seen);
    const std::uint8_t *data = inbound ? arrival.buffer : arrival.copy.data();
    switch (ChooseLocked(handle, direction, lane, profile)) {
    case Action::Drop:
        count(&Counters::dropped);
        if (inbound)
            release.push_back(arrival.buffer);
        break;
    case Action::Duplicate: {
        Datagram twin;
        twin.address = arrival.address;
        twin.length = arrival.length;
        twin.closeOnError = arrival.closeOnError;
        if (inbound)
            twin.buffer = CopyToOwnBlockLocked(data, arrival.length);
        else
            twin.copy = arrival.copy;
        out.push_back(std::move(arrival));
        if (!inbound || twin.buffer) {
            out.push_back(std::move(twin));
            count(&Counters::duplicated);
        } else {
            count(&Counters::passed);
        }
        break;
    }
    case Action::Reorder: {
        count(&Counters::reordered);
        Held held;
        held.datagram = std::move(arrival);
        held.remaining = std::max<std::uint32_t>(profile.reorderDepth, 1);
        lane.held.push_back(std::move(held));
        break;
    }
    case Action::Truncate: {
        std::uint32_t keep = arrival.length;
        if (arrival.length >= 2) {
            if (profile.truncateTo == 0)
                keep = 1 + static_cast<std::uint32_t>(DrawLocked(handle, direction, lane) * (arrival.length - 1));
            else if (profile.truncateTo < arrival.length)
                keep = profile.truncateTo;
        }
        if (keep < arrival.length) {
            count(&Counters::truncated);
            arrival.length = keep;
            if (!inbound)
                arrival.copy.resize(keep);
        } else {
            count(&Counters::passed);
        }
        out.push_back(std::move(arrival));
        break;
    }
    case Action::Delay: {
        count(&Counters::delayed);
        Held held;
        held.datagram = std::move(arrival);
        held.delayed = true;
        held.due = now + profile.delayBy;
        lane.held.push_back(std::move(held));
        break;
    }
    case Action::Pass:
        count(&Counters::passed);
        out.push_back(std::move(arrival));
        break;
    }
    for (Datagram &datagram : overtaken)
        out.push_back(std::move(datagram));
    return out;
}

// --- inbound ----------------------------------------------------------------

void LossySocketServ::ReleaseHome(std::uint8_t *buffer)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ownOutstanding.erase(buffer) != 0) {
            m_pool.Free(buffer);
            return;
        }
    }
    m_inner.ReleaseBuffer(buffer, 0);
}

void LossySocketServ::ReleaseBuffer(std::uint8_t *buffer, std::uint32_t)
{
    ReleaseHome(buffer);
}

void LossySocketServ::DeliverInbound(SocketState &state, std::uint32_t handle, const std::vector<Datagram> &out,
                                     const std::vector<std::uint8_t *> &release)
{
    for (std::uint8_t *buffer : release)
        ReleaseHome(buffer);
    bool stopping;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopping = m_stopping;
    }
    for (const Datagram &datagram : out) {
        if (stopping || state.gone || !state.client)
            ReleaseHome(datagram.buffer);
        else
            state.client->ReceivePacket(handle, datagram.address, datagram.buffer, datagram.length);
    }
}

void LossySocketServ::OnReceive(SocketState &state, std::uint32_t handle, const CIPAddr &source,
                                std::uint8_t *buffer, std::uint32_t length)
{
    std::lock_guard<std::mutex> delivery(state.deliveryMutex);
    std::vector<Datagram> out;
    std::vector<std::uint8_t *> release;
    if (state.gone) {
        release.push_back(buffer);
    } else {
        Datagram arrival;
        arrival.address = source;
        arrival.buffer = buffer;
        arrival.length = length;
        std::lock_guard<std::mutex> lock(m_mutex);
        out = ProcessLocked(handle, Direction::Inbound, state.lanes[Index(Direction::Inbound)], std::move(arrival),
                            release);
    }
    DeliverInbound(state, handle, out, release);
}

void LossySocketServ::OnSocketBad(SocketState &state, std::uint32_t handle)
{
    std::lock_guard<std::mutex> delivery(state.deliveryMutex);
    if (!state.gone && state.client)
        state.client->SocketBad(handle);
}

// --- outbound ---------------------------------------------------------------

void LossySocketServ::SendOutbound(std::uint32_t handle, const std::vector<Datagram> &out)
{
    for (const Datagram &datagram : out)
        m_inner.SendTo(handle, datagram.address, datagram.copy.data(), datagram.length, datagram.closeOnError);
}

void LossySocketServ::SendTo(std::uint32_t handle, const CIPAddr &destination, const std::uint8_t *data,
                             std::uint32_t length, bool closeOnError)
{
    std::shared_ptr<SocketState> state = Find(handle);
    if (!state) {
        m_inner.SendTo(handle, destination, data, length, closeOnError);
        return;
    }
    std::lock_guard<std::mutex> sending(state->sendMutex);
    Datagram departure;
    departure.address = destination;
    departure.copy.assign(data, data + length);
    departure.length = length;
    departure.closeOnError = closeOnError;
    std::vector<Datagram> out;
    std::vector<std::uint8_t *> unused;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        out = ProcessLocked(handle, Direction::Outbound, state->lanes[Index(Direction::Outbound)],
                            std::move(departure), unused);
    }
    SendOutbound(handle, out);
}

void LossySocketServ::SendToChain(std::uint32_t handle, const CIPAddr &destination, const SendChainPiece *chain,
                                  bool closeOnError)
{
    const JoinedSendChain joined = JoinSendChain(chain);
    if (joined.data)
        SendTo(handle, destination, joined.data.get(), joined.length, closeOnError);
}

// --- held datagrams ---------------------------------------------------------

bool LossySocketServ::Drain(std::uint32_t handle, const std::shared_ptr<SocketState> &state, bool all)
{
    bool any = false;
    {
        std::lock_guard<std::mutex> delivery(state->deliveryMutex);
        std::vector<Datagram> out;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            out = TakeHeldLocked(state->lanes[Index(Direction::Inbound)], all, m_clock.now());
        }
        any = !out.empty();
        DeliverInbound(*state, handle, out, {});
    }
    {
        std::lock_guard<std::mutex> sending(state->sendMutex);
        std::vector<Datagram> out;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            out = TakeHeldLocked(state->lanes[Index(Direction::Outbound)], all, m_clock.now());
        }
        any = any || !out.empty();
        SendOutbound(handle, out);
    }
    return any;
}

bool LossySocketServ::Poll()
{
    std::map<std::uint32_t, std::shared_ptr<SocketState>> sockets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sockets = m_sockets;
    }
    bool any = false;
    for (const auto &[handle, state] : sockets)
        any = Drain(handle, state, false) || any;
    return any;
}

void LossySocketServ::Flush()
{
    std::map<std::uint32_t, std::shared_ptr<SocketState>> sockets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sockets = m_sockets;
    }
    for (const auto &[handle, state] : sockets)
        Drain(handle, state, true);
}

void LossySocketServ::Flush(std::uint32_t handle)
{
    if (std::shared_ptr<SocketState> state = Find(handle))
        Drain(handle, state, true);
}

// --- sockets ----------------------------------------------------------------

std::vector<std::uint8_t *> LossySocketServ::DropHeldLocked(SocketState &state)
{
    // Outbound datagrams own their copies; inbound ones hold a buffer that
    // must go home.
    std::vector<std::uint8_t *> release;
    for (Held &held : state.lanes[Index(Direction::Inbound)].held)
        release.push_back(held.datagram.buffer);
    state.lanes[Index(Direction::Inbound)].held.clear();
    state.lanes[Index(Direction::Outbound)].held.clear();
    return release;
}

bool LossySocketServ::Wrap(IAsyncSocketClient *client, std::uint32_t &handle,
                           const std::function<bool(IAsyncSocketClient *, std::uint32_t &)> &create)
{
    auto state = std::make_shared<SocketState>();
    state->client = client;
    state->shim = std::make_unique<Shim>(*this, *state);
    std::uint32_t made = kInvalidHandle;
    if (!create(state->shim.get(), made))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sockets[made] = state;
    }
    handle = made;
    return true;
}

bool LossySocketServ::CreateSocket(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                                   std::uint16_t &port, std::uint32_t receiveSize, bool noReceive)
{
    return Wrap(client, handle, [&](IAsyncSocketClient *shim, std::uint32_t &made) {
        return m_inner.CreateSocket(shim, netIntf, made, port, receiveSize, noReceive);
    });
}

bool LossySocketServ::CreateSocketAlias(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                                        std::uint16_t &port, std::uint32_t receiveSize, bool noReceive)
{
    return Wrap(client, handle, [&](IAsyncSocketClient *shim, std::uint32_t &made) {
        return m_inner.CreateSocketAlias(shim, netIntf, made, port, receiveSize, noReceive);
    });
}

bool LossySocketServ::CreateMulticastSocket(IAsyncSocketClient *client, const CIPAddr &group, std::uint32_t &handle,
                                            std::uint32_t receiveSize, bool noReceive)
{
    return Wrap(client, handle, [&](IAsyncSocketClient *shim, std::uint32_t &made) {
        return m_inner.CreateMulticastSocket(shim, group, made, receiveSize, noReceive);
    });
}

void LossySocketServ::DestroySocket(std::uint32_t handle)
{
    std::shared_ptr<SocketState> state = Find(handle);
    // After this returns the inner server calls the shim no more.
    m_inner.DestroySocket(handle);
    if (!state)
        return;
    std::vector<std::uint8_t *> release;
    {
        // Waits out a Flush or Poll that is delivering to the socket.
        std::lock_guard<std::mutex> delivery(state->deliveryMutex);
        std::lock_guard<std::mutex> sending(state->sendMutex);
        state->gone = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        release = DropHeldLocked(*state);
        // The inner server may have handed the handle out again meanwhile.
        auto it = m_sockets.find(handle);
        if (it != m_sockets.end() && it->second == state)
            m_sockets.erase(it);
    }
    for (std::uint8_t *buffer : release)
        ReleaseHome(buffer);
}

// --- life -------------------------------------------------------------------

bool LossySocketServ::Startup(std::int32_t priority)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = false;
    }
    return m_innerWin ? m_innerWin->Startup(priority) : true;
}

std::int32_t LossySocketServ::Shutdown()
{
    SetStopping();
    const std::int32_t result = m_innerWin ? m_innerWin->Shutdown() : 0;
    std::map<std::uint32_t, std::shared_ptr<SocketState>> sockets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sockets = m_sockets;
        // The inner server's shutdown removed its sockets; an inner server
        // that cannot shut down keeps them, and so the wrapper its shims.
        if (m_innerWin)
            m_sockets.clear();
    }
    for (const auto &[handle, state] : sockets) {
        (void)handle;
        std::vector<std::uint8_t *> release;
        {
            std::lock_guard<std::mutex> delivery(state->deliveryMutex);
            std::lock_guard<std::mutex> sending(state->sendMutex);
            std::lock_guard<std::mutex> lock(m_mutex);
            release = DropHeldLocked(*state);
        }
        for (std::uint8_t *buffer : release)
            ReleaseHome(buffer);
    }
    return result;
}

void LossySocketServ::SetStopping()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    if (m_innerWin)
        m_innerWin->SetStopping();
}
