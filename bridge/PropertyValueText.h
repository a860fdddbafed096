#pragma once

#include <cstdint>
#include <string_view>

class CommandText;
class IVeskBridge;
struct PropertyRow;

// The values of receiver properties between DMP and a receiver's text: one
// converter per DMP value type, and the rows whose text is not their type's
// plain number (words, offsets, dotted addresses, groups) as entries of the
// converters' rule tables.
class PropertyValueText
{
public:
    // The bytes of a custom group: 60 numbers of 4 bytes, big-endian.
    static constexpr std::uint32_t kCustomGroupSize = 240;

    // The value of row read from text, the part of reply after the
    // property's name, into value (room for capacity bytes) as size bytes of
    // the row's type; for a text size becomes its length. A DMP reason code:
    // 0, 5, or 8 for a row without a type.
    static std::uint32_t Read(const PropertyRow &row, std::string_view reply, std::string_view text,
                              std::uint32_t &size, std::uint8_t *value, std::uint32_t capacity);

    // Appends a SET's value (size bytes, numbers in host order) to command
    // as the receiver takes it. A DMP reason code, 0 on success; veskId and
    // bridge serve the FREQUENCY check.
    static std::uint32_t Write(const PropertyRow &row, const std::uint8_t *value, std::uint32_t size,
                               std::uint32_t veskId, IVeskBridge *bridge, CommandText &command);
};
