#pragma once

#include <cstddef>
#include <cstdint>

// Walks one block of E1.17 PDUs (the root PDUs of a datagram, the SDT PDUs
// of a root PDU or wrapper, the client blocks of a wrapper), resolving the
// vector, header and data that a PDU inherits from the one before it.
//
// Every length is checked against the block and against the fields the PDU
// says it carries, so a walk over any bytes ends: a PDU that claims less
// than its own flags, vector and header, or more than is left, ends the walk
// as malformed instead of standing still or reading past the block.
class CPduWalker
{
public:
    enum class Step
    {
        Pdu,       // out holds a complete PDU
        Skip,      // a PDU inherited a field that no PDU before it carried
        End,       // the block is used up
        Malformed, // the walk cannot go on; the rest of the block is lost
    };

    struct Fields
    {
        std::uint32_t vector = 0;
        const std::uint8_t *header = nullptr; // headerSize bytes
        const std::uint8_t *data = nullptr;
        std::size_t dataSize = 0;
        // Whether this PDU carried the field itself, so a caller can tell a
        // sender that changed from one that was inherited.
        bool ownVector = false;
        bool ownHeader = false;
        bool ownData = false;
    };

    // vectorSize 1, 2 or 4; vectorLimit: vectors at or above it end the
    // walk as malformed (0: no limit).
    CPduWalker(const std::uint8_t *block, std::size_t size, std::size_t vectorSize,
               std::size_t headerSize, std::uint32_t vectorLimit = 0);

    Step Next(Fields &out);

    // Offset of the next PDU from the start of the block.
    std::size_t Offset() const { return m_offset; }

private:
    const std::uint8_t *m_block;
    std::size_t m_size;
    std::size_t m_offset;
    std::size_t m_vectorSize;
    std::size_t m_headerSize;
    std::uint32_t m_vectorLimit;
    bool m_malformed;

    bool m_haveVector;
    bool m_haveHeader;
    bool m_haveData;
    Fields m_current;
};
