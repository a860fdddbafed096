#include "acn/base/PduCodec.h"

namespace {

constexpr std::uint8_t kPresenceFlags = kPduFlagVector | kPduFlagHeader | kPduFlagData;

} // namespace

std::uint8_t *SetPduFlags(std::uint8_t *first, bool inheritVector, bool inheritHeader,
                          bool inheritData)
{
    std::uint8_t byte = static_cast<std::uint8_t>(*first & ~kPresenceFlags);
    if (!inheritVector)
        byte |= kPduFlagVector;
    if (!inheritHeader)
        byte |= kPduFlagHeader;
    if (!inheritData)
        byte |= kPduFlagData;
    *first = byte;
    return first;
}

std::uint8_t *WritePduLength(std::uint8_t *first, std::uint32_t length)
{
    if (length > kPduMaxLength)
        return nullptr;
    const std::uint8_t flags = *first & kPresenceFlags;
    if (length <= kPduMaxShortLength) {
        first[0] = static_cast<std::uint8_t>(flags | (length >> 8));
        first[1] = static_cast<std::uint8_t>(length);
        return first + 2;
    }
    first[0] = static_cast<std::uint8_t>(kPduFlagLength | flags | (length >> 16));
    first[1] = static_cast<std::uint8_t>(length >> 8);
    first[2] = static_cast<std::uint8_t>(length);
    return first + 3;
}

const std::uint8_t *ReadPduFlagsLength(const std::uint8_t *first, std::size_t remaining,
                                       bool &inheritVector, bool &inheritHeader, bool &inheritData,
                                       std::uint32_t &length)
{
    if (remaining < 2)
        return nullptr;
    const bool longForm = (first[0] & kPduFlagLength) != 0;
    const std::size_t fieldSize = longForm ? 3 : 2;
    if (remaining < fieldSize)
        return nullptr;
    std::uint32_t value = static_cast<std::uint32_t>(first[0] & 0x0F) << 8 | first[1];
    if (longForm)
        value = value << 8 | first[2];
    // A length inside its own field would make a walker stand still, one
    // beyond the input would make it read past what arrived.
    if (value < fieldSize || value > remaining)
        return nullptr;
    inheritVector = (first[0] & kPduFlagVector) == 0;
    inheritHeader = (first[0] & kPduFlagHeader) == 0;
    inheritData = (first[0] & kPduFlagData) == 0;
    length = value;
    return first + fieldSize;
}

std::uint8_t *WriteBigEndian(std::uint8_t *position, std::uint32_t value, int width)
{
    switch (width) {
    case 1:
        position[0] = static_cast<std::uint8_t>(value);
        return position + 1;
    case 2:
        position[0] = static_cast<std::uint8_t>(value >> 8);
        position[1] = static_cast<std::uint8_t>(value);
        return position + 2;
    default:
        position[0] = static_cast<std::uint8_t>(value >> 24);
        position[1] = static_cast<std::uint8_t>(value >> 16);
        position[2] = static_cast<std::uint8_t>(value >> 8);
        position[3] = static_cast<std::uint8_t>(value);
        return position + 4;
    }
}

const std::uint8_t *ReadU8(const std::uint8_t *position, std::size_t remaining, std::uint8_t &value)
{
    if (remaining < 1)
        return nullptr;
    value = position[0];
    return position + 1;
}

const std::uint8_t *ReadU16BE(const std::uint8_t *position, std::size_t remaining,
                              std::uint16_t &value)
{
    if (remaining < 2)
        return nullptr;
    value = static_cast<std::uint16_t>(position[0] << 8 | position[1]);
    return position + 2;
}

const std::uint8_t *ReadU32BE(const std::uint8_t *position, std::size_t remaining,
                              std::uint32_t &value)
{
    if (remaining < 4)
        return nullptr;
    value = static_cast<std::uint32_t>(position[0]) << 24 |
            static_cast<std::uint32_t>(position[1]) << 16 |
            static_cast<std::uint32_t>(position[2]) << 8 | static_cast<std::uint32_t>(position[3]);
    return position + 4;
}
