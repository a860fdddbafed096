#pragma once

#include "acn/base/CIPAddr.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// One IPv4 address of one network adapter, as the socket server numbers
// them. A value record: callers get copies.
struct NetIntfInfo
{
    // Room for 149 characters and the NUL.
    static constexpr std::size_t kTextSize = 150;
    static constexpr std::size_t kMacSize = 6;

    // The record's index in the list (0, 1, 2, ...).
    std::uint32_t id = 0;
    // Interface -1, port 0.
    CIPAddr address;
    CIPAddr netmask;
    // The adapter's default gateway, 0.0.0.0 when it has none.
    CIPAddr gateway;
    // The kernel interface name ("eth0"): the text the "Network adapter"
    // setting holds. Always NUL-terminated.
    char name[kTextSize] = {};
    char description[kTextSize] = {};
    // All zero when the adapter's hardware address is not 6 bytes long.
    std::uint8_t mac[kMacSize] = {};

    // Fills name or description, cutting text to fit and keeping the NUL.
    static void SetText(char (&out)[kTextSize], std::string_view text)
    {
        const std::size_t length = std::min(text.size(), kTextSize - 1);
        std::memcpy(out, text.data(), length);
        out[length] = '\0';
    }
};
