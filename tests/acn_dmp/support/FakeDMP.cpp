#include "tests/acn_dmp/support/FakeDMP.h"

#include <cstdio>

std::uint32_t FakeDMP::RegisterComponent(const CID &, const DCID &, bool, const char *,
                                         const char *, std::uint32_t &handle,
                                         const std::uint32_t *, std::int32_t, IDMPNotify *,
                                         const char *, const char *, bool)
{
    handle = nextHandle++;
    return 0;
}

std::uint32_t FakeDMP::UnregisterComponent(std::uint32_t, const std::uint32_t *, std::int32_t)
{
    return 0;
}

std::uint32_t FakeDMP::SetPropertyFail(const CSDTSessionID &, std::uint32_t localHandle,
                                       const DMPAddress &address, std::uint32_t count,
                                       const std::uint8_t *reasons, bool flush, bool reliable)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "SetPropertyFail 0x%x address %u inc %u count %u virtual %u reasons %u x %u flush %d reliable %d",
                  localHandle, address.address, address.increment, address.count, address.isVirtual,
                  count, count ? reasons[0] : 0, flush, reliable);
    Record(text);
    return 0;
}

std::int32_t FakeDMP::ReleasePacket(ISDTProtocolNotify::IPacketRef *packet)
{
    ++m_releases;
    const std::int32_t left = packet->Release();
    if (left == 0)
        ++m_returned;
    return left;
}

std::uint32_t FakeDMP::TranslateVirtAddr(const CSDTSessionID &, std::uint32_t controller,
                                         std::uint32_t local, const DMPAddress &virtualAddress,
                                         std::uint16_t &, std::uint16_t &, DMPAddress *,
                                         std::uint32_t, std::uint16_t *, std::uint16_t &)
{
    char text[120];
    std::snprintf(text, sizeof text, "TranslateVirtAddr 0x%x -> 0x%x address %u", controller,
                  local, virtualAddress.address);
    Record(text);
    return 3;
}

void FakeDMP::Record(const std::string &call)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.push_back(call);
}

std::vector<std::string> FakeDMP::TakeCalls()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::string> calls;
    calls.swap(m_calls);
    return calls;
}
