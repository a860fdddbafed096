#include "acn/dmp/DMPCodec.h"

#include "acn/base/PduCodec.h"
#include "acn/dmp/DMPTypes.h"

#include <algorithm>
#include <cstring>

namespace DMPCodec {

namespace {

std::size_t Left(const std::uint8_t *position, const std::uint8_t *end)
{
    return position < end ? static_cast<std::size_t>(end - position) : 0;
}

// Numbers of 1 to 8 bytes between the machine's order in memory and
// big-endian on the wire.
void PutBigEndian(std::uint8_t *out, const std::uint8_t *value, std::uint32_t width)
{
    std::uint64_t number = 0;
    switch (width) {
    case 1: out[0] = value[0]; return;
    case 2: { std::uint16_t v; std::memcpy(&v, value, 2); number = v; break; }
    case 4: { std::uint32_t v; std::memcpy(&v, value, 4); number = v; break; }
    default: std::memcpy(&number, value, 8); break;
    }
    for (std::uint32_t i = 0; i < width; ++i)
        out[i] = static_cast<std::uint8_t>(number >> (8 * (width - 1 - i)));
}

void GetBigEndian(std::uint8_t *value, const std::uint8_t *in, std::uint32_t width)
{
    std::uint64_t number = 0;
    for (std::uint32_t i = 0; i < width; ++i)
        number = number << 8 | in[i];
    switch (width) {
    case 1: value[0] = in[0]; break;
    case 2: { const auto v = static_cast<std::uint16_t>(number); std::memcpy(value, &v, 2); break; }
    case 4: { const auto v = static_cast<std::uint32_t>(number); std::memcpy(value, &v, 4); break; }
    default: std::memcpy(value, &number, 8); break;
    }
}

} // namespace

std::uint8_t SizeCodeFor(std::uint32_t width)
{
    switch (width) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return kSizeCodeInvalid;
    }
}

std::uint32_t WidthForSizeCode(std::uint8_t sizeCode)
{
    switch (sizeCode) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return 0;
    }
}

std::uint8_t MakeHeader(const DMPAddress &address)
{
    std::uint8_t header = 0;
    if (address.isVirtual)
        header |= kHeaderVirtual;
    if (address.relative)
        header |= kHeaderRelative;
    header |= static_cast<std::uint8_t>((address.layout & 0x03) << kHeaderLayoutShift);
    const std::uint32_t largest = std::max({address.address, address.increment, address.count});
    return header | SizeCodeFor(DMPAddress::SizeFor(largest));
}

std::uint8_t *WriteVector(std::uint8_t *position, std::uint8_t value)
{
    *position = value;
    return position + 1;
}

std::uint8_t *WriteHeader(std::uint8_t *position, const DMPAddress &address)
{
    *position = MakeHeader(address);
    return position + 1;
}

std::uint8_t *WriteAddress(std::uint8_t *position, std::uint32_t address,
                           std::uint32_t increment, std::uint32_t count, std::uint32_t size)
{
    const int width = static_cast<int>(size);
    position = WriteBigEndian(position, address, width);
    if (count > 1) {
        position = WriteBigEndian(position, increment, width);
        position = WriteBigEndian(position, count, width);
    }
    return position;
}

std::uint32_t WireSize(std::uint32_t dataType, std::uint32_t itemSize)
{
    switch (dataType) {
    case DMPfixBinOb:
        return itemSize;
    case DMPvarBinOb:
        // The length field counts itself in 16 bits.
        return itemSize <= 0xFFFF - 2 ? itemSize + 2 : 0;
    default: {
        const std::uint32_t width = DMPNumericWidth(dataType);
        return width == itemSize ? width : 0;
    }
    }
}

std::uint8_t *WriteValue(std::uint8_t *position, std::uint32_t dataType, std::uint32_t itemSize,
                         const std::uint8_t *data)
{
    const std::uint32_t wire = WireSize(dataType, itemSize);
    if (wire == 0 && itemSize != 0)
        return nullptr;
    switch (dataType) {
    case DMPfixBinOb:
        std::copy(data, data + itemSize, position);
        return position + itemSize;
    case DMPvarBinOb:
        position = WriteBigEndian(position, wire, 2);
        std::copy(data, data + itemSize, position);
        return position + itemSize;
    default:
        if (wire == 0)
            return nullptr;
        PutBigEndian(position, data, wire);
        return position + wire;
    }
}

