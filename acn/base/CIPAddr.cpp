#include "acn/base/CIPAddr.h"

#include <cstdio>
#include <cstring>

namespace {

// Reads the numbers and separators of an address text the way the classic
// "%d.%d.%d.%d:%d,%d" and "[%x:...]:%d,%d" scans did, without their
// undefined overflow and without ever looking past the given length.
class AddressScanner
{
public:
    AddressScanner(const char *text, std::size_t length)
        : m_pos(text), m_end(text ? text + length : text)
    {}

    bool Literal(char c)
    {
        if (AtEnd() || *m_pos != c)
            return false;
        ++m_pos;
        return true;
    }

    // Blanks, an optional sign, for base 16 an optional 0x before a digit,
    // then at least one digit; the value wraps modulo 2^32.
    bool Number(int base, std::uint32_t &out)
    {
        const char *p = m_pos;
        while (p != m_end && IsBlank(*p))
            ++p;
        bool negative = false;
        if (p != m_end && (*p == '+' || *p == '-')) {
            negative = *p == '-';
            ++p;
        }
        if (base == 16 && m_end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
            DigitValue(p[2], 16) >= 0)
            p += 2;
        std::uint32_t value = 0;
        const char *firstDigit = p;
        for (int digit; p != m_end && (digit = DigitValue(*p, base)) >= 0; ++p)
            value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        if (p == firstDigit)
            return false;
        out = negative ? 0u - value : value;
        m_pos = p;
        return true;
    }

private:
    bool AtEnd() const { return m_pos == m_end || *m_pos == '\0'; }

    static bool IsBlank(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    static int DigitValue(char c, int base)
    {
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        return value < base ? value : -1;
    }

    const char *m_pos;
    // A NUL before m_end also ends the text; Number stops at it as a non-digit.
    const char *m_end;
};

// Reads the separated numbers of one form; returns how many were read.
int ScanFields(AddressScanner &scanner, std::uint32_t *fields, int addressFields, int base)
{
    int read = 0;
    for (; read < addressFields; ++read) {
        if (read > 0 && !scanner.Literal(base == 10 ? '.' : ':'))
            return read;
        if (!scanner.Number(base, fields[read]))
            return read;
    }
    if (base == 16 && !scanner.Literal(']'))
        return read;
    if (!scanner.Literal(':') || !scanner.Number(10, fields[read]))
        return read;
    ++read;
    if (!scanner.Literal(',') || !scanner.Number(10, fields[read]))
        return read;
    return read + 1;
}

} // namespace

CIPAddr::CIPAddr() : m_interface(-1), m_port(0), m_address{} {}

CIPAddr::CIPAddr(std::int32_t interfaceId, std::uint16_t port, std::uint32_t ipv4HostOrder)
    : m_interface(interfaceId), m_port(port), m_address{}
{
    SetIPv4(ipv4HostOrder);
}

CIPAddr::CIPAddr(const CIPAddr &other) = default;

CIPAddr::CIPAddr(std::string_view text) : CIPAddr()
{
    FromText(text);
}

CIPAddr::~CIPAddr() = default;

CIPAddr &CIPAddr::operator=(const CIPAddr &other) = default;

bool CIPAddr::IsIPv4() const
{
    for (int i = 0; i < 10; ++i) {
        if (m_address[i] != 0)
            return false;
    }
    return (m_address[10] == 0x00 && m_address[11] == 0x00) ||
           (m_address[10] == 0xFF && m_address[11] == 0xFF);
}

void CIPAddr::SetIPv4(std::uint32_t hostOrder)
{
    m_address.fill(0);
    m_address[12] = static_cast<std::uint8_t>(hostOrder >> 24);
    m_address[13] = static_cast<std::uint8_t>(hostOrder >> 16);
    m_address[14] = static_cast<std::uint8_t>(hostOrder >> 8);
    m_address[15] = static_cast<std::uint8_t>(hostOrder);
}

std::uint32_t CIPAddr::GetIPv4() const
{
    return static_cast<std::uint32_t>(m_address[12]) << 24 |
           static_cast<std::uint32_t>(m_address[13]) << 16 |
           static_cast<std::uint32_t>(m_address[14]) << 8 |
           static_cast<std::uint32_t>(m_address[15]);
}

void CIPAddr::SetIPv6(const std::uint8_t *bytes)
{
    std::memcpy(m_address.data(), bytes, kAddressSize);
}

bool CIPAddr::IsMulticast() const
{
    if (IsIPv4())
        return m_address[12] >= 224 && m_address[12] <= 239;
    return m_address[0] == 0xFF;
}

bool CIPAddr::IsLinkLocal() const
{
    if (IsIPv4())
        return m_address[12] == 169 && m_address[13] == 254;
    return m_address[0] == 0xFE && (m_address[1] & 0xC0) == 0x80;
}

bool CIPAddr::operator==(const CIPAddr &other) const
{
    return m_address == other.m_address && m_port == other.m_port &&
           m_interface == other.m_interface;
}

bool CIPAddr::operator!=(const CIPAddr &other) const
{
    return !(*this == other);
}

bool CIPAddr::operator<(const CIPAddr &other) const
{
    const int byAddress = std::memcmp(m_address.data(), other.m_address.data(), kAddressSize);
    if (byAddress != 0)
        return byAddress < 0;
    if (m_port != other.m_port)
        return m_port < other.m_port;
    return m_interface < other.m_interface;
}

int CIPAddr::ToText(char *out, std::size_t size, bool withPort, bool withInterface) const
{
    // Built aside in room for the longest form, so a text that does not fit
    // leaves out empty rather than cut.
    char text[kMaxTextSize];
    const std::uint8_t *a = m_address.data();
    int written;
    if (IsIPv4()) {
        written = std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[12], a[13], a[14], a[15]);
    } else {
        unsigned g[8];
        for (int i = 0; i < 8; ++i)
            g[i] = static_cast<unsigned>(a[2 * i]) << 8 | a[2 * i + 1];
        written = std::snprintf(text, sizeof text, "[%04X:%04X:%04X:%04X:%04X:%04X:%04X:%04X]", g[0], g[1],
                                g[2], g[3], g[4], g[5], g[6], g[7]);
    }
    if (withPort || withInterface)
        written += std::snprintf(text + written, sizeof text - static_cast<std::size_t>(written), ":%u",
                                 static_cast<unsigned>(m_port));
    if (withInterface)
        written += std::snprintf(text + written, sizeof text - static_cast<std::size_t>(written), ",%d",
                                 static_cast<int>(m_interface));
    if (static_cast<std::size_t>(written) >= size) {
        if (out && size > 0)
            out[0] = '\0';
        return 0;
    }
    std::memcpy(out, text, static_cast<std::size_t>(written) + 1);
    return written;
}

