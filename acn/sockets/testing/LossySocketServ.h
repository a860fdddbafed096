#pragma once

#include "acn/base/CBlockPool.h"
#include "acn/base/CIPAddr.h"
#include "acn/sockets/IAsyncSocketServ.h"
#include "platform/MonotonicClock.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <vector>

// A bad network between a client and any socket server: wraps the server
// and, in both directions, drops, duplicates, reorders, truncates or delays
// datagrams. Every decision comes from a random stream of the socket's own,
// derived from (seed, handle, direction), so one seed gives the same losses
// on every run whatever the other sockets and threads do.
//
// Received datagrams pass through a client of the wrapper's own, which the
// inner server calls; the wrapper calls the socket's real client while it
// holds that socket's delivery lock, so each socket's datagrams still arrive
// one at a time, whether they come from the inner server's thread or from a
// Flush or Poll on the test's thread.
//
// Buffers: a datagram held back keeps the inner server's buffer until it is
// delivered or dropped; a duplicate lives in a block of the wrapper's own
// pool. ReleaseBuffer sends every block home.
//
// The inner server must outlive the wrapper; the wrapper's destructor
// destroys the sockets still open through it.
class LossySocketServ : public IWinAsyncSocketServ
{
public:
    enum class Direction { Inbound = 0, Outbound = 1 };

    enum class Action { Pass, Drop, Duplicate, Reorder, Truncate, Delay };

    // Chances per datagram, drawn once each in the order below; their sum
    // must not exceed 1, the rest passes unharmed.
    struct Profile
    {
        double drop = 0;
        double duplicate = 0;
        // A reordered datagram waits until reorderDepth later datagrams of
        // its socket and direction have arrived (or until Flush).
        double reorder = 0;
        std::uint32_t reorderDepth = 1;
        // A truncated datagram keeps truncateTo bytes, or with 0 a random
        // length from 1 to one less than it had. One-byte datagrams pass.
        double truncate = 0;
        std::uint32_t truncateTo = 0;
        // A delayed datagram waits delay on the clock, then goes with the
        // next Poll, Flush or datagram of its socket and direction.
        double delay = 0;
        std::chrono::milliseconds delayBy{10};
    };

    struct Counters
    {
        std::uint64_t seen = 0;
        std::uint64_t passed = 0;
        std::uint64_t dropped = 0;
        std::uint64_t duplicated = 0;
        std::uint64_t reordered = 0;
        std::uint64_t truncated = 0;
        std::uint64_t delayed = 0;
    };

    // Startup, Shutdown and SetStopping reach the inner server only when it
    // is an IWinAsyncSocketServ.
    LossySocketServ(IAsyncSocketServ &inner, std::uint64_t seed,
                    platform::MonotonicClock &clock = platform::MonotonicClock::system());
    ~LossySocketServ() override;
    LossySocketServ(const LossySocketServ &) = delete;
    LossySocketServ &operator=(const LossySocketServ &) = delete;

    void SetProfile(Direction direction, const Profile &profile);
    // The next datagrams of this socket and direction take these actions in
    // order, without drawing from the socket's stream; then the profile
    // rules again. False for a socket not made through the wrapper.
    bool Script(std::uint32_t handle, Direction direction, const std::vector<Action> &actions);

    // Sends every delayed datagram whose time has come; false for none.
    bool Poll();
    // Sends every held datagram (delayed or reordered) of every socket now,
    // in the order they were held.
    void Flush();
    void Flush(std::uint32_t handle);

    Counters GetCounters(Direction direction) const;
    Counters GetCounters(std::uint32_t handle, Direction direction) const;
    // Datagrams held back now, over all sockets and both directions.
    std::size_t HeldCount() const;
    // Duplicates handed to clients and not yet released.
    std::int32_t OwnOutstandingBuffers() const;

    // --- IAsyncSocketServ ----------------------------------------------
    std::int32_t GetNetIntfCount() override { return m_inner.GetNetIntfCount(); }
    void CopyNetIntfInfo(std::vector<NetIntfInfo> &out) override { m_inner.CopyNetIntfInfo(out); }
    bool GetNetIntfInfo(std::int32_t index, NetIntfInfo &out) override { return m_inner.GetNetIntfInfo(index, out); }
    std::int32_t GetDefaultNetIntf() override { return m_inner.GetDefaultNetIntf(); }
    std::int32_t FindNetIntf(const CIPAddr &address, bool &usedDefault) override
    {
        return m_inner.FindNetIntf(address, usedDefault);
    }
    void ReleaseBuffer(std::uint8_t *buffer, std::uint32_t unused) override;
    bool CreateSocketAlias(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                           std::uint16_t &port, std::uint32_t receiveSize, bool noReceive) override;
    bool CreateMulticastSocket(IAsyncSocketClient *client, const CIPAddr &group, std::uint32_t &handle,
                               std::uint32_t receiveSize, bool noReceive) override;
    bool CanJoinGroup(std::uint32_t handle, const CIPAddr &group) override
    {
        return m_inner.CanJoinGroup(handle, group);
    }
    bool IsJoined(std::uint32_t handle, const CIPAddr &group) override { return m_inner.IsJoined(handle, group); }
    bool JoinGroup(std::uint32_t handle, const CIPAddr &group) override { return m_inner.JoinGroup(handle, group); }
    bool LeaveGroup(std::uint32_t handle, const CIPAddr &group, bool &left) override
    {
        return m_inner.LeaveGroup(handle, group, left);
    }
    bool CreateSocket(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                      std::uint16_t &port, std::uint32_t receiveSize, bool noReceive) override;
    // Held datagrams of the socket are dropped.
    void DestroySocket(std::uint32_t handle) override;
    // Passes straight through: a blocking read is the caller's own pace.
    std::int32_t ReceiveFrom(std::uint32_t handle, CIPAddr &source, std::uint8_t *buffer,
                             std::uint32_t size) override
    {
        return m_inner.ReceiveFrom(handle, source, buffer, size);
    }
    bool GetNetIntfAddress(std::int32_t id, CIPAddr &address) override
    {
        return m_inner.GetNetIntfAddress(id, address);
    }
    bool GetSocketNetIntfAddress(std::uint32_t handle, CIPAddr &address) override
    {
        return m_inner.GetSocketNetIntfAddress(handle, address);
    }
    bool GetSocketAddress(std::uint32_t handle, CIPAddr &address) override
    {
        return m_inner.GetSocketAddress(handle, address);
    }
    std::uint32_t GetSocketBufferSize(std::uint32_t handle) override { return m_inner.GetSocketBufferSize(handle); }
    // The pieces are joined first so that the losses apply to the datagram.
    void SendToChain(std::uint32_t handle, const CIPAddr &destination, const SendChainPiece *chain,
                     bool closeOnError) override;
    void SendTo(std::uint32_t handle, const CIPAddr &destination, const std::uint8_t *data,
                std::uint32_t length, bool closeOnError) override;

