#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A UDP endpoint on one of the socket server's interfaces. The address is
// always 16 bytes in network order; IPv4 lives in the IPv4-compatible form
// (12 zero bytes, then the four octets), so one order and one equality cover
// both families.
class CIPAddr
{
public:
    static constexpr std::size_t kAddressSize = 16;
    // Room for the longest text: "[" 8 groups and 7 colons "]:65535,-2147483648" and a NUL.
    static constexpr std::size_t kMaxTextSize = 60;

    CIPAddr();
    CIPAddr(std::int32_t interfaceId, std::uint16_t port, std::uint32_t ipv4HostOrder);
    CIPAddr(const CIPAddr &other);
    explicit CIPAddr(std::string_view text);
    virtual ~CIPAddr();

    CIPAddr &operator=(const CIPAddr &other);

    // -1: no interface.
    std::int32_t GetInterface() const { return m_interface; }
    void SetInterface(std::int32_t interfaceId) { m_interface = interfaceId; }
    // Host order; 0: no port.
    std::uint16_t GetPort() const { return m_port; }
    void SetPort(std::uint16_t port) { m_port = port; }

    // True for the IPv4-compatible and the IPv4-mapped forms, so also for
    // the all-zero address (0.0.0.0) and for ::1, which reads as 0.0.0.1.
    bool IsIPv4() const;
    void SetIPv4(std::uint32_t hostOrder);
    std::uint32_t GetIPv4() const;
    void SetIPv6(const std::uint8_t *bytes);
    const std::uint8_t *GetAddressBytes() const { return m_address.data(); }

    bool IsMulticast() const;
    bool IsLinkLocal() const;

    bool operator==(const CIPAddr &other) const;
    bool operator!=(const CIPAddr &other) const;
    // Address bytes as by a memory comparison, then port, then interface
    // (signed, so "none" orders first).
    bool operator<(const CIPAddr &other) const;

    // "a.b.c.d:port,interface" with withInterface (whatever withPort says),
    // "a.b.c.d:port" with withPort alone, "a.b.c.d" with neither; other
    // addresses print eight upper-case groups as "[XXXX:...:XXXX]" with the
    // same suffixes. Returns the characters written, or 0 (writing an empty
    // text when size allows) when the text does not fit.
    int ToText(char *out, std::size_t size, bool withPort, bool withInterface) const;
    std::string ToText(bool withPort, bool withInterface) const;

    // Reads the forms ToText writes, stopping at a NUL or the end of text:
    // four decimal octets, optionally ":port" and then ",interface", or eight
    // hex groups in brackets with the same optional suffixes. Blanks and a
    // sign may precede any number and "0x" any group; each number is taken
    // modulo 2^32 and then cut to its field (octets 8 bits, groups and port
    // 16, the interface 32, signed). Text that fits neither form leaves the
    // default value: no "::" shorthand, and no port without a full address.
    void FromText(const char *text, std::size_t length);
    void FromText(std::string_view text) { FromText(text.data(), text.size()); }

private:
    std::int32_t m_interface;
    std::uint16_t m_port;
    std::array<std::uint8_t, kAddressSize> m_address;
};
