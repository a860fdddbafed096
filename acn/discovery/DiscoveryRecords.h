#pragma once

#include "acn/base/DCID.h"

#include <cstddef>
#include <cstdint>

// The per-protocol data records discovery keeps for a component. Text
// fields hold at most 255 characters and always end in a NUL.

// Protocol 1 (DMP). DMP's component registration fills it; discovery and
// its proxy hand out copies.
struct DMPDiscoveryRecord
{
    static constexpr std::size_t kTextSize = 256;

    // Zero: no device class.
    DCID dcid;
    bool controller = false;
    // Published as "acn-fctn".
    char fctn[kTextSize] = {};
    // Published as "acn-uacn".
    char uacn[kTextSize] = {};
    // Empty: the default "$:tftp://<address>/$.ddl".
    char deviceDescription[kTextSize] = {};
    // Published as the extra attribute "csl-esta.dmp.values".
    char dmpValues[kTextSize] = {};
    // Keeps the component out of SLP and the announcements. Read only from
    // the record handed to an add; discovery's own copies have it clear.
    bool noRegistration = false;
};

// Protocol 2 (test).
struct TestDiscoveryRecord
{
    static constexpr std::size_t kTextSize = 256;

    DCID dcid;
    char fctn[kTextSize] = {};
    char uacn[kTextSize] = {};
};

// Protocol 0 (internal) keeps one 32-bit number, always 0.
using InternalDiscoveryRecord = std::uint32_t;
