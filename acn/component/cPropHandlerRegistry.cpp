#include "acn/component/cPropHandlerRegistry.h"

#include "acn/dmp/DMPTypes.h"

#include <mutex>

namespace {

constexpr std::uint8_t kNoHandler = kDMPReasonUnspecified;
constexpr std::uint8_t kSubscribeRefused = kDMPReasonSubscriptionRefused;

} // namespace

IPropertyNotify *cPropHandlerRegistry::FindHandler(std::uint32_t address) const
{
    for (std::uint32_t low : {0u, 0xFFu, 0xFFFFu, 0x0FFFFFFFu}) {
        auto found = m_handlers.find(address | low);
        if (found != m_handlers.end())
            return found->second;
    }
    return nullptr;
}

std::uint8_t cPropHandlerRegistry::SetProperty(const CID &cid, std::uint32_t address,
                                               std::uint32_t size, const std::uint8_t *data)
{
    std::shared_lock guard(m_mutex);
    IPropertyNotify *handler = FindHandler(address);
    return handler ? handler->SetProperty(cid, address, size, data) : kNoHandler;
}

std::uint8_t cPropHandlerRegistry::GetProperty(const CID &cid, std::uint32_t address,
                                               DMPValueInfo &info, std::uint8_t *buffer,
                                               std::uint32_t capacity)
{
    std::shared_lock guard(m_mutex);
    IPropertyNotify *handler = FindHandler(address);
    return handler ? handler->GetProperty(cid, address, info, buffer, capacity) : kNoHandler;
}

std::uint32_t cPropHandlerRegistry::GetPropertyInfo(const CID &cid, std::uint32_t address,
                                                    std::uint32_t &dataType)
{
    dataType = 0;
    std::shared_lock guard(m_mutex);
    IPropertyNotify *handler = FindHandler(address);
    return handler ? handler->GetPropertyInfo(cid, address, dataType) : 0xFFFFFFFF;
}

std::uint8_t cPropHandlerRegistry::Subscribe(const CID &cid, std::uint32_t address)
{
    std::shared_lock guard(m_mutex);
    IPropertyNotify *handler = FindHandler(address);
    return handler ? handler->Subscribe(cid, address) : kSubscribeRefused;
}

bool cPropHandlerRegistry::SelectEventSession(std::uint32_t address)
{
    std::shared_lock guard(m_mutex);
    IPropertyNotify *handler = FindHandler(address);
    return handler ? handler->SelectEventSession(address) : true;
}

bool cPropHandlerRegistry::RegisterHandler(std::uint32_t address, IPropertyNotify *handler)
{
    if (!handler)
        return false;
    std::unique_lock guard(m_mutex);
    return m_handlers.emplace(address, handler).second;
}

bool cPropHandlerRegistry::UnregisterHandler(std::uint32_t address)
{
    std::unique_lock guard(m_mutex);
    return m_handlers.erase(address) != 0;
}
