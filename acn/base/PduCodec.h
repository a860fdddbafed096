#pragma once

#include <cstddef>
#include <cstdint>

// The flags and length that open every E1.17 PDU, and the big-endian fields
// inside them.
//
// Byte 0: L (0x80, 20-bit length in 3 bytes instead of 12 bits in 2),
// V (0x40), H (0x20), D (0x10): vector, header and data present rather than
// inherited from the previous PDU of the block; low nibble: top length bits.
// The length counts the whole PDU, flags and length field included.
//
// Writers take the output position and return the position behind what they
// wrote; the caller has reserved the room. Readers take the input position
// and the bytes remaining from it to the end of what arrived, store through
// their out parameters only on success, and return the position behind what
// they read, or nullptr when the input is too short or malformed.
//
// These readers suit a field or two at a known pointer, and code that walks
// PDUs by position; a record of many fields reads better through SDT's
// CWireReader (acn/sdt/WireCursor.h), which fails sticky and is checked once.
// The Qt side's frames use common/wire/BigEndianReader.h.

constexpr std::uint8_t kPduFlagLength = 0x80;
constexpr std::uint8_t kPduFlagVector = 0x40;
constexpr std::uint8_t kPduFlagHeader = 0x20;
constexpr std::uint8_t kPduFlagData = 0x10;
constexpr std::uint32_t kPduMaxShortLength = 0xFFF;
constexpr std::uint32_t kPduMaxLength = 0xFFFFF;

// Sets V, H and D for the fields that are present and clears the others,
// keeping L and the length nibble. Returns first.
std::uint8_t *SetPduFlags(std::uint8_t *first, bool inheritVector, bool inheritHeader,
                          bool inheritData);

// Writes length in 2 bytes below 4096, else in 3 with L set, keeping V, H
// and D. Returns the position behind the field, or nullptr with nothing
// written for a length above kPduMaxLength.
std::uint8_t *WritePduLength(std::uint8_t *first, std::uint32_t length);

// Fails when the 2- or 3-byte field does not fit in remaining, or when the
// length is shorter than that field or longer than remaining.
const std::uint8_t *ReadPduFlagsLength(const std::uint8_t *first, std::size_t remaining,
                                       bool &inheritVector, bool &inheritHeader, bool &inheritData,
                                       std::uint32_t &length);

// Width 1 writes the low byte, 2 the low 16 bits, any other width all 32.
std::uint8_t *WriteBigEndian(std::uint8_t *position, std::uint32_t value, int width);

const std::uint8_t *ReadU8(const std::uint8_t *position, std::size_t remaining,
                           std::uint8_t &value);
const std::uint8_t *ReadU16BE(const std::uint8_t *position, std::size_t remaining,
                              std::uint16_t &value);
const std::uint8_t *ReadU32BE(const std::uint8_t *position, std::size_t remaining,
                              std::uint32_t &value);
