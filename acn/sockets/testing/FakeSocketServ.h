#pragma once

#include "acn/base/CBlockPool.h"
#include "acn/base/CIPAddr.h"
#include "acn/sockets/IAsyncSocketServ.h"
#include "acn/sockets/NetIntfInfo.h"
#include "acn/sockets/NetIntfList.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

// An in-memory socket server for the stack's tests. The test hands in the
// interface list, reads back what was sent and injects datagrams, which
// reach the socket's client on the test's own thread. Handles, ports and
// group memberships follow the real server's rules, so a client that works
// here meets no surprise there.
//
// In switch mode every send is also queued for the fake sockets that would
// hear it on one host (unicast to address:port, a group to the sockets that
// joined it on the sending socket's interface, the sender included, as with
// multicast loopback on); the test pumps the queue with DeliverPending, so
// no send ever re-enters its caller and two stacks on one fake server talk
// without the kernel.
//
// Thread-safe: one mutex guards the state and is never held while a client
// is called; a second one lets only one client call run at a time, which
// keeps every socket's deliveries serial however many threads pump.
class FakeSocketServ : public IWinAsyncSocketServ
{
public:
    struct SentDatagram
    {
        std::uint32_t handle = 0;
        // The sending socket's interface address and port.
        CIPAddr source;
        CIPAddr destination;
        std::vector<std::uint8_t> data;
    };

    // A record for the interface list; id is set from the record's position.
    static NetIntfInfo MakeNetIntf(std::string_view address, std::string_view netmask,
                                   std::string_view name = "fake0");

    // Ids are renumbered 0, 1, 2, ... in list order. defaultId -1 takes
    // record 0 when there is one, as the real server does without a route.
    explicit FakeSocketServ(std::vector<NetIntfInfo> interfaces, std::int32_t defaultId = -1);
    ~FakeSocketServ() override;
    FakeSocketServ(const FakeSocketServ &) = delete;
    FakeSocketServ &operator=(const FakeSocketServ &) = delete;

    // --- IAsyncSocketServ ----------------------------------------------
    std::int32_t GetNetIntfCount() override;
    void CopyNetIntfInfo(std::vector<NetIntfInfo> &out) override;
    bool GetNetIntfInfo(std::int32_t index, NetIntfInfo &out) override;
    std::int32_t GetDefaultNetIntf() override;
    std::int32_t FindNetIntf(const CIPAddr &address, bool &usedDefault) override;
    void ReleaseBuffer(std::uint8_t *buffer, std::uint32_t unused) override;
    bool CreateSocketAlias(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                           std::uint16_t &port, std::uint32_t receiveSize, bool noReceive) override;
    bool CreateMulticastSocket(IAsyncSocketClient *client, const CIPAddr &group, std::uint32_t &handle,
                               std::uint32_t receiveSize, bool noReceive) override;
    bool CanJoinGroup(std::uint32_t handle, const CIPAddr &group) override;
    bool IsJoined(std::uint32_t handle, const CIPAddr &group) override;
    bool JoinGroup(std::uint32_t handle, const CIPAddr &group) override;
    bool LeaveGroup(std::uint32_t handle, const CIPAddr &group, bool &left) override;
    bool CreateSocket(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                      std::uint16_t &port, std::uint32_t receiveSize, bool noReceive) override;
    void DestroySocket(std::uint32_t handle) override;
    // Blocks until a datagram reaches the noReceive socket, the socket goes
    // or the server stops (then -1).
    std::int32_t ReceiveFrom(std::uint32_t handle, CIPAddr &source, std::uint8_t *buffer,
                             std::uint32_t size) override;
    bool GetNetIntfAddress(std::int32_t id, CIPAddr &address) override;
    bool GetSocketNetIntfAddress(std::uint32_t handle, CIPAddr &address) override;
    bool GetSocketAddress(std::uint32_t handle, CIPAddr &address) override;
    std::uint32_t GetSocketBufferSize(std::uint32_t handle) override;
    void SendToChain(std::uint32_t handle, const CIPAddr &destination, const SendChainPiece *chain,
                     bool closeOnError) override;
    void SendTo(std::uint32_t handle, const CIPAddr &destination, const std::uint8_t *data,
                std::uint32_t length, bool closeOnError) override;

    // --- IWinAsyncSocketServ -------------------------------------------
    // Clears stopping; false with an empty interface list.
    bool Startup(std::int32_t priority) override;
    // Stops, closes and removes every socket; 0.
    std::int32_t Shutdown() override;
    void SetStopping() override;

