#pragma once

#include "acn/dmp/DMPAddress.h"

#include <cstddef>
#include <cstdint>

// The bytes of DMP PDUs: the address-and-data-type header, address fields
// and values. Writers take the output position and return the position
// behind what they wrote (the caller has reserved the room). Readers take
// the position and the end of the data they may read, store through their
// out parameters only on success, and return the position behind what they
// read, or nullptr when the data is too short or malformed.
namespace DMPCodec {

// Header byte bits.
constexpr std::uint8_t kHeaderVirtual = 0x80;
constexpr std::uint8_t kHeaderRelative = 0x40;
constexpr std::uint8_t kHeaderLayoutMask = 0x30;
constexpr int kHeaderLayoutShift = 4;
constexpr std::uint8_t kHeaderSizeMask = 0x03;
constexpr std::uint8_t kSizeCodeInvalid = 3;

// The largest value a proxy unpacks, and so the largest varBinOb it takes.
constexpr std::uint32_t kMaxValueSize = 1440;

// 0, 1 or 2 for an address field of 1, 2 or 4 bytes; 3 for any other width.
std::uint8_t SizeCodeFor(std::uint32_t width);
// 1, 2 or 4 for size codes 0 to 2; 0 for the invalid code 3.
std::uint32_t WidthForSizeCode(std::uint8_t sizeCode);

// Virtual, relative and layout from the record; the size code from the
// largest of its numbers, so the fields written always agree with it.
std::uint8_t MakeHeader(const DMPAddress &address);

std::uint8_t *WriteVector(std::uint8_t *position, std::uint8_t value);
std::uint8_t *WriteHeader(std::uint8_t *position, const DMPAddress &address);
// The address in size bytes and, for a count above 1, increment and count
// in the same width.
std::uint8_t *WriteAddress(std::uint8_t *position, std::uint32_t address,
                           std::uint32_t increment, std::uint32_t count, std::uint32_t size);

// Bytes that one value of the type takes on the wire for an item of
// itemSize bytes in memory (a varBinOb adds its 2-byte length); 0 for a type
// that cannot be packed or a numeric type whose width is not itemSize.
std::uint32_t WireSize(std::uint32_t dataType, std::uint32_t itemSize);
// One value from memory (the machine's order) to the wire (big-endian);
// returns nullptr, writing nothing, when WireSize refuses the pair.
std::uint8_t *WriteValue(std::uint8_t *position, std::uint32_t dataType, std::uint32_t itemSize,
                         const std::uint8_t *data);

const std::uint8_t *ReadFlagsLength(const std::uint8_t *position, const std::uint8_t *end,
                                    bool &inheritVector, bool &inheritHeader, bool &inheritData,
                                    std::uint32_t &length);
const std::uint8_t *ReadVector(const std::uint8_t *position, const std::uint8_t *end,
                               std::uint8_t &vector);
const std::uint8_t *ReadHeader(const std::uint8_t *position, const std::uint8_t *end,
                               std::uint8_t &isVirtual, std::uint8_t &relative,
                               std::uint8_t &layout, std::uint8_t &sizeCode);
const std::uint8_t *ReadByte(const std::uint8_t *position, const std::uint8_t *end,
                             std::uint8_t &value);
// One address, or address, increment and count when range is set, each in
// the size code's width. Fills address, increment, count and size only; the
// caller adds the header's flags. Size code 3 fails.
const std::uint8_t *ReadAddress(const std::uint8_t *position, const std::uint8_t *end,
                                DMPAddress &address, bool range, std::uint8_t sizeCode);

// Reads one value into buffer in the machine's order. On entry size is the
// property's size (exact for fixed types, the most octets for a varBinOb);
// on success it is the octets delivered (a varBinOb without its length) and
// wireSize the bytes the value took. Returns 0, or kDMPErrorTypeNotFound for
// a type that cannot be unpacked, kDMPErrorNullData without a buffer, and
// kDMPErrorSizeMismatch for a value that does not fit what is left or what
// the property holds.
std::uint32_t ReadData(const std::uint8_t *position, const std::uint8_t *end, std::uint32_t &size,
                       std::uint8_t *buffer, std::uint32_t dataType, std::uint32_t &wireSize);

} // namespace DMPCodec
