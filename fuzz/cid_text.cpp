// One input is a text claimed to be a CID or DCID, from a discovery
// attribute or the registry service. Any bytes must give the CID that an
// independent reading of their hex digits gives, and its text must read back
// to the same CID and the same text.

#include "fuzz/FuzzCheck.h"

#include "acn/base/CID.h"
#include "acn/base/DCID.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

int Nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);

    CID cid;
    cid.FromText(text, size);

    std::string digits;
    for (std::size_t i = 0; i < size && text[i] != '\0' && digits.size() < 32; ++i) {
        if (Nibble(text[i]) >= 0)
            digits += text[i];
    }
    digits.resize(32, '0');
    std::uint8_t expected[CID::kSize];
    for (std::size_t i = 0; i < CID::kSize; ++i)
        expected[i] =
            static_cast<std::uint8_t>(Nibble(digits[2 * i]) << 4 | Nibble(digits[2 * i + 1]));
    FUZZ_CHECK(std::memcmp(cid.Bytes(), expected, CID::kSize) == 0);

    const std::string printed = cid.ToText();
    FUZZ_CHECK(printed.size() == 36);
    const CID back(printed);
    FUZZ_CHECK(back == cid);
    FUZZ_CHECK(!(back < cid) && !(cid < back));
    FUZZ_CHECK(back.ToText() == printed);

    DCID dcid;
    dcid.FromText(text, size);
    FUZZ_CHECK(dcid.GetCID() == cid);
    FUZZ_CHECK(DCID(dcid.ToText()) == dcid);
    return 0;
}
