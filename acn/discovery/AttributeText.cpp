#include "acn/discovery/AttributeText.h"

#include <cctype>
#include <cstring>

namespace attributes {

namespace {

char Sanitized(char c)
{
    switch (c) {
    case '!':
    case ',':
    case '<':
    case '=':
    case '>':
    case '\\':
    case '~':
        return '_';
    case '(':
        return '[';
    case ')':
        return ']';
    default:
        return c;
    }
}

bool IsSpace(const char *p)
{
    return std::isspace(static_cast<unsigned char>(*p)) != 0;
}

// A run of white space counts as one character, and white space at the end
// counts as none: while the current character is white space and the next
// one is white space too, or the end, step on.
const char *FoldSpaces(const char *p)
{
    while (*p != '\0' && IsSpace(p) && (p[1] == '\0' || IsSpace(p + 1)))
        ++p;
    return p;
}

// Reads a decimal number of at most maxDigits digits no larger than
// maximum; advances position past it.
bool ReadDecimal(std::string_view text, std::size_t &position, std::size_t maxDigits, unsigned maximum,
                 unsigned &value)
{
    const std::size_t start = position;
    value = 0;
    while (position < text.size() && position - start < maxDigits &&
           std::isdigit(static_cast<unsigned char>(text[position]))) {
        value = value * 10 + static_cast<unsigned>(text[position] - '0');
        ++position;
    }
    if (position == start || value > maximum)
        return false;
    // More digits than allowed.
    return position >= text.size() || !std::isdigit(static_cast<unsigned char>(text[position]));
}

} // namespace

void SanitizeAttrValue(char *text)
{
    if (!text)
        return;
    for (char *p = text; *p != '\0'; ++p)
        *p = Sanitized(*p);
}

void SanitizeAttrValue(std::string &text)
{
    for (char &c : text)
        c = Sanitized(c);
}

void CopyField(char *field, const char *source, bool sanitize)
{
    std::size_t length = 0;
    if (source) {
        while (length < kFieldChars && source[length] != '\0')
            ++length;
        std::memcpy(field, source, length);
    }
    field[length] = '\0';
    if (sanitize)
        SanitizeAttrValue(field);
}

bool AttrTagMatch(const char *received, const char *known)
{
    if (!received || !known)
        return false;
    const char *a = received;
    const char *b = known;
    while (*a != '\0' && IsSpace(a))
        ++a;
    while (*b != '\0' && IsSpace(b))
        ++b;
    bool wildcard = false;
    if (*a == '*') {
        wildcard = true;
        ++a;
    }
    const char *restart = a;
    const char *attempt = b;
    while (*a != '\0' && *b != '\0') {
        if (*a == '*')
            return true;
        bool same;
        if (IsSpace(a) || IsSpace(b))
            same = IsSpace(a) && IsSpace(b);
        else
            same = std::toupper(static_cast<unsigned char>(*a)) == std::toupper(static_cast<unsigned char>(*b));
        if (same) {
            a = FoldSpaces(a + 1);
            b = FoldSpaces(b + 1);
            continue;
        }
        if (!wildcard)
            return false;
        attempt = FoldSpaces(attempt + 1);
        b = attempt;
        a = restart;
    }
    return *a == *b;
}

std::string BuildServiceUrl(const CID &cid)
{
    return std::string(kServiceType) + ":///" + cid.ToText();
}

bool ParseCslAddress(std::string_view text, CIPAddr &address)
{
    std::size_t position = 0;
    std::uint32_t ipv4 = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (position >= text.size() || text[position] != '.')
                return false;
            ++position;
        }
        unsigned value = 0;
        if (!ReadDecimal(text, position, 3, 255, value))
            return false;
        ipv4 = (ipv4 << 8) | value;
    }
    if (position >= text.size() || text[position] != ':')
        return false;
    ++position;
    unsigned port = 0;
    if (!ReadDecimal(text, position, 5, 65535, port) || port == 0 || position != text.size())
        return false;
    if (ipv4 == 0 || ipv4 == 0xFFFFFFFFu || (ipv4 >> 28) == 0xE)
        return false;
    address = CIPAddr(-1, static_cast<std::uint16_t>(port), ipv4);
    return true;
}

std::string PrintableForLog(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (std::iscntrl(static_cast<unsigned char>(c)))
            c = '?';
    return out;
}

} // namespace attributes
