#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Reads a receiver's level message: after "RFLEVEL " come the channel digit,
// the pair count, that many frequency (kHz) and level pairs, and " *". The
// count and every number come from the receiver, so each is checked before
// anything is taken from the message: it is used whole or not at all.
class RfLevelText
{
public:
    struct Pair
    {
        std::uint32_t kHz;
        std::uint32_t level; // as written, without its sign: 82 for "-82"
    };

    enum Outcome {
        kMalformed, // no channel, no count, no closing " *", or a number out of bounds
        kMismatch,  // the pairs are not as many as the count says: dropped
        kParsed,
    };

    // Levels are 16-bit values once negated.
    static constexpr std::uint32_t kMaxLevel = 32767;

    // rest is the text after "RFLEVEL" and its blank; channel is its first
    // character ('1' or '2' for a channel, anything else left to the caller).
    // pairs is cleared first and holds the pairs only for kParsed.
    static Outcome Parse(std::string_view rest, char &channel, std::vector<Pair> &pairs);
};
