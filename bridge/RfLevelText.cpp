#include "bridge/RfLevelText.h"

#include <charconv>
#include <cstdint>

namespace {

// Digits only, the whole token, within the type: "4294967296" and "1e3"
// are no frequencies.
template <typename T> bool PlainDecimal(std::string_view token, T &value)
{
    if (token.empty() || token.front() < '0' || token.front() > '9')
        return false;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    return result.ec == std::errc() && result.ptr == token.data() + token.size();
}

// ReceiverReplies::kDelimiters, spelt out: a sweep brings some 20,000 of
// these characters, and a search of the set for each is measurable.
bool IsLaterDelimiter(char c)
{
    return c == ' ' || c == ',' || c == '.' || c == '-' || c == '*';
}

} // namespace

RfLevelText::Outcome RfLevelText::Parse(std::string_view rest, char &channel, std::vector<Pair> &pairs)
{
    pairs.clear();
    if (rest.empty())
        return kMalformed;
    channel = rest.front();
    // The digit and its blank, then at least the closing " *".
    if (rest.size() < 4 || rest[1] != ' ' || rest.substr(rest.size() - 2) != " *")
        return kMalformed;
    std::string_view values = rest.substr(2, rest.size() - 4);

    // The count ends at a blank only; the pairs at any delimiter, so a level
    // written "-82" reads as 82. Empty tokens do not count.
    const std::size_t countEnd = values.find(' ');
    std::uint64_t count = 0;
    if (!PlainDecimal(values.substr(0, countEnd), count))
        return kMalformed;
    values = countEnd == std::string_view::npos ? std::string_view() : values.substr(countEnd + 1);

    std::uint64_t tokens = 0;
    std::uint32_t kHz = 0;
    std::size_t at = 0;
    const std::size_t size = values.size();
    while (at < size) {
        if (IsLaterDelimiter(values[at])) {
            ++at;
            continue;
        }
        // A token runs to the next delimiter and must be a plain decimal
        // within 32 bits, read as it is scanned: a sweep brings some 40,000
        // of them, and a second pass over each cost it a third of its time.
        std::uint64_t value = 0;
        for (; at < size && !IsLaterDelimiter(values[at]); ++at) {
            const unsigned digit = unsigned(static_cast<unsigned char>(values[at])) - '0';
            value = value * 10 + digit;
            if (digit > 9 || value > UINT32_MAX)
                return kMalformed;
        }
        if (tokens++ % 2 == 0) {
            kHz = std::uint32_t(value);
            continue;
        }
        if (value > kMaxLevel)
            return kMalformed;
        pairs.push_back(Pair{kHz, std::uint32_t(value)});
    }
    // In 64 bits: a count near 2^32 or 2^63 must not meet its tokens by wrapping.
    if (tokens % 2 != 0 || tokens / 2 != count) {
        pairs.clear();
        return kMismatch;
    }
    return kParsed;
}