    // --- the test's side -------------------------------------------------
    // The handle the next socket starts its search at.
    void SetNextHandle(std::uint32_t handle);
    // Switch mode off (the default): sends are only captured.
    void SetSwitching(bool on);

    // Every datagram sent by an open socket, oldest first.
    std::vector<SentDatagram> Sent() const;
    std::vector<SentDatagram> TakeSent();

    // Delivers one datagram to the socket's client on this thread, as the
    // real server would have: true when ReceivePacket was called (or, for a
    // noReceive socket, the datagram was queued for ReceiveFrom). Dropped
    // like the real server drops them: 0 or more than 1500 bytes, a socket
    // that is unknown or closed, or a server that is stopping. The source's
    // interface is replaced by the socket's.
    bool Inject(std::uint32_t handle, const CIPAddr &source, const std::uint8_t *data, std::uint32_t length);
    bool Inject(std::uint32_t handle, const CIPAddr &source, const std::vector<std::uint8_t> &data)
    {
        return Inject(handle, source, data.data(), static_cast<std::uint32_t>(data.size()));
    }
    // Closes the socket as after a receive error and tells its client with
    // SocketBad (not while stopping). False for an unknown or closed socket.
    bool InjectSocketBad(std::uint32_t handle);

    // Switch mode: delivers the datagrams queued so far (not those queued by
    // the clients meanwhile); returns the number of ReceivePacket calls.
    std::size_t DeliverPending();
    // Pumps until the queue stays empty, at most maxRounds rounds; returns
    // the ReceivePacket calls made.
    std::size_t DeliverAll(std::size_t maxRounds = 1000);
    std::size_t PendingCount() const;

    // Receive buffers handed to clients and not yet released.
    std::int32_t OutstandingBuffers() const;
    // ReleaseBuffer calls with a pointer this server did not hand out (or
    // handed back already); each would corrupt the real server's pool.
    std::int32_t ForeignReleases() const;
    // Calls other than ReleaseBuffer made from inside ReceivePacket or
    // SocketBad; each would deadlock the real server.
    std::int32_t CallbackViolations() const;
    // Handles currently in the table (open or closed).
    std::size_t SocketCount() const;

private:
    struct Received
    {
        CIPAddr source;
        std::vector<std::uint8_t> data;
    };

    struct Entry
    {
        bool open = true;
        // CreateSocketAlias and CreateMulticastSocket sockets share their
        // port and hear groups; CreateSocket sockets do neither.
        bool groupSocket = false;
        bool noReceive = false;
        std::uint32_t receiveSize = 0;
        CIPAddr local;
        IAsyncSocketClient *client = nullptr;
        std::map<CIPAddr, std::int32_t> groups;
        std::deque<Received> receiveQueue;
    };

    struct Pending
    {
        std::vector<std::uint32_t> targets;
        CIPAddr source;
        std::vector<std::uint8_t> data;
    };

    bool CreateEntry(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle, std::uint16_t &port,
                     std::uint32_t receiveSize, bool noReceive, bool groupSocket);
    bool PortFreeLocked(const CIPAddr &address, std::uint16_t port, bool groupSocket) const;
    std::vector<std::uint32_t> SwitchTargetsLocked(const Entry &sender, const CIPAddr &destination) const;
    // Hands one datagram to the client of handle; the caller holds
    // m_deliveryMutex and not m_mutex.
    bool DeliverOne(std::uint32_t handle, const CIPAddr &source, const std::uint8_t *data, std::uint32_t length);
    void NoteCallbackViolation();

    mutable std::mutex m_mutex;
    // Held across each client call; never taken while m_mutex is held.
    std::mutex m_deliveryMutex;
    std::condition_variable m_received;

    // Numbered and searched as the real server's list; no ifindex column.
    NetIntfList m_interfaces;
    bool m_stopping = false;
    bool m_switching = false;
    std::uint32_t m_nextHandle = 0;
    std::uint16_t m_nextPort = 49152;
    std::map<std::uint32_t, Entry> m_sockets;
    std::vector<SentDatagram> m_sent;
    std::deque<Pending> m_pending;

    CBlockPool m_pool;
    std::set<std::uint8_t *> m_outstanding;
    std::int32_t m_foreignReleases = 0;
    std::int32_t m_callbackViolations = 0;
};
