#pragma once

#include "tests/acn_sdt/support/SdtValues.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

// Datagrams of every SDT PDU, byte for byte, with the values they carry.
// The codec test checks them both ways, the decode test feeds them to
// tshark, and they seed the datagram fuzz target.
namespace sdttest {

struct GoldenRow
{
    const char *name;
    std::size_t size;      // of the whole datagram
    const char *hex;       // one field per line
    std::size_t fillCount; // bytes of fillByte after hex
    std::uint8_t fillByte;
    // Not what the writers produce (long lengths, inheritance across root
    // and SDT PDUs): only parsed.
    bool parseOnly;
    DatagramValue (*value)();

    std::vector<std::uint8_t> Bytes() const;
};

// Decoded with the unset address as source, so type 0 reads back as the
// unset address that the writers turn into type 0.
const std::vector<GoldenRow> &GoldenRows();

// Names the row in test output.
inline void PrintTo(const GoldenRow &row, std::ostream *out)
{
    *out << row.name;
}

} // namespace sdttest