    // --- IWinAsyncSocketServ -------------------------------------------
    bool Startup(std::int32_t priority) override;
    // Drops every held datagram, then shuts the inner server down.
    std::int32_t Shutdown() override;
    void SetStopping() override;

private:
    class Shim;
    struct SocketState;

    // One datagram in flight through the wrapper. Inbound ones point at the
    // inner server's buffer (or a block of the own pool); outbound ones own
    // a copy, since the caller's data is gone once SendTo returns.
    struct Datagram
    {
        CIPAddr address; // inbound: the source; outbound: the destination
        std::uint8_t *buffer = nullptr;
        std::uint32_t length = 0;
        std::vector<std::uint8_t> copy;
        bool closeOnError = false;
    };

    struct Held
    {
        Datagram datagram;
        // Reordered: later datagrams still to wait for; delayed: 0.
        std::uint32_t remaining = 0;
        bool delayed = false;
        platform::MonotonicClock::time_point due;
    };

    struct Lane
    {
        bool seeded = false;
        std::mt19937_64 stream;
        std::deque<Action> script;
        std::deque<Held> held;
        Counters counters;
    };

    // Makes a socket through create with the wrapper's own client in front
    // of client.
    bool Wrap(IAsyncSocketClient *client, std::uint32_t &handle,
              const std::function<bool(IAsyncSocketClient *, std::uint32_t &)> &create);
    std::shared_ptr<SocketState> Find(std::uint32_t handle) const;
    // Forgets the socket's held datagrams in both directions and returns the
    // inbound buffers, which the caller sends home once m_mutex is released.
    std::vector<std::uint8_t *> DropHeldLocked(SocketState &state);

    // Runs one arrival through the lane under m_mutex and returns what goes
    // out now, in order; dropped inbound buffers go to release.
    std::vector<Datagram> ProcessLocked(std::uint32_t handle, Direction direction, Lane &lane, Datagram arrival,
                                        std::vector<std::uint8_t *> &release);
    std::vector<Datagram> TakeHeldLocked(Lane &lane, bool all, platform::MonotonicClock::time_point now);
    Action ChooseLocked(std::uint32_t handle, Direction direction, Lane &lane, const Profile &profile);
    double DrawLocked(std::uint32_t handle, Direction direction, Lane &lane);
    std::uint8_t *CopyToOwnBlockLocked(const std::uint8_t *data, std::uint32_t length);

    void OnReceive(SocketState &state, std::uint32_t handle, const CIPAddr &source, std::uint8_t *buffer,
                   std::uint32_t length);
    void OnSocketBad(SocketState &state, std::uint32_t handle);
    // Caller holds the socket's delivery lock.
    void DeliverInbound(SocketState &state, std::uint32_t handle, const std::vector<Datagram> &out,
                        const std::vector<std::uint8_t *> &release);
    // Caller holds the socket's send lock.
    void SendOutbound(std::uint32_t handle, const std::vector<Datagram> &out);
    void ReleaseHome(std::uint8_t *buffer);
    // Sends (all or just the due) held datagrams of one socket; returns
    // whether any went.
    bool Drain(std::uint32_t handle, const std::shared_ptr<SocketState> &state, bool all);

    IAsyncSocketServ &m_inner;
    IWinAsyncSocketServ *m_innerWin;
    const std::uint64_t m_seed;
    platform::MonotonicClock &m_clock;

    // Guards the tables, lanes, profiles and the own pool's bookkeeping;
    // never held while calling the inner server or a client.
    mutable std::mutex m_mutex;
    Profile m_profiles[2];
    // Totals over every socket, also those destroyed since.
    Counters m_totals[2];
    bool m_stopping = false;
    std::map<std::uint32_t, std::shared_ptr<SocketState>> m_sockets;
    CBlockPool m_pool;
    std::set<std::uint8_t *> m_ownOutstanding;
};
