#pragma once

#include "acn/base/CBlockPool.h"
#include "acn/base/CReadWriteLock.h"
#include "acn/sockets/IAsyncSocketServ.h"
#include "acn/sockets/NetIntfList.h"
#include "platform/net/EpollEngine.h"
#include "platform/net/UdpSocket.h"
#include "platform/netif/NetInterfaces.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

struct AsyncSocketServOptions
{
    // Where Startup reads the interfaces; null: the machine's own.
    std::shared_ptr<platform::netif::INetInterfaceSource> interfaces;
    // Engine threads; -1: twice the processors (at least one). 0 starts
    // none: nothing is received unless the owner calls RunReceiveStep.
    std::int32_t threadCount = -1;
    // What the handle counter starts at on every Startup.
    std::uint32_t firstHandle = 0;
    // Consulted before every receive of every socket made from now on; not
    // owned, must outlive the server.
    platform::net::IReceiveInjector *receiveInjector = nullptr;
    // Every datagram a client holds keeps a buffer, so a client slower than
    // the network would grow the pool without bound. The default leaves room
    // for SDT's full queue and as many packets again held further up (DMP's
    // queue, the components): about 12 MB. Beyond the cap datagrams are
    // read and dropped, never left to make the socket deaf. -1: no cap.
    static constexpr std::int32_t kDefaultMaxReceiveBuffers = 8192;
    std::int32_t maxReceiveBuffers = kDefaultMaxReceiveBuffers;
    // A round that empties a socket's queue after taking more than one
    // datagram tells of a sender faster than a wake-up through epoll (the
    // re-arm, the report, another thread woken on another processor, which
    // cost more than the reads). The thread then waits on the socket
    // itself, this long at most, before handing it back to epoll, as long
    // as another engine thread is free for the other sockets: a datagram
    // that comes meanwhile costs only its own wake-up, as it would a thread
    // blocked in recvfrom. A socket fed more slowly never lingers.
    static constexpr std::chrono::milliseconds kDefaultLinger{1};
    std::chrono::milliseconds linger = kDefaultLinger;
};

// The socket server on Linux. Each receiving socket is registered one-shot
// with the epoll engine; the thread that takes its readiness report reads up
// to kDrainPerWake datagrams, hands each to the client and re-arms it, all
// under the table's shared lock. When a round ends at the limit and no other
// socket is ready, the same thread takes the next round without re-arming,
// so a busy socket stays on one thread instead of hopping to another every
// kDrainPerWake datagrams; when a round empties the queue of a socket fed
// faster than a wake-up, the thread waits on the socket itself for a while
// (AsyncSocketServOptions::linger), still unarmed. That gives each socket one delivery at a
// time in arrival order, lets different sockets deliver in parallel, and
// keeps a socket from being closed (and its descriptor reused) under a
// receive. Creating, destroying, joining, leaving and closing take the lock
// exclusively.
class CAsyncSocketServ : public IWinAsyncSocketServ
{
public:
    // Datagrams one round of reads takes from a socket, in as few receive
    // calls as the pool's free blocks allow.
    static constexpr int kDrainPerWake = 32;
    static constexpr std::int32_t kInitialBuffers = 20;
    // The system receive buffer is sized for the burst it must ride out in
    // datagrams, not bytes. The specified 110,592 bytes stand for a design
    // that counts only the datagrams' own bytes and keeps receives posted
    // besides (kInitialBuffers of them): room for about 110 datagrams of
    // 1000 bytes plus the posted ones. Linux charges a datagram of 1000 to
    // 1472 bytes about 2,304 bytes and doubles the size asked for, so the
    // same headroom asks for this much.
    static constexpr int kSpecifiedReceiveBuffer = 110592;
    static constexpr int kLinuxDatagramCharge = 2304;
    static constexpr int kSystemReceiveBuffer =
        (kSpecifiedReceiveBuffer / 1000 + kInitialBuffers) * kLinuxDatagramCharge / 2;
    static constexpr int kMulticastTtl = 20;
    static constexpr int kShutdownWaitMs = 500;
    static constexpr int kSendWaitMs = 10;

