#include "acn/dmp/CDMPCodecBase.h"

#include "acn/dmp/DMPCodec.h"

std::uint8_t *CDMPCodecBase::WriteVector(std::uint8_t *position, std::uint8_t value)
{
    return DMPCodec::WriteVector(position, value);
}

std::uint8_t *CDMPCodecBase::WriteAddress(std::uint8_t *position, std::uint32_t address,
                                 std::uint32_t increment, std::uint32_t count, std::uint32_t size)
{
    return DMPCodec::WriteAddress(position, address, increment, count, size);
}

std::uint8_t *CDMPCodecBase::WriteHeader(std::uint8_t *position, const DMPAddress &address)
{
    return DMPCodec::WriteHeader(position, address);
}

std::uint8_t CDMPCodecBase::MakeHeader(const DMPAddress &address)
{
    return DMPCodec::MakeHeader(address);
}

const std::uint8_t *CDMPCodecBase::ReadFlagsLength(const std::uint8_t *position, const std::uint8_t *end,
                                          bool &inheritVector, bool &inheritHeader,
                                          bool &inheritData, std::uint32_t &length)
{
    return DMPCodec::ReadFlagsLength(position, end, inheritVector, inheritHeader, inheritData,
                                     length);
}

const std::uint8_t *CDMPCodecBase::ReadVector(const std::uint8_t *position, const std::uint8_t *end,
                                     std::uint8_t &vector)
{
    return DMPCodec::ReadVector(position, end, vector);
}

const std::uint8_t *CDMPCodecBase::ReadHeader(const std::uint8_t *position, const std::uint8_t *end,
                                     std::uint8_t &isVirtual, std::uint8_t &relative,
                                     std::uint8_t &layout, std::uint8_t &sizeCode)
{
    return DMPCodec::ReadHeader(position, end, isVirtual, relative, layout, sizeCode);
}

const std::uint8_t *CDMPCodecBase::ReadByte(const std::uint8_t *position, const std::uint8_t *end,
                                   std::uint8_t &value)
{
    return DMPCodec::ReadByte(position, end, value);
}

const std::uint8_t *CDMPCodecBase::ReadAddress(const std::uint8_t *position, const std::uint8_t *end,
                                      DMPAddress &address, bool range, std::uint8_t sizeCode)
{
    return DMPCodec::ReadAddress(position, end, address, range, sizeCode);
}

std::uint32_t CDMPCodecBase::ReadData(const std::uint8_t *position, std::uint16_t available,
                             std::uint32_t &size, std::uint8_t *buffer, std::uint32_t dataType)
{
    std::uint32_t wire = 0;
    return DMPCodec::ReadData(position, position ? position + available : nullptr, size, buffer,
                              dataType, wire);
}

