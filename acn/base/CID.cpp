#include "acn/base/CID.h"

#include <cstdio>
#include <cstring>

namespace {

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

CID::CID() : m_bytes{} {}

CID::CID(const CID &other) = default;

CID::CID(std::string_view text) : m_bytes{}
{
    FromText(text);
}

CID::~CID() = default;

CID &CID::operator=(const CID &other) = default;

void CID::GetBytes(std::uint8_t *out) const
{
    std::memcpy(out, m_bytes.data(), kSize);
}

void CID::SetBytes(const std::uint8_t *bytes)
{
    std::memcpy(m_bytes.data(), bytes, kSize);
}

bool CID::operator==(const CID &other) const
{
    return m_bytes == other.m_bytes;
}

bool CID::operator!=(const CID &other) const
{
    return m_bytes != other.m_bytes;
}

bool CID::operator<(const CID &other) const
{
    return std::memcmp(m_bytes.data(), other.m_bytes.data(), kSize) < 0;
}

std::size_t CID::ToText(char *out, std::size_t size) const
{
    if (size < kTextSize) {
        if (out && size > 0)
            out[0] = '\0';
        return 0;
    }
    const std::uint8_t *b = m_bytes.data();
    const int written = std::snprintf(
        out, size, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
        b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
        b[15]);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

std::string CID::ToText() const
{
    char text[kTextSize];
    const std::size_t length = ToText(text, sizeof text);
    return std::string(text, length);
}

void CID::FromText(const char *text, std::size_t length)
{
    m_bytes.fill(0);
    std::size_t nibble = 0;
    for (std::size_t i = 0; text && i < length && text[i] != '\0' && nibble < 2 * kSize; ++i) {
        const int value = HexDigitValue(text[i]);
        if (value < 0)
            continue;
        std::uint8_t &byte = m_bytes[nibble / 2];
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
}
