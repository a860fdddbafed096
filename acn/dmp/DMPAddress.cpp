#include "acn/dmp/DMPAddress.h"

#include <algorithm>

DMPAddress::DMPAddress()
{
    Clear();
}

DMPAddress::DMPAddress(std::uint32_t value)
{
    Clear();
    address = value;
    size = SizeFor(value);
}

void DMPAddress::Set(std::uint32_t newAddress, std::uint32_t newIncrement, std::uint32_t newCount,
                     std::uint8_t newSize, std::uint8_t newRelative, std::uint8_t newVirtual,
                     std::uint8_t newLayout)
{
    address = newAddress;
    increment = newIncrement;
    count = newCount;
    size = newSize;
    relative = newRelative;
    isVirtual = newVirtual;
    range = newCount > 1 ? 1 : 0;
    // A range cannot carry the single-address layout: one value then
    // serves every address.
    layout = (newCount > 1 && newLayout == kSingle) ? kRangeSingle : newLayout;
}

void DMPAddress::SetRange(std::uint32_t newAddress, std::uint32_t newIncrement,
                          std::uint32_t newCount, std::uint8_t newRelative,
                          std::uint8_t newVirtual, std::uint8_t newLayout)
{
    Set(newAddress, newIncrement, newCount,
        SizeFor(std::max({newAddress, newIncrement, newCount})), newRelative, newVirtual,
        newLayout);
}

void DMPAddress::SetCount(std::uint32_t newCount)
{
    count = newCount;
    size = SizeFor(std::max({address, increment, count}));
    range = count > 1 ? 1 : 0;
    if (count < 2)
        layout = kSingle;
}

void DMPAddress::Clear()
{
    address = 0;
    increment = 0;
    count = 0;
    size = 0;
    relative = 0;
    isVirtual = 0;
    range = 0;
    layout = 0;
}

bool DMPAddress::operator==(const DMPAddress &other) const
{
    return address == other.address && increment == other.increment && count == other.count
           && size == other.size && relative == other.relative && isVirtual == other.isVirtual
           && range == other.range && layout == other.layout;
}

std::uint8_t DMPAddress::SizeFor(std::uint32_t value)
{
    if (value <= 0xFF)
        return 1;
    if (value <= 0xFFFF)
        return 2;
    return 4;
}
