#pragma once

#include <cstdint>

// The parameters of an SDT channel, as the connection manager, SDT and the
// components exchange them and as JOIN and CHANNEL_PARAMS carry them.
struct sdtsessparams
{
    std::uint8_t expiry = 5; // seconds
    // NAKs also go to the channel's destination address.
    bool nakOutbound = false;
    std::uint16_t nakHoldoff = 2; // ms
    std::uint16_t nakModulus = 50;
    std::uint16_t nakMaxWait = 20; // ms

    bool operator==(const sdtsessparams &other) const
    {
        return expiry == other.expiry && nakOutbound == other.nakOutbound &&
               nakHoldoff == other.nakHoldoff && nakModulus == other.nakModulus &&
               nakMaxWait == other.nakMaxWait;
    }
    bool operator!=(const sdtsessparams &other) const { return !(*this == other); }
};
