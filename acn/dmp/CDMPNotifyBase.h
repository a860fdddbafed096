#pragma once

#include "acn/dmp/IDMP.h"

// An IDMPNotify whose operations do nothing, for notifies that hear only
// some of them (the proxy hears only PacketArrived).
class CDMPNotifyBase : public IDMPNotify
{
public:
    void GetPropFail(const CSDTSessionID &, std::uint32_t, const DMPAddress &, std::uint32_t,
                     const std::uint8_t *, bool) override {}
    void GetPropSucceed(const CSDTSessionID &, std::uint32_t, const DMPAddress &, std::uint32_t,
                        const std::uint8_t *, bool) override {}
    void SetPropFail(const CSDTSessionID &, std::uint32_t, const DMPAddress &, std::uint32_t,
                     const std::uint8_t *, bool) override {}
    void SubscribeSucceed(const CSDTSessionID &, std::uint32_t, const DMPAddress &) override {}
    void SubscribeReject(const CSDTSessionID &, std::uint32_t, const DMPAddress &, std::uint32_t,
                         const std::uint8_t *) override {}
    void Event(const CSDTSessionID &, std::uint32_t, const DMPAddress &, std::uint32_t,
               const std::uint8_t *, bool) override {}
    void AllocMapReply(const CSDTSessionID &, std::uint32_t, std::uint32_t,
                       const std::uint8_t *) override {}
    void MapPropFail(const CSDTSessionID &, std::uint32_t, const DMPAddress &, std::uint32_t,
                     const std::uint8_t *) override {}
    void PacketArrived(ISDTProtocolNotify::IPacketRef *) override {}
    void GetPropRequest(const CSDTSessionID &, std::uint32_t, const DMPAddress &, bool) override {}
    void SetPropRequest(const CSDTSessionID &, std::uint32_t, const DMPAddress &, std::uint32_t,
                        const std::uint8_t *, bool) override {}
    void SubscribeRequest(const CSDTSessionID &, std::uint32_t, const DMPAddress &) override {}
    void UnsubscribeRequest(const CSDTSessionID &, std::uint32_t, const DMPAddress &) override {}
    void AllocMapRequest(const CSDTSessionID &, std::uint32_t, std::uint32_t) override {}
    void DeallocMapRequest(const CSDTSessionID &, std::uint32_t) override {}
    void MapPropRequest(const CSDTSessionID &, std::uint32_t, std::uint32_t, const DMPAddress &,
                        std::uint32_t, const std::uint8_t *) override {}
    void UnMapPropRequest(const CSDTSessionID &, std::uint32_t, const DMPAddress &) override {}
};