    explicit CAsyncSocketServ(AsyncSocketServOptions options = {});
    ~CAsyncSocketServ() override;

    // --- IAsyncSocketServ ---------------------------------------------------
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
    std::int32_t ReceiveFrom(std::uint32_t handle, CIPAddr &source, std::uint8_t *buffer,
                             std::uint32_t size) override;
    bool GetNetIntfAddress(std::int32_t id, CIPAddr &address) override;
    bool GetSocketNetIntfAddress(std::uint32_t handle, CIPAddr &address) override;
    bool GetSocketAddress(std::uint32_t handle, CIPAddr &address) override;
    std::uint32_t GetSocketBufferSize(std::uint32_t handle) override;
    void SendToChain(std::uint32_t handle, const CIPAddr &destination, const SendChainPiece *chain,
                     bool closeOnError) override;
    void SendTo(std::uint32_t handle, const CIPAddr &destination, const std::uint8_t *data, std::uint32_t length,
                bool closeOnError) override;

    // --- IWinAsyncSocketServ ------------------------------------------------
    bool Startup(std::int32_t priority) override;
    std::int32_t Shutdown() override;
    void SetStopping() override;

    // --- for tests and the fuzz target --------------------------------------
    // Receive buffers handed out and not yet back.
    std::int32_t GetOutstandingBufferCount() const;
    // Engine threads that had not ended when Shutdown stopped waiting for
    // them, over the server's life.
    std::uint32_t GetLateThreadCount() const { return m_lateThreads.load(); }
    // Datagrams read and dropped because no receive buffer could be had.
    std::uint64_t GetDroppedDatagramCount() const { return m_droppedForBuffers.load(std::memory_order_relaxed); }
    // Does on the calling thread what an engine thread does when the socket
    // turns readable: up to kDrainPerWake datagrams received and delivered,
    // then the re-arm (and the close, after a hard error); never a second
    // round, which only an engine thread takes. Only for a server started
    // with threadCount 0, where no engine thread can be at the same socket.
    // False when the handle has no open receiving socket.
    bool RunReceiveStep(std::uint32_t handle);
    // Moves the handle counter, so a test can make it wrap onto handles in
    // use without creating four billion sockets.
    void SetNextHandleForTest(std::uint32_t next);

private:
    struct SocketEntry
    {
        bool open = true;
        // Bound to INADDR_ANY:port, hears groups, filters by interface.
        bool groupSocket = false;
        bool noReceive = false;
        std::uint32_t generation = 0;
        platform::net::UdpSocket socket;
        std::uint32_t receiveSize = 0;
        // Interface id, interface address and bound port.
        CIPAddr local;
        std::uint32_t interfaceAddress = 0;
        unsigned ifindex = 0;
        IAsyncSocketClient *client = nullptr;
        // Group (IPv4, host order) to join count.
        std::map<std::uint32_t, std::int32_t> groups;
    };
    using Table = std::map<std::uint32_t, std::unique_ptr<SocketEntry>>;

    bool CreateEntry(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle, std::uint16_t &port,
                     std::uint32_t receiveSize, bool noReceive, bool groupSocket);
    // Makes, configures and binds the system socket; 0 or the errno.
    int OpenSocket(SocketEntry &entry, std::uint16_t port) const;
    // A handle not in the table, stepping the counter; needs the exclusive
    // lock. False when every handle is taken.
    bool PickHandleLocked(std::uint32_t &handle);
    SocketEntry *FindLocked(std::uint32_t handle) const;

