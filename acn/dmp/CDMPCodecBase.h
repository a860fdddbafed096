#pragma once

#include "acn/dmp/IDMP.h"

// The codec operations of IDMP, which are pure functions over DMPCodec and
// take no lock; the engine and the test fakes share them.
class CDMPCodecBase : public IDMP
{
public:
    std::uint8_t *WriteVector(std::uint8_t *position, std::uint8_t value) override;
    std::uint8_t *WriteAddress(std::uint8_t *position, std::uint32_t address,
                               std::uint32_t increment, std::uint32_t count,
                               std::uint32_t size) override;
    std::uint8_t *WriteHeader(std::uint8_t *position, const DMPAddress &address) override;
    std::uint8_t MakeHeader(const DMPAddress &address) override;
    const std::uint8_t *ReadFlagsLength(const std::uint8_t *position, const std::uint8_t *end,
                                        bool &inheritVector, bool &inheritHeader,
                                        bool &inheritData, std::uint32_t &length) override;
    const std::uint8_t *ReadVector(const std::uint8_t *position, const std::uint8_t *end,
                                   std::uint8_t &vector) override;
    const std::uint8_t *ReadHeader(const std::uint8_t *position, const std::uint8_t *end,
                                   std::uint8_t &isVirtual, std::uint8_t &relative,
                                   std::uint8_t &layout, std::uint8_t &sizeCode) override;
    const std::uint8_t *ReadByte(const std::uint8_t *position, const std::uint8_t *end,
                                 std::uint8_t &value) override;
    const std::uint8_t *ReadAddress(const std::uint8_t *position, const std::uint8_t *end,
                                    DMPAddress &address, bool range,
                                    std::uint8_t sizeCode) override;
    std::uint32_t ReadData(const std::uint8_t *position, std::uint16_t available,
                           std::uint32_t &size, std::uint8_t *buffer,
                           std::uint32_t dataType) override;
};
