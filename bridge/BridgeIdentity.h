#pragma once

#include "acn/base/CID.h"
#include "acn/base/DCID.h"
#include "acn/sockets/NetIntfInfo.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

// Who the bridge is, on both sides: its Vesk id and its component's CID are
// made from the hardware address of the adapter the stack runs on, so that
// the same machine keeps the same identity across restarts.
struct BridgeIdentity
{
    // Used when no adapter gives a hardware address.
    static constexpr std::array<std::uint8_t, 6> kFallbackMac = {0x00, 0x15, 0x34, 0x53, 0x72, 0x91};
    static constexpr std::string_view kDcid = "CCDAB3D0-E139-11DF-925C-0015C5F3F612";

    // The adapter's address (or the fallback) as found, and with its third
    // byte replaced by the id's 0x15.
    std::array<std::uint8_t, 6> adapterMac{};
    std::array<std::uint8_t, 6> mac{};
    std::uint32_t veskId = 0;
    CID cid;
    DCID dcid;

    // The record of records the stack runs on for the "Network adapter"
    // setting: the record of that name; with no setting, the first whose
    // address is not 0.0.0.0; else record 0. -1 when there is no record.
    static int ChooseInterface(const std::vector<NetIntfInfo> &records, std::string_view setting);

    // 0x15 and the last three bytes of mac, as Vesk id and as the first
    // eight hex digits of the CID; an all-zero mac (an adapter without one)
    // counts as none and gives the fallback.
    static BridgeIdentity FromMac(const std::uint8_t (&mac)[6]);
    // The identity of the chosen record, or of the fallback address when
    // there is none.
    static BridgeIdentity FromRecords(const std::vector<NetIntfInfo> &records, std::string_view setting);
};
