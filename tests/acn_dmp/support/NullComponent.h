#pragma once

#include "acn/dmp/CDMPNotifyBase.h"

#include <cstdint>

// A component for benchmarks: hears every GET and only counts it, sizes
// every property as one u1, and asks its proxy for virtualAddressCount
// translated records.
class NullComponent : public CDMPNotifyBase, public IDMPProxyNotify
{
public:
    explicit NullComponent(std::uint32_t virtualAddresses = 0)
        : virtualAddressCount(virtualAddresses)
    {
    }

    void GetPropRequest(const CSDTSessionID &, std::uint32_t, const DMPAddress &address, bool) override
    {
        calls += address.size;
    }
    bool QueryProxyFlag(std::uint32_t) override { return false; }
    bool QueryComponentFlag(std::uint32_t, std::uint32_t) override { return false; }
    bool FillAddressReasons(std::uint32_t, const DMPAddress &, std::uint8_t *) override { return false; }
    std::uint32_t GetVirtualAddressCount(std::uint32_t) override { return virtualAddressCount; }
    std::uint32_t GetPropertySize(std::uint32_t, const DMPAddress &, std::uint32_t &dataType) override
    {
        dataType = DMPu1int;
        return 1;
    }
    std::uint32_t GetPropertySizeRange(std::uint32_t, const DMPAddress &, std::uint32_t &dataType,
                                       std::uint32_t &itemCount) override
    {
        dataType = 0;
        itemCount = 0;
        return 0;
    }
    void EndOfBatch(const CSDTSessionID &, std::uint32_t) override {}

    std::uint64_t calls = 0;
    std::uint32_t virtualAddressCount;
};