std::string CIPAddr::ToText(bool withPort, bool withInterface) const
{
    char text[kMaxTextSize];
    const int length = ToText(text, sizeof text, withPort, withInterface);
    return std::string(text, static_cast<std::size_t>(length));
}

void CIPAddr::FromText(const char *text, std::size_t length)
{
    *this = CIPAddr();
    std::uint32_t fields[10] = {};

    AddressScanner ipv4(text, length);
    const int ipv4Fields = ScanFields(ipv4, fields, 4, 10);
    if (ipv4Fields >= 4) {
        for (int i = 0; i < 4; ++i)
            m_address[12 + i] = static_cast<std::uint8_t>(fields[i]);
        if (ipv4Fields >= 5)
            m_port = static_cast<std::uint16_t>(fields[4]);
        if (ipv4Fields >= 6)
            m_interface = static_cast<std::int32_t>(fields[5]);
        return;
    }

    AddressScanner ipv6(text, length);
    if (!ipv6.Literal('['))
        return;
    const int ipv6Fields = ScanFields(ipv6, fields, 8, 16);
    if (ipv6Fields < 8)
        return;
    for (int i = 0; i < 8; ++i) {
        m_address[2 * i] = static_cast<std::uint8_t>(fields[i] >> 8);
        m_address[2 * i + 1] = static_cast<std::uint8_t>(fields[i]);
    }
    if (ipv6Fields >= 9)
        m_port = static_cast<std::uint16_t>(fields[8]);
    if (ipv6Fields >= 10)
        m_interface = static_cast<std::int32_t>(fields[9]);
}
