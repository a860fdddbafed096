#include "acn/component/CProtocolComponentNotify.h"

#include "acn/component/CProtocolComponent.h"

CProtocolComponentNotify::CProtocolComponentNotify(IControllerNotify *controller, const CID &cid,
                                                   IPropertyNotify *properties,
                                                   IComponentDiscNotify *listener,
                                                   CProtocolComponent *facade)
    : m_controller(controller), m_cid(cid), m_properties(properties), m_listener(listener),
      m_facade(facade)
{}

std::uint8_t CProtocolComponentNotify::SetProperty(const CID &cid, std::uint32_t address,
                                                   std::uint32_t size, const std::uint8_t *data)
{
    return m_properties ? m_properties->SetProperty(cid, address, size, data) : 0;
}

std::uint8_t CProtocolComponentNotify::GetProperty(const CID &cid, std::uint32_t address,
                                                   DMPValueInfo &info, std::uint8_t *buffer,
                                                   std::uint32_t capacity)
{
    return m_properties ? m_properties->GetProperty(cid, address, info, buffer, capacity) : 0;
}

std::uint32_t CProtocolComponentNotify::GetPropertyInfo(const CID &cid, std::uint32_t address,
                                                        std::uint32_t &dataType)
{
    // The proxy sizes values of both sides through here: requests to the
    // application's own properties, and replies and events from remote
    // components, whose sizes only the controller sink knows.
    if (cid == m_cid)
        return m_properties ? m_properties->GetPropertyInfo(cid, address, dataType) : 0;
    return m_controller ? m_controller->GetPropertyInfo(cid, address, dataType) : 0;
}

std::uint8_t CProtocolComponentNotify::Subscribe(const CID &cid, std::uint32_t address)
{
    return m_properties ? m_properties->Subscribe(cid, address) : 0;
}

bool CProtocolComponentNotify::SelectEventSession(std::uint32_t address)
{
    return m_properties ? m_properties->SelectEventSession(address) : true;
}

bool CProtocolComponentNotify::AddComponentRoute(const CID &cid, std::uint32_t handle,
                                                 IProtocolComponent *component)
{
    if (cid == m_cid)
        return false;
    m_facade->m_components.AddRoute(cid, handle, component);
    return true;
}

bool CProtocolComponentNotify::RemoveComponentRoute(const CID &cid, std::uint32_t handle)
{
    if (cid != m_cid)
        m_facade->m_components.RemoveRoute(cid, handle);
    return true;
}

bool CProtocolComponentNotify::ComponentDiscovered(const CID &cid, const DCID &dcid,
                                                   std::uint32_t handle)
{
    if (cid != m_cid)
        m_facade->NoteDiscovered(cid);
    return m_listener ? m_listener->ComponentDiscovered(cid, dcid, handle) : true;
}

bool CProtocolComponentNotify::ComponentLost(const CID &cid, const DCID &dcid, std::uint32_t handle)
{
    if (cid != m_cid)
        m_facade->NoteLost(cid);
    return m_listener ? m_listener->ComponentLost(cid, dcid, handle) : true;
}

void CProtocolComponentNotify::GetPropFail(const CID &cid, std::uint32_t address,
                                           std::uint8_t reason)
{
    if (m_controller)
        m_controller->GetPropFail(cid, address, reason);
}

void CProtocolComponentNotify::GetPropSucceed(const CID &cid, std::uint32_t address,
                                              std::uint32_t size, const std::uint8_t *data)
{
    if (m_controller)
        m_controller->GetPropSucceed(cid, address, size, data);
}

void CProtocolComponentNotify::SetPropFail(const CID &cid, std::uint32_t address,
                                           std::uint8_t reason)
{
    if (m_controller)
        m_controller->SetPropFail(cid, address, reason);
}

void CProtocolComponentNotify::SubscribeSucceed(const CID &cid, std::uint32_t address)
{
    if (m_controller)
        m_controller->SubscribeSucceed(cid, address);
}

void CProtocolComponentNotify::SubscribeReject(const CID &cid, std::uint32_t address,
                                               std::uint8_t reason)
{
    if (m_controller)
        m_controller->SubscribeReject(cid, address, reason);
}

void CProtocolComponentNotify::Disconnected(const CID &cid)
{
    if (m_controller)
        m_controller->Disconnected(cid);
}

void CProtocolComponentNotify::Connected(const CID &cid)
{
    if (m_controller)
        m_controller->Connected(cid);
}

void CProtocolComponentNotify::Reconnecting(const CID &cid)
{
    if (m_controller)
        m_controller->Reconnecting(cid);
}

void CProtocolComponentNotify::Event(const CID &cid, const DMPAddress &address, std::uint32_t size,
                                     const std::uint8_t *data)
{
    if (m_controller)
        m_controller->Event(cid, address, size, data);
}
