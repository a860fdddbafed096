#pragma once

#include "acn/base/CID.h"
#include "acn/dmp/DMPAddress.h"
#include "acn/dmp/DMPTypes.h"

#include <cstdint>

// The controller side as the application drives it: connect to a remote
// component by CID, then get, set and subscribe its properties. Each
// operation only starts the exchange (true when the request went out); the
// answers arrive at the IControllerNotify sink.
class IController
{
public:
    virtual bool GetProperty(const CID &cid, const DMPAddress &address, bool flush) = 0;
    virtual bool GetProperty(const CID &cid, std::uint32_t address, bool flush) = 0;
    virtual bool SetProperty(const CID &cid, std::uint32_t address, std::uint32_t size,
                             const std::uint8_t *data, const DMPValueInfo *info, bool flush) = 0;
    virtual bool Subscribe(const CID &cid, std::uint32_t address, bool flush) = 0;
    virtual bool Unsubscribe(const CID &cid, std::uint32_t address, bool flush) = 0;
    virtual bool FlushOutstandingRequests(const CID &cid) = 0;
    // The two values are kept for callers that pass options; the component
    // ignores them.
    virtual bool Connect(const CID &cid, std::uint32_t value1, std::uint32_t value2) = 0;
    virtual bool Disconnect(const CID &cid, std::uint32_t value) = 0;

    virtual ~IController() = default;
};
