#include "bridge/BridgeIdentity.h"

#include "bridge/MakeCidFromId.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsZeroAddress(const CIPAddr &address)
{
    return address.IsIPv4() && address.GetIPv4() == 0;
}

} // namespace

int BridgeIdentity::ChooseInterface(const std::vector<NetIntfInfo> &records, std::string_view setting)
{
    if (records.empty())
        return -1;
    if (!setting.empty()) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (setting == std::string_view(records[i].name))
                return int(i);
        }
    } else {
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (!IsZeroAddress(records[i].address))
                return int(i);
        }
    }
    return 0;
}

BridgeIdentity BridgeIdentity::FromMac(const std::uint8_t (&mac)[6])
{
    BridgeIdentity identity;
    const bool none = std::all_of(std::begin(mac), std::end(mac), [](std::uint8_t b) { return b == 0; });
    if (none)
        identity.mac = kFallbackMac;
    else
        std::copy(std::begin(mac), std::end(mac), identity.mac.begin());
    identity.adapterMac = identity.mac;
    identity.mac[2] = 0x15;
    // Bytes 2 to 5 taken from the last backwards give "15" m3 m4 m5 first.
    MakeCidFromId(identity.mac.data(), identity.mac.size(), true, identity.cid);
    identity.veskId = std::uint32_t(identity.mac[2]) << 24 | std::uint32_t(identity.mac[3]) << 16 |
                      std::uint32_t(identity.mac[4]) << 8 | identity.mac[5];
    identity.dcid.FromText(kDcid);
    return identity;
}

BridgeIdentity BridgeIdentity::FromRecords(const std::vector<NetIntfInfo> &records, std::string_view setting)
{
    const int chosen = ChooseInterface(records, setting);
    if (chosen < 0) {
        const std::uint8_t none[6] = {};
        return FromMac(none);
    }
    return FromMac(records[std::size_t(chosen)].mac);
}
