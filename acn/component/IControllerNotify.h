#pragma once

#include "acn/base/CID.h"
#include "acn/dmp/DMPAddress.h"

#include <cstdint>

// The application's controller sink: the answers to what it asked through
// IController, the events of its subscriptions and the state of its
// connections. Called on the component's DMP-proxy worker (results, events)
// or the connection manager's worker (connection changes). Reasons are DMP
// reason bytes.
class IControllerNotify
{
public:
    virtual void GetPropFail(const CID &cid, std::uint32_t address, std::uint8_t reason) = 0;
    virtual void GetPropSucceed(const CID &cid, std::uint32_t address, std::uint32_t size,
                                const std::uint8_t *data) = 0;
    // The size of a remote property's value, so that replies and events
    // from that component can be read; all ones when not known.
    virtual std::uint32_t GetPropertyInfo(const CID &cid, std::uint32_t address,
                                          std::uint32_t &dataType) = 0;
    virtual void SetPropFail(const CID &cid, std::uint32_t address, std::uint8_t reason) = 0;
    virtual void SubscribeSucceed(const CID &cid, std::uint32_t address) = 0;
    virtual void SubscribeReject(const CID &cid, std::uint32_t address, std::uint8_t reason) = 0;
    virtual void Disconnected(const CID &cid) = 0;
    virtual void Connected(const CID &cid) = 0;
    virtual void Reconnecting(const CID &cid) = 0;
    virtual void Event(const CID &cid, const DMPAddress &address, std::uint32_t size,
                       const std::uint8_t *data) = 0;

    virtual ~IControllerNotify() = default;
};
