#include "bridge/MakeCidFromId.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

void MakeCidFromId(const std::uint8_t *bytes, std::size_t count, bool reversed, CID &cid)
{
    static constexpr char kTemplate[] = "00000000-0000-11DD-A000-02A7F1CCCCCC";
    std::uint8_t taken[4] = {};
    const std::size_t available = bytes ? std::min<std::size_t>(count, 4) : 0;
    for (std::size_t i = 0; i < available; ++i)
        taken[i] = reversed ? bytes[count - 1 - i] : bytes[i];

    char text[sizeof kTemplate];
    std::memcpy(text, kTemplate, sizeof kTemplate);
    std::snprintf(text, 9, "%02x%02x%02x%02x", taken[3], taken[2], taken[1], taken[0]);
    text[8] = '-'; // where snprintf put its NUL
    cid.FromText(text, sizeof kTemplate - 1);
}
