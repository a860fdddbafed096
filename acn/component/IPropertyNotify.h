#pragma once

#include "acn/base/CID.h"
#include "acn/dmp/DMPTypes.h"

#include <cstdint>

// The application's property handler: serves the properties of a local
// component to remote controllers. Called on the component's DMP-proxy
// worker. The CID is the requesting component's (for GetPropertyInfo, the
// one whose value is to be sized). Results are DMP reason bytes, 0 success.
class IPropertyNotify
{
public:
    virtual std::uint8_t SetProperty(const CID &cid, std::uint32_t address, std::uint32_t size,
                                     const std::uint8_t *data) = 0;
    // Writes the value into buffer (capacity bytes) and its size and type
    // into info.
    virtual std::uint8_t GetProperty(const CID &cid, std::uint32_t address, DMPValueInfo &info,
                                     std::uint8_t *buffer, std::uint32_t capacity) = 0;
    // Bytes of the property's value and, through dataType, its DMPDataType;
    // all ones for a property that is not known.
    virtual std::uint32_t GetPropertyInfo(const CID &cid, std::uint32_t address,
                                          std::uint32_t &dataType) = 0;
    virtual std::uint8_t Subscribe(const CID &cid, std::uint32_t address) = 0;
    // Which of the component's two event sessions carries the address's
    // events: true for the first, false for the second.
    virtual bool SelectEventSession(std::uint32_t address) = 0;

    virtual ~IPropertyNotify() = default;
};
