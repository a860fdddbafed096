// One input holds the files the adapter list reads, separated by NUL bytes:
//   route table \0 interface name \0 dhclient leases \0 key=value lease
//   \0 udev entry \0 sysfs attribute \0 modification time (8 bytes, LE)
// Missing parts are empty. Every parser must return without a sanitizer
// finding, and what it returns must hold the promises of its header.

#include "fuzz/FuzzCheck.h"

#include "platform/netif/Interfaces.h"
#include "platform/netif/NetFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

using namespace platform::netif;

namespace {

constexpr UnixTime kLastTime = 253402300799; // 9999-12-31T23:59:59Z

std::vector<std::string_view> splitParts(std::string_view input, std::size_t count)
{
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < count) {
        const std::size_t nul = input.find('\0');
        if (nul == std::string_view::npos)
            break;
        parts.push_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    parts.push_back(input);
    parts.resize(count);
    return parts;
}

void checkTime(const std::optional<UnixTime> &t)
{
    FUZZ_CHECK(!t || (*t >= 0 && *t <= kLastTime));
}

void checkLease(const DhcpLease &lease)
{
    checkTime(lease.obtained);
    checkTime(lease.terminates);
    if (lease.obtained && lease.terminates)
        FUZZ_CHECK(*lease.obtained <= *lease.terminates);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto parts = splitParts(std::string_view(reinterpret_cast<const char *>(data), size), 7);
    const std::string_view route = parts[0];
    const std::string_view ifname = parts[1];
    const std::string_view dhclient = parts[2];
    const std::string_view keyValue = parts[3];
    const std::string_view udev = parts[4];
    const std::string_view sysfs = parts[5];

    std::optional<UnixTime> modified;
    if (!parts[6].empty()) {
        std::uint64_t raw = 0;
        std::memcpy(&raw, parts[6].data(), std::min<std::size_t>(parts[6].size(), sizeof raw));
        modified = static_cast<UnixTime>(raw);
    }

    if (const auto gateway = parseDefaultGateway(route, ifname))
        FUZZ_CHECK(*gateway != 0);

    for (const DhclientLease &block : parseDhclientLeases(dhclient))
        checkLease(block.lease);

    if (const auto lease = parseKeyValueLease(keyValue, modified)) {
        checkLease(*lease);
        FUZZ_CHECK(lease->obtained.has_value() ==
                   (modified && *modified >= 0 && *modified <= kLastTime));
    }

    if (const auto model = parseUdevModel(udev)) {
        FUZZ_CHECK(!model->empty());
        for (char c : *model)
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    }

    (void)parseSysfsInt(sysfs);

    if (isSafeInterfaceName(ifname)) {
        FUZZ_CHECK(ifname.find('/') == std::string_view::npos);
        FUZZ_CHECK(ifname != "." && ifname != "..");
        FUZZ_CHECK(!ifname.empty() && ifname.size() < 16);
    }

    // The prefix length of a real netmask is 0..32; anything else is refused.
    const int prefix = route.empty() ? 0 : static_cast<signed char>(route[0]);
    const auto mask = netmaskFromPrefix(prefix);
    FUZZ_CHECK(mask.has_value() == (prefix >= 0 && prefix <= 32));
    if (mask) {
        const std::uint32_t address = static_cast<std::uint32_t>(size * 2654435761u);
        const auto broadcast = broadcastFromPrefix(address, prefix);
        FUZZ_CHECK(broadcast && (*broadcast & *mask) == (address & *mask));
        FUZZ_CHECK((*broadcast | *mask) == 0xFFFFFFFFu);
    }
    return 0;
}