const std::uint8_t *ReadFlagsLength(const std::uint8_t *position, const std::uint8_t *end,
                                    bool &inheritVector, bool &inheritHeader, bool &inheritData,
                                    std::uint32_t &length)
{
    return ReadPduFlagsLength(position, Left(position, end), inheritVector, inheritHeader,
                              inheritData, length);
}

const std::uint8_t *ReadVector(const std::uint8_t *position, const std::uint8_t *end,
                               std::uint8_t &vector)
{
    return ReadU8(position, Left(position, end), vector);
}

const std::uint8_t *ReadHeader(const std::uint8_t *position, const std::uint8_t *end,
                               std::uint8_t &isVirtual, std::uint8_t &relative,
                               std::uint8_t &layout, std::uint8_t &sizeCode)
{
    std::uint8_t header = 0;
    const std::uint8_t *next = ReadU8(position, Left(position, end), header);
    if (!next)
        return nullptr;
    isVirtual = (header & kHeaderVirtual) ? 1 : 0;
    relative = (header & kHeaderRelative) ? 1 : 0;
    layout = static_cast<std::uint8_t>((header & kHeaderLayoutMask) >> kHeaderLayoutShift);
    sizeCode = header & kHeaderSizeMask;
    return next;
}

const std::uint8_t *ReadByte(const std::uint8_t *position, const std::uint8_t *end,
                             std::uint8_t &value)
{
    return ReadU8(position, Left(position, end), value);
}

const std::uint8_t *ReadAddress(const std::uint8_t *position, const std::uint8_t *end,
                                DMPAddress &address, bool range, std::uint8_t sizeCode)
{
    const std::uint32_t width = WidthForSizeCode(sizeCode);
    const std::size_t fields = range ? 3 : 1;
    if (width == 0 || Left(position, end) < fields * width)
        return nullptr;
    std::uint32_t numbers[3] = {0, 0, 0};
    for (std::size_t i = 0; i < fields; ++i) {
        for (std::uint32_t b = 0; b < width; ++b)
            numbers[i] = numbers[i] << 8 | *position++;
    }
    address.address = numbers[0];
    address.increment = numbers[1];
    address.count = numbers[2];
    address.size = static_cast<std::uint8_t>(width);
    return position;
}

std::uint32_t ReadData(const std::uint8_t *position, const std::uint8_t *end, std::uint32_t &size,
                       std::uint8_t *buffer, std::uint32_t dataType, std::uint32_t &wireSize)
{
    if (dataType == DMPUknown || dataType > kDMPMaxDataType)
        return kDMPErrorTypeNotFound;
    if (!buffer || !position)
        return kDMPErrorNullData;
    const std::size_t left = Left(position, end);
    if (dataType == DMPvarBinOb) {
        std::uint16_t length = 0;
        if (!ReadU16BE(position, left, length))
            return kDMPErrorSizeMismatch;
        // The length counts itself; octets beyond what the property holds,
        // or than a proxy unpacks, would overrun the caller's buffer.
        const std::uint32_t octets = length >= 2 ? length - 2u : 0;
        if (length < 2 || length > left || octets > std::min(size, kMaxValueSize))
            return kDMPErrorSizeMismatch;
        std::copy(position + 2, position + length, buffer);
        size = octets;
        wireSize = length;
        return kDMPErrorNone;
    }
    if (dataType == DMPfixBinOb) {
        if (size > left || size > kMaxValueSize)
            return kDMPErrorSizeMismatch;
        std::copy(position, position + size, buffer);
        wireSize = size;
        return kDMPErrorNone;
    }
    const std::uint32_t width = DMPNumericWidth(dataType);
    if (width > left || width != size)
        return kDMPErrorSizeMismatch;
    GetBigEndian(buffer, position, width);
    wireSize = width;
    return kDMPErrorNone;
}

} // namespace DMPCodec
