#pragma once

#include "acn/sockets/IAsyncSocketServ.h"
#include "tests/acn_sdt/support/PcapWriter.h"

#include <atomic>
#include <mutex>

// Passes every call on to another socket server and writes each datagram
// sent into a pcap file, with the sending socket's address as its source,
// so a dissector can read exactly what a stack put on the wire. Without a
// file it only counts, as a benchmark's datagrams per message need.
class PcapSocketServ : public IAsyncSocketServ
{
public:
    PcapSocketServ(IAsyncSocketServ &inner, PcapWriter &pcap) : m_inner(inner), m_pcap(&pcap) {}
    explicit PcapSocketServ(IAsyncSocketServ &inner) : m_inner(inner) {}

    std::size_t Recorded() const;
    // Every datagram handed on to be sent, recorded or not.
    std::size_t Sent() const { return m_sent.load(std::memory_order_relaxed); }

    bool SpareA() override { return m_inner.SpareA(); }
    bool SpareB() override { return m_inner.SpareB(); }
    std::int32_t GetNetIntfCount() override { return m_inner.GetNetIntfCount(); }
    void CopyNetIntfInfo(std::vector<NetIntfInfo> &out) override { m_inner.CopyNetIntfInfo(out); }
    bool GetNetIntfInfo(std::int32_t index, NetIntfInfo &out) override { return m_inner.GetNetIntfInfo(index, out); }
    std::int32_t GetDefaultNetIntf() override { return m_inner.GetDefaultNetIntf(); }
    std::int32_t FindNetIntf(const CIPAddr &address, bool &usedDefault) override
    {
        return m_inner.FindNetIntf(address, usedDefault);
    }
    void ReleaseBuffer(std::uint8_t *buffer, std::uint32_t unused) override { m_inner.ReleaseBuffer(buffer, unused); }
    bool CreateSocketAlias(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle,
                           std::uint16_t &port, std::uint32_t receiveSize, bool noReceive) override
    {
        return m_inner.CreateSocketAlias(client, netIntf, handle, port, receiveSize, noReceive);
    }
    bool CreateMulticastSocket(IAsyncSocketClient *client, const CIPAddr &group, std::uint32_t &handle,
                               std::uint32_t receiveSize, bool noReceive) override
    {
        return m_inner.CreateMulticastSocket(client, group, handle, receiveSize, noReceive);
    }
    bool CanJoinGroup(std::uint32_t handle, const CIPAddr &group) override { return m_inner.CanJoinGroup(handle, group); }
    bool IsJoined(std::uint32_t handle, const CIPAddr &group) override { return m_inner.IsJoined(handle, group); }
    bool JoinGroup(std::uint32_t handle, const CIPAddr &group) override { return m_inner.JoinGroup(handle, group); }
    bool LeaveGroup(std::uint32_t handle, const CIPAddr &group, bool &left) override
    {
        return m_inner.LeaveGroup(handle, group, left);
    }
    bool CreateSocket(IAsyncSocketClient *client, std::int32_t netIntf, std::uint32_t &handle, std::uint16_t &port,
                      std::uint32_t receiveSize, bool noReceive) override
    {
        return m_inner.CreateSocket(client, netIntf, handle, port, receiveSize, noReceive);
    }
    void DestroySocket(std::uint32_t handle) override { m_inner.DestroySocket(handle); }
    std::int32_t ReceiveFrom(std::uint32_t handle, CIPAddr &source, std::uint8_t *buffer,
                             std::uint32_t size) override
    {
        return m_inner.ReceiveFrom(handle, source, buffer, size);
    }
    bool GetNetIntfAddress(std::int32_t id, CIPAddr &address) override { return m_inner.GetNetIntfAddress(id, address); }
    bool GetSocketNetIntfAddress(std::uint32_t handle, CIPAddr &address) override
    {
        return m_inner.GetSocketNetIntfAddress(handle, address);
    }
    bool GetSocketAddress(std::uint32_t handle, CIPAddr &address) override
    {
        return m_inner.GetSocketAddress(handle, address);
    }
    std::uint32_t GetSocketBufferSize(std::uint32_t handle) override { return m_inner.GetSocketBufferSize(handle); }
    bool SpareC(std::uint32_t value) override { return m_inner.SpareC(value); }
    void SendToChain(std::uint32_t handle, const CIPAddr &destination, const SendChainPiece *chain,
                     bool closeOnError) override;
    void SendTo(std::uint32_t handle, const CIPAddr &destination, const std::uint8_t *data, std::uint32_t length,
                bool closeOnError) override;

private:
    void Record(std::uint32_t handle, const CIPAddr &destination, const std::uint8_t *data, std::uint32_t length);

    IAsyncSocketServ &m_inner;
    PcapWriter *m_pcap = nullptr;
    mutable std::mutex m_mutex;
    std::size_t m_recorded = 0;
    std::atomic<std::size_t> m_sent{0};
};
