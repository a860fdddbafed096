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

// What a walk over a received datagram hands on: the root PDUs it reads
// and the SDT PDUs inside those of vector SDT.
class IRootPduVisitor
{
public:
    virtual ~IRootPduVisitor() = default;
    // A root PDU of vector SDT with a sender CID that is not all zero;
    // senderChanged when it carried the CID itself rather than inheriting
    // it. False skips its SDT PDUs.
    virtual bool RootPdu(const CID &sender, bool senderChanged) = 0;
    // One SDT PDU of the base layer, any vector below 18.
    virtual void SdtPdu(std::uint32_t vector, const std::uint8_t *data, std::size_t size) = 0;
};

enum class Walk
{
    NotAcn,    // not for us: dropped without a word
    Malformed, // stopped at a fault; what came before it was handed on
    Complete,
};

// Walks a received datagram from the preamble to its last SDT PDU. Root
// PDUs of another vector, with an all-zero sender CID or inheriting what no
// PDU before them carried are skipped; a length, vector or field that does
// not fit ends the walk of the whole datagram.
Walk WalkDatagram(const std::uint8_t *datagram, std::size_t size, IRootPduVisitor &visitor);

// Writes the preamble and opens the one root PDU of a datagram with vector
// SDT and the sender's CID; the SDT PDUs follow. Returns the root PDU's
// offset for End.
std::size_t Begin(CWireWriter &writer, const CID &sender);
// Sets the root PDU's length; false when anything did not fit.
bool End(CWireWriter &writer, std::size_t rootStart);

} // namespace rootlayer
