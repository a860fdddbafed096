#pragma once

#include "acn/dmp/CDMPBlockReader.h"
#include "acn/sdt/ISDT.h"

#include <cstdint>

// The state of reading one received PDU block: the block reader plus whom
// the block is from and to, and on which session and reliability it came.
class CPDUBlock : public CDMPBlockReader
{
public:
    CPDUBlock();
    ~CPDUBlock() override;

    // False when the entry has no source, or points outside the packet's
    // buffer (nothing of it is then read).
    bool Init(const std::uint8_t *buffer, std::uint32_t bufferLength, const SDTDeliveryEntry &entry);

    std::uint32_t Source() const { return m_source; }
    std::uint32_t Destination() const { return m_destination; }
    bool Reliable() const { return m_reliable; }

private:
    std::uint32_t m_source;
    std::uint32_t m_destination;
    bool m_reliable;
};
