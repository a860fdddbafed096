#pragma once

#include "acn/base/CID.h"

#include <cstddef>
#include <cstdint>

// The bridge's CID and its receivers' CIDs: up to four of the given bytes,
// taken from the first on (reversed false) or from the last backwards
// (reversed true), written as eight lower-case hex digits with the first
// byte taken last and a missing byte as "00" first, over the first eight
// characters of "00000000-0000-11DD-A000-02A7F1CCCCCC". So a MAC address
// m0..m5 taken reversed gives m2m3m4m5-0000-11DD-A000-02A7F1CCCCCC.
void MakeCidFromId(const std::uint8_t *bytes, std::size_t count, bool reversed, CID &cid);
