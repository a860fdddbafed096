#pragma once

#include <cstdint>

// One DMP property address as requests, replies and callbacks carry it: a
// single address, or a range of count addresses stepping by increment. A
// plain value: copied freely, never used through a base pointer.
class DMPAddress
{
public:
    // Layouts of the values that follow an address on the wire.
    static constexpr std::uint8_t kSingle = 0;     // one address, one value
    static constexpr std::uint8_t kRangeSingle = 1; // range, one value for all
    static constexpr std::uint8_t kRangeArray = 2; // range, equal-size values
    static constexpr std::uint8_t kRangeMixed = 3; // range, values of mixed sizes

    // Every field 0.
    DMPAddress();
    // A single address, its field as narrow as its value allows.
    explicit DMPAddress(std::uint32_t address);

    void Set(std::uint32_t address, std::uint32_t increment, std::uint32_t count,
             std::uint8_t size, std::uint8_t relative, std::uint8_t isVirtual, std::uint8_t layout);
    // As Set, with the field width that the largest of the three numbers needs.
    void SetRange(std::uint32_t address, std::uint32_t increment, std::uint32_t count,
                  std::uint8_t relative, std::uint8_t isVirtual, std::uint8_t layout);
    // Gives the record the form the writer puts on the wire: the narrowest
    // width for its numbers, and a single address once fewer than two remain.
    void SetCount(std::uint32_t count);
    void Clear();

    // Every field, flags included: a virtual address never stands for an
    // actual one, nor a relative one for an absolute one.
    bool operator==(const DMPAddress &other) const;
    bool operator!=(const DMPAddress &other) const { return !(*this == other); }

    // 1, 2 or 4: the narrowest address field that holds value.
    static std::uint8_t SizeFor(std::uint32_t value);

    std::uint32_t address;
    std::uint32_t increment;
    std::uint32_t count;
    std::uint8_t size;
    std::uint8_t relative;
    std::uint8_t isVirtual;
    std::uint8_t range;
    std::uint8_t layout;
};
