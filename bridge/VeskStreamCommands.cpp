#include "bridge/VeskStreamCommands.h"

#include <algorithm>

namespace {

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::uint32_t VeskStreamCommands::MeterUnits(std::uint32_t rateMs)
{
    return std::clamp<std::uint32_t>(rateMs / 30, 1, 80);
}

std::string VeskStreamCommands::MeterCommand(int channel, std::uint32_t units)
{
    return "* METER " + std::to_string(channel) + " ALL " + std::to_string(units) + " *";
}

bool VeskStreamCommands::RefusesTxIrPower(std::uint32_t address, bool secondFamily, std::uint32_t value)
{
    if (address != kTxIrPower1 && address != kTxIrPower2)
        return false;
    return secondFamily ? value == 1 : value == 2;
}

bool VeskStreamCommands::AcceptsOnRunningStream(const PropertyRow &row, std::string_view built)
{
    if (row.kind != PropertyRow::kUpdate)
        return false;
    const std::string_view name = row.name;
    if ((StartsWith(name, "1") || StartsWith(name, "CUSTOM_GROUP")) && StartsWith(built, "* UPDATE 1"))
        return true;
    return StartsWith(name, "2") && StartsWith(built, "* UPDATE 2");
}

std::string VeskStreamCommands::FirstCommand(const PropertyRow &row, std::string_view built, bool dualChannel,
                                             std::uint32_t units1, std::uint32_t units2, bool &acceptNow)
{
    acceptNow = false;
    const std::string_view name = row.name;
    const char channel = name.empty() ? '\0' : name[0];
    if (channel != '1' && channel != '2')
        return std::string(built);
    if (row.kind == PropertyRow::kUpdate && StartsWith(built, "* UPDATE")) {
        acceptNow = true;
        const bool crossed = dualChannel && name.substr(1) == " TX_IR_CUSTOM_GPS";
        const bool first = (channel == '1') != crossed;
        return first ? "* UPDATE 1 ADD *" : "* UPDATE 2 ADD *";
    }
    if (row.kind == PropertyRow::kMeter && StartsWith(built, "* METER"))
        return MeterCommand(channel - '0', channel == '1' ? units1 : units2);
    return std::string(built);
}
