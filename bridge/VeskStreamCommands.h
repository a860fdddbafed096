#pragma once

#include "bridge/PropertyTable.h"

#include <cstdint>
#include <string>
#include <string_view>

// What the bridge tells a receiver when a subscription starts a stream, and
// the meter-rate rules behind "* METER c ALL u *". A receiver runs one
// update stream and one meter stream per channel, whatever the property:
// the stream command names the channel, not the property subscribed.
class VeskStreamCommands
{
public:
    static constexpr std::uint32_t kMeterRate1 = 0x02000020;
    static constexpr std::uint32_t kMeterRate2 = 0x02010020;
    static constexpr std::uint32_t kHardwareId = 0x01000013;
    static constexpr std::uint32_t kRestart = 0x01000020;
    static constexpr std::uint32_t kTxIrPower1 = 0x02001212;
    static constexpr std::uint32_t kTxIrPower2 = 0x02011212;
    static constexpr std::uint32_t kDefaultMeterRateMs = 300;
    static constexpr std::uint32_t kMaxMeterRateMs = 2000;

    static bool IsMeterRate(std::uint32_t address) { return address == kMeterRate1 || address == kMeterRate2; }
    // The channel a meter-rate address belongs to.
    static int MeterRateChannel(std::uint32_t address) { return address == kMeterRate1 ? 1 : 2; }

    // A rate in ms as the receiver counts it, in 30 ms units from 1 to 80.
    static std::uint32_t MeterUnits(std::uint32_t rateMs);
    // "* METER c ALL u *".
    static std::string MeterCommand(int channel, std::uint32_t units);

    // A set of TX_IR_POWER the transmitters of the receiver's family cannot
    // take: 1 on the second family, 2 on the first.
    static bool RefusesTxIrPower(std::uint32_t address, bool secondFamily, std::uint32_t value);

    // A subscription filed while its channel's update stream already runs:
    // accepted at once, nothing sent. built is the text the request was
    // filed under.
    static bool AcceptsOnRunningStream(const PropertyRow &row, std::string_view built);

    // What a request sends when no stream of its kind runs yet: a get or a
    // set its own text; an update subscription the start of its channel's
    // update stream (TX_IR_CUSTOM_GPS lives on the other channel of a
    // two-channel receiver), accepted at once (acceptNow); a meter
    // subscription the channel's meter stream at its rate.
    static std::string FirstCommand(const PropertyRow &row, std::string_view built, bool dualChannel,
                                    std::uint32_t units1, std::uint32_t units2, bool &acceptNow);
};
