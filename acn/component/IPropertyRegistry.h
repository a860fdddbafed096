#pragma once

#include <cstdint>

class IPropertyNotify;

// Where the application enters the handlers of its properties by DMP address.
class IPropertyRegistry
{
public:
    // False for a null handler or an address that has one.
    virtual bool RegisterHandler(std::uint32_t address, IPropertyNotify *handler) = 0;
    // False when the address has none.
    virtual bool UnregisterHandler(std::uint32_t address) = 0;

    virtual ~IPropertyRegistry() = default;
};
