// The supplemental channel's receive step as a pure function: any bytes as
// a received datagram. Checks that an accepted datagram had the fixed
// header fields and held its whole list, that the list is never longer than
// peers accept nor read past the datagram, that a truncated datagram is
// never taken, and that an accepted list sent again reads back the same.

#include "fuzz/FuzzCheck.h"

#include "acn/discovery/SupplementalDatagram.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A copy of exactly size bytes, so AddressSanitizer sees any read past it.
    std::vector<std::uint8_t> datagram(data, data + size);
    std::string list;
    FUZZ_CHECK(!supplemental::ParseDatagram(datagram.data(), datagram.size(), true, list));
    if (!supplemental::ParseDatagram(datagram.data(), datagram.size(), false, list))
        return 0;
    FUZZ_CHECK(size >= supplemental::kHeaderSize);
    FUZZ_CHECK(datagram[0] == 2 && datagram[1] == 7);
    FUZZ_CHECK(datagram[10] == 0x22 && datagram[11] == 0x3D);
    const std::size_t declared = (std::size_t(datagram[18]) << 8) | datagram[19];
    FUZZ_CHECK(declared <= supplemental::kMaxReceiveList);
    FUZZ_CHECK(size - supplemental::kHeaderSize >= declared);
    FUZZ_CHECK(list.size() <= declared);
    FUZZ_CHECK(std::memcmp(list.data(), datagram.data() + supplemental::kHeaderSize, list.size()) == 0);

    std::uint8_t again[supplemental::kDatagramSize];
    const std::size_t length = supplemental::BuildDatagram(list.c_str(), list.size(), again);
    FUZZ_CHECK(length == list.size() + supplemental::kHeaderSize + 1);
    std::string reread;
    FUZZ_CHECK(supplemental::ParseDatagram(again, length, false, reread));
    FUZZ_CHECK(reread == list);
    return 0;
}
