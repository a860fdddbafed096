#pragma once

#include "acn/dmp/DMPAddress.h"

#include <cstddef>
#include <cstdint>

// Walks one received DMP PDU block: PDU by PDU with vector, header and data
// inherited from the PDU before, and item by item with relative addresses
// resolved against the block's current actual or virtual address. Every
// read stays inside the block and inside its PDU; what is malformed ends the
// PDU or the block, never the process.
class CDMPBlockReader
{
public:
    // One PDU as the items of its data are read: vector, header parts and
    // its data (the previous PDU's when inherited).
    struct Pdu
    {
        std::uint8_t vector;
        std::uint8_t isVirtual;
        std::uint8_t relative;
        std::uint8_t layout;
        std::uint8_t sizeCode;
        const std::uint8_t *data;
        std::uint32_t dataLength;
    };

    CDMPBlockReader();
    virtual ~CDMPBlockReader();

    void Init(const std::uint8_t *block, std::size_t length);

    // The next PDU of the block; false when the block ends (used up, or a
    // PDU that cannot be read: too long, a bad vector, a first PDU that
    // inherits or is relative).
    bool NextPDU(Pdu &pdu);

    // Reads the address field(s) of the item at position (for MAP_PROPERTY
    // the type byte first) and resolves it: the address handed back is
    // absolute, with the header's virtual flag and layout. Returns the
    // position behind the address, or nullptr when the item ends the PDU.
    const std::uint8_t *ReadItemAddress(const Pdu &pdu, const std::uint8_t *position,
                                        DMPAddress &address, std::uint8_t &typeByte);

    // Adds a relative address to the current one and moves the current
    // address to the item's last; false (nothing changed) for a bad field
    // width or an address beyond 32 bits.
    bool ResolveAddress(DMPAddress &address);

    // The number of addresses an item stands for: a count of 0 counts as 1.
    static std::uint32_t AddressCount(const DMPAddress &address)
    {
        return address.count == 0 ? 1 : address.count;
    }

private:
    const std::uint8_t *m_position;
    const std::uint8_t *m_end;
    bool m_first;
    Pdu m_last;
    std::uint32_t m_currentActual;
    std::uint32_t m_currentVirtual;
};
