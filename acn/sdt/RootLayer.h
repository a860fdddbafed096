#pragma once

#include "acn/sdt/CPduWalker.h"

#include <cstddef>
#include <cstdint>

class CID;
class CWireWriter;

// The E1.17 root layer over UDP: a 16-byte preamble whose last 12 bytes
// identify the packet, then root PDUs of a 4-byte vector and the sender's
// CID as header.
namespace rootlayer {

constexpr std::size_t kPreambleSize = 16;
constexpr std::size_t kIdentifierOffset = 4;
constexpr std::size_t kIdentifierSize = 12;
constexpr std::size_t kVectorSize = 4;
constexpr std::size_t kHeaderSize = 16;
// Preamble, root flags and length, vector and sender CID: where the SDT
// PDUs of a datagram built here begin.
constexpr std::size_t kOverhead = kPreambleSize + 2 + kVectorSize + kHeaderSize;
constexpr std::uint32_t kVectorSdt = 1;

// "ASC-E1.17" and three zero bytes.
extern const std::uint8_t kIdentifier[kIdentifierSize];

enum class Check
{
    Ok,
    NotAcn,    // too short to compare, or another identifier: dropped unseen
    Malformed, // an E1.17 packet whose preamble or postamble does not fit
};

// Checks the preamble of a received datagram and yields the block of root
// PDUs between the preamble and the postamble.
Check CheckPreamble(const std::uint8_t *datagram, std::size_t size, const std::uint8_t *&block,
                    std::size_t &blockSize);

// Walks the root PDUs of a checked block; header points at the sender CID.
inline CPduWalker MakeWalker(const std::uint8_t *block, std::size_t blockSize)
{
    return CPduWalker(block, blockSize, kVectorSize, kHeaderSize);
}

// Writes the preamble and opens the one root PDU of a datagram with vector
// SDT and the sender's CID; the SDT PDUs follow. Returns the root PDU's
// offset for End.
std::size_t Begin(CWireWriter &writer, const CID &sender);
// Sets the root PDU's length; false when anything did not fit.
bool End(CWireWriter &writer, std::size_t rootStart);

} // namespace rootlayer
