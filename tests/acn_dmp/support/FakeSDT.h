#pragma once

#include "acn/discovery/IDiscovery.h"
#include "acn/sdt/ISDT.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// An ISDT for DMP tests: records every call the DMP makes (as text, and the
// blocks it sends), hands out handles, and refuses the n-th call on demand.
// Thread-safe; no gtest.
class FakeSDT : public ISDT
{
public:
    struct Send
    {
        std::uint32_t sender;
        CSDTSessionID session;
        std::uint32_t destination;
        std::vector<std::uint8_t> bytes;
        bool reliable;
        bool flushNow;
        bool queueCopy;
    };

    // The n-th refusable call from now (CreateComponent, SendData, Flush; 1:
    // the next) returns false.
    void RefuseCall(std::size_t n);
    std::vector<std::string> TakeCalls();
    std::vector<Send> TakeSends();
    std::int32_t ReleasedPackets() const { return m_released.load(); }
    ISDTProtocolNotify *ProtocolNotify(std::uint32_t index);

    std::uint32_t nextHandle = 0x80000001;
    // When set, a component's first CreateComponent enters it there as a
    // local component and takes the handle discovery gives, as SDT does.
    IDiscovery *discovery = nullptr;
    std::int32_t maxPacketSize = 1400;
    // While set, TrySendData refuses every block for want of room without
    // recording it, as a channel holding its sender back does.
    std::atomic<bool> full{false};

    bool SetSessionNotify(ISDTSessionNotify *, void *) override { return true; }
    bool SetProtocolNotify(std::uint32_t protocolIndex, ISDTProtocolNotify *notify) override;
    bool CreateComponent(const CID &cid, std::int32_t netIntf, std::uint32_t protocolIndex,
                         const void *discoveryRecord, std::uint32_t &handle) override;
    void DestroyComponent(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocolIndex,
                          bool notify) override;
    void Tick() override {}
    std::int32_t GetSocketCount(bool) override { return 0; }
    void GetSockets(bool, std::vector<std::uint32_t> &out) override { out.clear(); }
    std::int32_t GetMemberCount(const CSDTSessionID &) override { return 0; }
    std::int32_t GetJoiningMemberCount(const CSDTSessionID &) override { return 0; }
    bool IsMember(std::uint32_t, const CSDTSessionID &) override { return false; }
    bool QueryChannelMember(std::uint32_t, const CSDTSessionID &) override { return false; }
    std::int32_t GetBackBufferCount(const CSDTSessionID &) override { return 0; }
    std::int32_t GetNakRangeSize(std::uint32_t, const CSDTSessionID &) override { return 0; }
    std::int32_t GetMaxPacketSize(std::uint32_t, const CSDTSessionID &) override { return maxPacketSize; }
    bool SendData(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                  const std::uint8_t *data, std::uint16_t length, bool reliable, bool flushNow,
                  bool queueCopy) override;
    sdt::SendResult TrySendData(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                                const std::uint8_t *data, std::uint16_t length, bool reliable, bool flushNow,
                                bool queueCopy) override;
    bool Flush(std::uint32_t sender, const CSDTSessionID &session) override;
    bool FlushAndReset(std::uint32_t, const CSDTSessionID &) override { return true; }
    void ReleasePacket(ISDTProtocolNotify::IPacketRef *packet) override;
    void SendGetSessions(std::uint32_t, std::int32_t) override {}
    bool CreateSession(std::uint32_t, std::int32_t, std::uint32_t, CSDTSessionID &, std::uint32_t,
                       const CSDTSessionID *, const sdtsessparams &, std::int32_t, bool, std::uint32_t,
                       std::uint32_t, bool) override { return false; }
    bool ShareSession(std::uint32_t, std::uint32_t, const CSDTSessionID &, CSDTSessionID &) override { return false; }
    void DestroySession(const CSDTSessionID &) override {}
    bool GetChannelParams(const CSDTSessionID &, sdtsessparams &, std::uint32_t) override { return false; }
    bool SetChannelParams(const CSDTSessionID &, const sdtsessparams &, std::uint32_t) override { return false; }
    bool AddMember(std::uint32_t, const CSDTSessionID &) override { return false; }
    void RemoveMember(std::uint32_t, const CSDTSessionID &) override {}
    void RequestAck(const std::uint32_t *, std::int32_t, const CSDTSessionID &) override {}
    bool AcceptJoin(std::uint32_t, sdtrecvchancreate *, std::uint32_t, std::uint32_t,
                    const CSDTSessionID &) override { return false; }
    void RefuseJoin(std::uint32_t, sdtrecvchancreate *, std::uint8_t) override {}
    bool AcceptConnect(std::uint32_t, const CSDTSessionID &) override { return false; }
    void RefuseConnect(std::uint32_t, const CSDTSessionID &, std::uint8_t) override {}
    bool GetMemberChannelParams(std::uint32_t, const CSDTSessionID &, sdtsessparams &) override { return false; }
    void Disconnect(std::uint32_t, const CSDTSessionID &, std::uint8_t) override {}
    bool SendOnChannel(std::uint32_t, const CSDTSessionID &, std::uint32_t, const std::uint8_t *,
                       std::uint16_t, bool) override { return false; }
    void ClearBackBuffer(const CSDTSessionID &) override {}
    void StopAcking(std::uint32_t, const CSDTSessionID &) override {}
    void ForwardSocketClosed(std::uint32_t) override {}
    void SetCrossedJoinRefusal(bool, std::uint32_t) override {}
    void SetCrossedJoinDrop(bool) override {}
    void SetForceReciprocalJoin(bool) override {}
    void GetTimingParams(std::uint32_t params[sdt::kTimingParamCount]) override
    {
        for (std::size_t i = 0; i < sdt::kTimingParamCount; ++i)
            params[i] = sdt::kDefaultTimingParams[i];
    }
    void SetTimingParams(const std::uint32_t[sdt::kTimingParamCount]) override {}

private:
    bool Answer();
    void Record(const std::string &call);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<Send> m_sends;
    std::size_t m_refusable = 0;
    std::size_t m_refuse = 0;
    ISDTProtocolNotify *m_notifies[sdt::kProtocolIndexCount] = {};
    std::atomic<std::int32_t> m_released{0};
};
