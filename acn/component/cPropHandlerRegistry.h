#pragma once

#include "acn/base/LockRank.h"
#include "acn/component/IPropertyNotify.h"
#include "acn/component/IPropertyRegistry.h"

#include <cstdint>
#include <map>
#include <shared_mutex>

// A property handler that dispatches by DMP address to the handlers entered
// for it. A handler entered at an address whose low 8 bits are all ones also
// serves the 256 addresses that differ from it only there, one whose low 16
// bits are all ones its block of 65536, and one at 0x0FFFFFFF every address
// whose top 4 bits are 0; an address's own entry comes first, then the
// narrowest block.
//
// Handlers are called with the registry's lock held shared, so once
// UnregisterHandler returns no call to that handler is in flight and it may
// go; a handler must not register or unregister from inside its own call.
class cPropHandlerRegistry : public IPropertyNotify, public IPropertyRegistry
{
public:
    // Without a handler: 1 (get and set), 10 (subscribe), all ones with
    // data type 0 (size) and true (event session).
    std::uint8_t SetProperty(const CID &cid, std::uint32_t address, std::uint32_t size,
                             const std::uint8_t *data) override;
    std::uint8_t GetProperty(const CID &cid, std::uint32_t address, DMPValueInfo &info,
                             std::uint8_t *buffer, std::uint32_t capacity) override;
    std::uint32_t GetPropertyInfo(const CID &cid, std::uint32_t address,
                                  std::uint32_t &dataType) override;
    std::uint8_t Subscribe(const CID &cid, std::uint32_t address) override;
    bool SelectEventSession(std::uint32_t address) override;

    bool RegisterHandler(std::uint32_t address, IPropertyNotify *handler) override;
    bool UnregisterHandler(std::uint32_t address) override;

private:
    // Call with the lock held.
    IPropertyNotify *FindHandler(std::uint32_t address) const;

    mutable LockRank::Ranked<std::shared_mutex, LockRank::kPropertyHandlers> m_mutex;
    std::map<std::uint32_t, IPropertyNotify *> m_handlers;
};
