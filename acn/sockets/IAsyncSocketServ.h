#pragma once

#include "acn/base/CIPAddr.h"
#include "acn/sockets/NetIntfInfo.h"

#include <cstdint>
#include <memory>
#include <vector>

// The stack's only door to the network: UDP sockets bound to one numbered
// interface, counted multicast memberships, sends, and every received
// datagram handed to the socket's client in a pooled buffer on one of the
// server's own threads.

// Told of a socket's datagrams and of its loss. Both calls run on a server
// thread with the server's table lock held: inside them the client may call
// ReleaseBuffer and nothing else of the server.
class IAsyncSocketClient
{
public:
    virtual ~IAsyncSocketClient();
    // One datagram. source carries the receiving socket's interface id, the
    // sender's port and IPv4 address. The buffer now belongs to the client,
    // which hands it back with IAsyncSocketServ::ReleaseBuffer.
    virtual void ReceivePacket(std::uint32_t handle, const CIPAddr &source, std::uint8_t *buffer,
                               std::uint32_t length) = 0;
    // The server closed the socket after a receive error (or a send error
    // with closeOnError). Called once per socket, never while stopping.
    virtual void SocketBad(std::uint32_t handle) = 0;
};

// One piece of a datagram sent with SendToChain.
struct SendChainPiece
{
    const std::uint8_t *data = nullptr;
    std::uint32_t length = 0;
    const SendChainPiece *next = nullptr;
};

// A chain's pieces copied end to end, the one datagram every server sends
// for it. data is null when the buffer cannot be had; an empty chain still
// gets a buffer, so null always means "send nothing".
struct JoinedSendChain
{
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t length = 0;
};
JoinedSendChain JoinSendChain(const SendChainPiece *chain);

class IAsyncSocketServ
{
public:
    // Never a valid handle.
    static constexpr std::uint32_t kInvalidHandle = 0xFFFFFFFF;
    // The size of every receive buffer; a larger receive size fails creation.
    static constexpr std::uint32_t kReceiveBufferSize = 1500;
    // Distinct groups one socket may hold.
    static constexpr std::size_t kMaxGroupsPerSocket = 18;

    virtual ~IAsyncSocketServ();

    virtual bool SpareA() { return false; }
    virtual bool SpareB() { return false; }

    // --- interface list (read once by Startup) --------------------------
    virtual std::int32_t GetNetIntfCount() = 0;
    // Replaces out with every record in id order, so it never writes past
    // what the caller has room for.
    virtual void CopyNetIntfInfo(std::vector<NetIntfInfo> &out) = 0;
    // False for an index below 0 or not below the count.
    virtual bool GetNetIntfInfo(std::int32_t index, NetIntfInfo &out) = 0;
    // -1: none.
    virtual std::int32_t GetDefaultNetIntf() = 0;
    // The first record whose non-zero netmask puts address in its subnet
    // (usedDefault false); else the default (usedDefault true); -1 when the
    // list is empty.
    virtual std::int32_t FindNetIntf(const CIPAddr &address, bool &usedDefault) = 0;

    // Gives a delivered receive buffer back to the pool; the second argument
    // is not used.
    virtual void ReleaseBuffer(std::uint8_t *buffer, std::uint32_t unused) = 0;

    // --- sockets ----------------------------------------------------------
    // Same contract as CreateSocket, for a socket that shares its port with
    // others and hears groups.
    virtual bool CreateSocketAlias(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                                   std::uint16_t &port, std::uint32_t receiveSize, bool noReceive) = 0;
    // A socket on the group's interface and port that has joined the group;
    // true only when both steps succeed.
    virtual bool CreateMulticastSocket(IAsyncSocketClient *client, const CIPAddr &group, std::uint32_t &handle,
                                       std::uint32_t receiveSize, bool noReceive) = 0;
    virtual bool CanJoinGroup(std::uint32_t handle, const CIPAddr &group) = 0;
    virtual bool IsJoined(std::uint32_t handle, const CIPAddr &group) = 0;
    // Counted: each join needs its leave. LeaveGroup is true only for the
    // leave that dropped the membership, and always sets left to true.
    virtual bool JoinGroup(std::uint32_t handle, const CIPAddr &group) = 0;
    virtual bool LeaveGroup(std::uint32_t handle, const CIPAddr &group, bool &left) = 0;
    // port 0 asks for any free port; the bound port is written back. With
    // noReceive nothing is delivered and the socket is read with ReceiveFrom.
    virtual bool CreateSocket(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                              std::uint16_t &port, std::uint32_t receiveSize, bool noReceive) = 0;
    // Nothing is delivered for the handle once this returns.
    virtual void DestroySocket(std::uint32_t handle) = 0;
    // Blocking receive; the byte count, or negative on failure.
    virtual std::int32_t ReceiveFrom(std::uint32_t handle, CIPAddr &source, std::uint8_t *buffer,
                                     std::uint32_t size) = 0;

    // --- addresses --------------------------------------------------------
    // The record's address with its interface set to id, port 0.
    virtual bool GetNetIntfAddress(std::int32_t id, CIPAddr &address) = 0;
    // The socket's interface address, port 0.
    virtual bool GetSocketNetIntfAddress(std::uint32_t handle, CIPAddr &address) = 0;
    // The socket's interface, address and bound port.
    virtual bool GetSocketAddress(std::uint32_t handle, CIPAddr &address) = 0;
    // The receive size given at creation; 0 for a handle not in the table.
    virtual std::uint32_t GetSocketBufferSize(std::uint32_t handle) = 0;

    virtual bool SpareC(std::uint32_t) { return false; }

    // --- sending ----------------------------------------------------------
    // The pieces go out as one datagram; nothing is sent when its buffer
    // cannot be had.
    virtual void SendToChain(std::uint32_t handle, const CIPAddr &destination, const SendChainPiece *chain,
                             bool closeOnError) = 0;
    // A missing or closed socket counts as sent. A failed send closes the
    // socket (with SocketBad) only with closeOnError.
    virtual void SendTo(std::uint32_t handle, const CIPAddr &destination, const std::uint8_t *data,
                        std::uint32_t length, bool closeOnError) = 0;
};

class IWinAsyncSocketServ : public IAsyncSocketServ
{
public:
    // Reads the interface list and starts the server's threads; false (with
    // everything undone) when there is no interface or a thread cannot start.
    virtual bool Startup(std::int32_t priority) = 0;
    // Closes every socket, ends the threads and deletes every entry. 0.
    virtual std::int32_t Shutdown() = 0;
    // From now on received datagrams are dropped and receive errors raise no
    // SocketBad; only the next Startup clears it.
    virtual void SetStopping() = 0;
    virtual std::int32_t SpareD(std::int32_t) { return -1; }
};
