#include "acn/dmp/CPDUBlock.h"

#include "acn/dmp/DMPTypes.h"

CPDUBlock::CPDUBlock()
    : m_source(kDMPNoHandle)
    , m_destination(kDMPNoHandle)
    , m_reliable(false)
{
}

CPDUBlock::~CPDUBlock() = default;

bool CPDUBlock::Init(const std::uint8_t *buffer, std::uint32_t bufferLength,
                     const SDTDeliveryEntry &entry)
{
    CDMPBlockReader::Init(nullptr, 0);
    m_source = entry.source;
    m_destination = entry.destination;
    m_reliable = entry.reliable != 0;
    if (entry.source == kDMPNoHandle || !buffer)
        return false;
    if (static_cast<std::uint64_t>(entry.offset) + entry.length > bufferLength)
        return false;
    CDMPBlockReader::Init(buffer + entry.offset, entry.length);
    return true;
}
