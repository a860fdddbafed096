#pragma once

#include "acn/base/CID.h"
#include "acn/dmp/DMPAddress.h"

#include <cstdint>

// How the application publishes a property change: one event to every
// component subscribed to the address. Called on the application's thread.
class IPropertyEvent
{
public:
    // The DMP result of the send, or 0 when nobody holds the address:
    // kDMPResultHeld when a member has yet to acknowledge enough for SDT to
    // take it (it waits, in order, and goes once the member catches up or is
    // lost by its expiry), kDMPErrorBacklogFull when even the waiting room
    // is full (nothing was sent; try again later).
    // dataType is a DMPDataType; with a range record, size covers every item.
    virtual std::uint32_t SendEvent(const DMPAddress &address, std::uint32_t size,
                                    const std::uint8_t *data, std::uint32_t dataType, bool reliable,
                                    bool flush) = 0;
    // Sends what events queued without flushing.
    virtual void FlushEvents() = 0;
    // Addresses the component with that CID holds here.
    virtual std::uint32_t GetSubscriptionCount(const CID &cid) = 0;

    virtual ~IPropertyEvent() = default;
};
