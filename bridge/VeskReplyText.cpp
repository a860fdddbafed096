#include "bridge/VeskReplyText.h"

#include <algorithm>

namespace {

constexpr std::string_view kReport = "* REPORT ";
// Where the second word of a REPORT's property name ends.
constexpr std::string_view kKeyDelimiters = " ,.-*";

} // namespace

std::string VeskReplyText::Normalise(std::string_view raw)
{
    const std::size_t nul = raw.find('\0');
    if (nul != std::string_view::npos)
        raw = raw.substr(0, nul);
    // A receiver's texts come normal as a rule: a look that writes nothing
    // finds out, and the text is copied whole (an RF sweep brings thousands
    // of them a second).
    bool normal = raw.empty() || (raw.front() != ' ' && raw.back() != ' ');
    for (std::size_t i = 0; normal && i < raw.size(); ++i) {
        const char c = raw[i];
        normal = c == ' ' ? raw[i + 1] != ' ' : !IsWhite(c);
    }
    if (normal)
        return std::string(raw);
    // Else copied once and closed up in place; appending a character at a
    // time cost a sweep a quarter of its time.
    std::string text(raw);
    std::size_t out = 0;
    bool blank = false;
    for (const char c : raw) {
        if (IsWhite(c)) {
            blank = out > 0;
            continue;
        }
        if (blank)
            text[out++] = ' ';
        blank = false;
        text[out++] = c;
    }
    text.resize(out);
    return text;
}

bool VeskReplyText::GetKey(std::string_view text, std::string &key)
{
    if (text.substr(0, kReport.size()) != kReport)
        return false;
    const std::string_view rest = text.substr(kReport.size());
    const std::size_t firstEnd = std::min(rest.find(' '), rest.size());
    const std::string_view first = rest.substr(0, firstEnd);
    if (first.empty() || first == "*")
        return false;
    key.assign("* GET ");
    key.append(first);
    if (first[0] == '1' || first[0] == '2') {
        // A channel property: its name is the word after the channel.
        const std::string_view after = rest.substr(std::min(firstEnd + 1, rest.size()));
        const std::string_view second = after.substr(0, std::min(after.find_first_of(kKeyDelimiters), after.size()));
        if (second.empty())
            return false;
        key += ' ';
        key.append(second);
    }
    key.append(" *");
    return true;
}

bool VeskReplyText::SetKey(std::string_view text, std::string &key)
{
    if (text.substr(0, kReport.size()) != kReport || text.size() == kReport.size())
        return false;
    key.assign("* SET ");
    key.append(text.substr(kReport.size()));
    return true;
}

bool VeskReplyText::Token(std::string_view text, std::size_t index, std::string_view laterDelimiters,
                          std::string_view &token)
{
    std::size_t position = 0;
    std::size_t found = 0;
    bool first = true;
    while (position < text.size()) {
        const std::size_t end = first ? text.find(' ', position) : text.find_first_of(laterDelimiters, position);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        first = false;
        if (stop > position) {
            if (found == index) {
                token = text.substr(position, stop - position);
                return true;
            }
            ++found;
        }
        position = stop + 1;
    }
    return false;
}

std::size_t VeskReplyText::CountTokens(std::string_view text, std::string_view laterDelimiters)
{
    std::size_t count = 0;
    std::string_view token;
    while (Token(text, count, laterDelimiters, token))
        ++count;
    return count;
}

std::uint64_t VeskReplyText::Decimal(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsWhite(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + std::uint64_t(text[i] - '0');
    return negative ? std::uint64_t(0) - value : value;
}
