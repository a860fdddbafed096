// One input is a block of PDUs as it might arrive. It is walked PDU by PDU
// with the bounded header reader, the way SDT and DMP walk their blocks;
// every step must advance and stay inside the input, every header must say
// what an independent reading of its bytes says, and writing the same flags
// and length again must read back equal.

#include "fuzz/FuzzCheck.h"

#include "acn/base/PduCodec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Big enough for the longest PDU, so a rewritten length can always be read
// back against the room it claims.
std::vector<std::uint8_t> &Scratch()
{
    static std::vector<std::uint8_t> scratch(kPduMaxLength);
    return scratch;
}

void CheckRewrite(const std::uint8_t *original, std::size_t fieldSize, bool v, bool h, bool d,
                  std::uint32_t length)
{
    std::uint8_t *out = Scratch().data();
    out[0] = out[1] = out[2] = 0;
    SetPduFlags(out, v, h, d);
    const std::uint8_t *written = WritePduLength(out, length);
    FUZZ_CHECK(written != nullptr);
    const std::size_t writtenSize = static_cast<std::size_t>(written - out);
    FUZZ_CHECK(writtenSize == (length > kPduMaxShortLength ? 3u : 2u));

    // The other order touches disjoint bits and must give the same bytes.
    std::uint8_t other[3] = {0, 0, 0};
    WritePduLength(other, length);
    SetPduFlags(other, v, h, d);
    for (std::size_t i = 0; i < writtenSize; ++i)
        FUZZ_CHECK(other[i] == out[i]);

    // A long form the writer would also choose comes out byte for byte.
    if (writtenSize == fieldSize) {
        for (std::size_t i = 0; i < fieldSize; ++i)
            FUZZ_CHECK(out[i] == original[i]);
    }

    bool v2, h2, d2;
    std::uint32_t length2;
    const std::uint8_t *next = ReadPduFlagsLength(out, length, v2, h2, d2, length2);
    FUZZ_CHECK(next == written);
    FUZZ_CHECK(v2 == v && h2 == h && d2 == d && length2 == length);
}

// Reads the PDU's body with the widest field that still fits; the readers
// must agree with the bytes and end exactly at the PDU's end.
void WalkBody(const std::uint8_t *pos, std::size_t remaining)
{
    const std::uint8_t *const end = pos + remaining;
    while (remaining > 0) {
        const std::uint8_t *next;
        if (remaining >= 4) {
            std::uint32_t value;
            next = ReadU32BE(pos, remaining, value);
            FUZZ_CHECK(next == pos + 4);
            FUZZ_CHECK(value == (std::uint32_t(pos[0]) << 24 | std::uint32_t(pos[1]) << 16 |
                                 std::uint32_t(pos[2]) << 8 | pos[3]));
        } else if (remaining >= 2) {
            std::uint32_t unused;
            FUZZ_CHECK(ReadU32BE(pos, remaining, unused) == nullptr);
            std::uint16_t value;
            next = ReadU16BE(pos, remaining, value);
            FUZZ_CHECK(next == pos + 2);
            FUZZ_CHECK(value == (pos[0] << 8 | pos[1]));
        } else {
            std::uint16_t unused;
            FUZZ_CHECK(ReadU16BE(pos, remaining, unused) == nullptr);
            std::uint8_t value;
            next = ReadU8(pos, remaining, value);
            FUZZ_CHECK(next == pos + 1);
            FUZZ_CHECK(value == pos[0]);
        }
        remaining -= static_cast<std::size_t>(next - pos);
        pos = next;
    }
    FUZZ_CHECK(pos == end);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::uint8_t *pos = data;
    std::size_t remaining = size;
    while (remaining > 0) {
        bool v, h, d;
        std::uint32_t length;
        const std::uint8_t *next = ReadPduFlagsLength(pos, remaining, v, h, d, length);

        const bool longForm = (pos[0] & kPduFlagLength) != 0;
        const std::size_t fieldSize = longForm ? 3 : 2;
        bool fits = remaining >= fieldSize;
        std::uint32_t expected = 0;
        if (fits) {
            expected = std::uint32_t(pos[0] & 0x0F) << 8 | pos[1];
            if (longForm)
                expected = expected << 8 | pos[2];
            fits = expected >= fieldSize && expected <= remaining;
        }
        if (!fits) {
            FUZZ_CHECK(next == nullptr);
            break;
        }
        FUZZ_CHECK(next == pos + fieldSize);
        FUZZ_CHECK(length == expected);
        FUZZ_CHECK(v == ((pos[0] & kPduFlagVector) == 0));
        FUZZ_CHECK(h == ((pos[0] & kPduFlagHeader) == 0));
        FUZZ_CHECK(d == ((pos[0] & kPduFlagData) == 0));

        CheckRewrite(pos, fieldSize, v, h, d, length);
        WalkBody(next, length - fieldSize);

        pos += length;
        remaining -= length;
    }
    FUZZ_CHECK(pos <= data + size);
    return 0;
}
