#include "tests/acn_dmp/support/FakeDMP.h"

#include "acn/dmp/DMPCodec.h"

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

std::uint8_t *FakeDMP::WriteVector(std::uint8_t *position, std::uint8_t value)
{
    return DMPCodec::WriteVector(position, value);
}

std::uint8_t *FakeDMP::WriteAddress(std::uint8_t *position, std::uint32_t address,
                                    std::uint32_t increment, std::uint32_t count, std::uint32_t size)
{
    return DMPCodec::WriteAddress(position, address, increment, count, size);
}

std::uint8_t *FakeDMP::WriteHeader(std::uint8_t *position, const DMPAddress &address)
{
    return DMPCodec::WriteHeader(position, address);
}

std::uint8_t FakeDMP::MakeHeader(const DMPAddress &address)
{
    return DMPCodec::MakeHeader(address);
}

const std::uint8_t *FakeDMP::ReadFlagsLength(const std::uint8_t *position, const std::uint8_t *end,
                                             bool &inheritVector, bool &inheritHeader,
                                             bool &inheritData, std::uint32_t &length)
{
    return DMPCodec::ReadFlagsLength(position, end, inheritVector, inheritHeader, inheritData,
                                     length);
}

const std::uint8_t *FakeDMP::ReadVector(const std::uint8_t *position, const std::uint8_t *end,
                                        std::uint8_t &vector)
{
    return DMPCodec::ReadVector(position, end, vector);
}

const std::uint8_t *FakeDMP::ReadHeader(const std::uint8_t *position, const std::uint8_t *end,
                                        std::uint8_t &isVirtual, std::uint8_t &relative,
                                        std::uint8_t &layout, std::uint8_t &sizeCode)
{
    return DMPCodec::ReadHeader(position, end, isVirtual, relative, layout, sizeCode);
}

const std::uint8_t *FakeDMP::ReadByte(const std::uint8_t *position, const std::uint8_t *end,
                                      std::uint8_t &value)
{
    return DMPCodec::ReadByte(position, end, value);
}

const std::uint8_t *FakeDMP::ReadAddress(const std::uint8_t *position, const std::uint8_t *end,
                                         DMPAddress &address, bool range, std::uint8_t sizeCode)
{
    return DMPCodec::ReadAddress(position, end, address, range, sizeCode);
}

std::uint32_t FakeDMP::ReadData(const std::uint8_t *position, std::uint16_t available,
                                std::uint32_t &size, std::uint8_t *buffer, std::uint32_t dataType)
{
    std::uint32_t wire = 0;
    return DMPCodec::ReadData(position, position + available, size, buffer, dataType, wire);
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
