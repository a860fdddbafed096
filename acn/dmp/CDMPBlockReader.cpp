#include "acn/dmp/CDMPBlockReader.h"

#include "acn/dmp/DMPCodec.h"
#include "acn/dmp/DMPTypes.h"

CDMPBlockReader::CDMPBlockReader()
{
    Init(nullptr, 0);
}

CDMPBlockReader::~CDMPBlockReader() = default;

void CDMPBlockReader::Init(const std::uint8_t *block, std::size_t length)
{
    m_position = block;
    m_end = block ? block + length : nullptr;
    m_first = true;
    m_last = Pdu{0xFF, 0, 0, 0, 0, nullptr, 0};
    m_currentActual = 0;
    m_currentVirtual = 0;
}

bool CDMPBlockReader::NextPDU(Pdu &pdu)
{
    if (!m_position || m_end - m_position < 2)
        return false;
    const std::uint8_t *start = m_position;
    bool inheritVector = false;
    bool inheritHeader = false;
    bool inheritData = false;
    std::uint32_t length = 0;
    // A length shorter than its own field would never move on, one beyond
    // the block would read past it: both end the block.
    const std::uint8_t *position = DMPCodec::ReadFlagsLength(start, m_end, inheritVector,
                                                             inheritHeader, inheritData, length);
    if (!position)
        return false;
    const std::uint8_t *pduEnd = start + length;
    if (m_first && (inheritVector || inheritHeader || inheritData))
        return false;

    Pdu next = m_last;
    if (!inheritVector) {
        position = DMPCodec::ReadVector(position, pduEnd, next.vector);
        if (!position)
            return false;
    }
    // Vector 0 is as unknown as those past the table.
    if (next.vector == 0 || next.vector > kDMPMaxVector)
        return false;
    if (!inheritHeader) {
        position = DMPCodec::ReadHeader(position, pduEnd, next.isVirtual, next.relative,
                                        next.layout, next.sizeCode);
        if (!position)
            return false;
    }
    // The first PDU has no address to be relative to.
    if (m_first && next.relative)
        return false;
    if (!inheritData) {
        next.data = position;
        next.dataLength = static_cast<std::uint32_t>(pduEnd - position);
    }
    m_first = false;
    m_last = next;
    m_position = pduEnd;
    pdu = next;
    return true;
}

const std::uint8_t *CDMPBlockReader::ReadItemAddress(const Pdu &pdu, const std::uint8_t *position,
                                                     DMPAddress &address, std::uint8_t &typeByte)
{
    const std::uint8_t *end = pdu.data + pdu.dataLength;
    typeByte = 0;
    if (pdu.vector == kDMPMapProperty) {
        position = DMPCodec::ReadByte(position, end, typeByte);
        if (!position)
            return nullptr;
    }
    DMPAddress read;
    position = DMPCodec::ReadAddress(position, end, read, pdu.layout != DMPAddress::kSingle,
                                     pdu.sizeCode);
    if (!position)
        return nullptr;
    read.Set(read.address, read.increment, read.count, read.size, pdu.relative, pdu.isVirtual,
             pdu.layout);
    if (!ResolveAddress(read))
        return nullptr;
    address = read;
    return position;
}

bool CDMPBlockReader::ResolveAddress(DMPAddress &address)
{
    if (address.size != 1 && address.size != 2 && address.size != 4)
        return false;
    std::uint32_t &current = address.isVirtual ? m_currentVirtual : m_currentActual;
    // In 64 bits: a sum past 32 bits would wrap to an address nobody sent.
    std::uint64_t first = address.address;
    if (address.relative)
        first += current;
    const std::uint64_t last =
        first + static_cast<std::uint64_t>(AddressCount(address) - 1) * address.increment;
    if (last > 0xFFFFFFFFu)
        return false;
    address.address = static_cast<std::uint32_t>(first);
    address.relative = 0;
    current = static_cast<std::uint32_t>(last);
    return true;
}