    // How a socket's turn ends.
    enum class DrainEnd
    {
        // The socket is armed again (or was not the current one).
        Rearmed,
        // A receive error that closes the socket; not re-armed.
        Failed,
        // The round stopped at kDrainPerWake with nothing else ready; not
        // re-armed, this thread takes the next round.
        GoOn,
        // The round emptied the queue of a socket fed faster than a
        // wake-up; not re-armed, this thread waits on the socket itself
        // for the next datagram (AsyncSocketServOptions::linger).
        Linger,
    };
    // How one round of reads stopped.
    enum class RoundEnd
    {
        // The queue is empty, or a passing error stopped the reads.
        Emptied,
        // A receive error that closes the socket.
        Failed,
        // kDrainPerWake datagrams taken, the queue maybe not empty.
        AtLimit,
    };
    // One receive call's worth: the blocks it reads into and what it made.
    struct Batch
    {
        std::uint8_t *buffers[kDrainPerWake];
        platform::net::ReceiveResult results[kDrainPerWake];
        // Pool blocks in buffers; 0 means the scratch buffer was read into.
        std::size_t blocks = 0;
        std::size_t asked = 0;
        std::size_t made = 0;
    };

    // Where a socket's turn stands between its rounds.
    struct Turn
    {
        // An engine thread, which may go on with the socket after a round.
        bool mayGoOn = false;
        // Waiting on the socket itself since a round emptied its queue.
        bool lingering = false;
        // The last wait ran out with nothing queued.
        bool quiet = false;
        // Datagrams taken since the turn last gave other sockets a chance.
        int sinceYield = 0;
        // A report of another socket taken meanwhile, handled next.
        std::optional<std::uint64_t> kept;
    };

    // The socket's turn: rounds until it is re-armed, fails or (with
    // mayGoOn false, off the engine's threads) one round is done. Returns
    // a report of another socket taken meanwhile, for the engine thread to
    // handle next.
    std::optional<std::uint64_t> OnReady(std::uint64_t token, bool mayGoOn);
    DrainEnd TurnLocked(std::uint32_t handle, SocketEntry &entry, Turn &turn);
    // taken: the datagrams the round took.
    RoundEnd DrainLocked(std::uint32_t handle, SocketEntry &entry, int &taken);
    // Fills batch with up to wanted datagrams, into pool blocks while the
    // pool has them and into the scratch buffer (to be dropped) when not.
    void ReceiveLocked(SocketEntry &entry, std::size_t wanted, Batch &batch);
    // Hands batch's datagrams to the client up to the first non-datagram
    // result and returns how many there were; blocks not handed over go
    // back to the pool.
    std::size_t DeliverLocked(std::uint32_t handle, SocketEntry &entry, Batch &batch);
    // At kDrainPerWake: re-arm and yield to another ready socket, or go on
    // when none is ready and this is an engine thread.
    DrainEnd AtLimitLocked(std::uint32_t handle, const SocketEntry &entry, Turn &turn);
    // After a round that emptied the queue: linger or re-arm.
    DrainEnd EmptiedLocked(std::uint32_t handle, const SocketEntry &entry, int taken, Turn &turn);
    DrainEnd Rearm(std::uint32_t handle, const SocketEntry &entry);
    bool Accepts(const SocketEntry &entry, const platform::net::ReceiveResult &received) const;
    // Takes the exclusive lock; closes the socket if it is still the one of
    // that generation, telling its client unless stopping.
    void CloseAfterError(std::uint32_t handle, std::uint32_t generation);
    // Drops memberships, unregisters and closes the descriptor; needs the
    // exclusive lock.
    void CloseEntryLocked(SocketEntry &entry);
    void CloseAllAndClear();

    AsyncSocketServOptions m_options;
    std::shared_ptr<platform::netif::INetInterfaceSource> m_interfaceSource;

    std::atomic<bool> m_stopping{false};
    bool m_started = false;
    CBlockPool m_buffers;
    NetIntfList m_interfaces;

    CReadWriteLock m_lock{LockRank::kSockets};
    Table m_table;
    std::uint32_t m_nextHandle = 0;
    std::uint32_t m_nextGeneration = 0;

    platform::net::EpollEngine m_engine;
    std::atomic<std::uint32_t> m_lateThreads{0};
    std::atomic<std::uint64_t> m_droppedForBuffers{0};
};

// The server for the stack facade; the owner deletes it after Shutdown.
IWinAsyncSocketServ *CreateAsyncSocketServ();
IWinAsyncSocketServ *CreateAsyncSocketServ(const AsyncSocketServOptions &options);
