#include "acn/component/CProtocolComponent.h"

#include "acn/base/CReadWriteHold.h"
#include "acn/component/CProtocolComponentNotify.h"
#include "acn/dmp/DMPTypes.h"

#include <cstdio>
#include <new>
#include <vector>


namespace {

void WriteToStandardOutput(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

CProtocolComponent::CProtocolComponent() : m_console(WriteToStandardOutput) {}

CProtocolComponent::~CProtocolComponent() = default;

void CProtocolComponent::SetConsoleWriter(ConsoleWriter writer)
{
    m_console = writer ? std::move(writer) : ConsoleWriter(WriteToStandardOutput);
}

void CProtocolComponent::Reset()
{
    m_notify.reset();
    m_cid = CID();
    m_dcid = DCID();
    m_properties = nullptr;
    m_listener = nullptr;
    m_controller = nullptr;
}

bool CProtocolComponent::Init(const CID &cid, const DCID &dcid, IPropertyNotify *properties,
                              IComponentDiscNotify *listener, IControllerNotify *controller)
{
    if (!m_components.IsEmpty())
        return false;
    if (m_notify)
        Reset();
    m_cid = cid;
    m_dcid = dcid;
    m_properties = properties;
    m_listener = listener;
    m_controller = controller;
    return CreateNotify();
}

bool CProtocolComponent::CreateNotify()
{
    m_notify.reset(new (std::nothrow) CProtocolComponentNotify(m_controller, m_cid, m_properties,
                                                               m_listener, this));
    return m_notify != nullptr;
}

bool CProtocolComponent::AddComponent(IProtocolComponent *component)
{
    if (!m_notify || !component || !component->SetNotify(m_notify.get()))
        return false;
    return m_components.AddComponent(component);
}

bool CProtocolComponent::RemoveComponent(IProtocolComponent *component)
{
    if (!component)
        return false;
    m_components.RemoveComponent(component);
    component->SetNotify(nullptr);
    return true;
}

bool CProtocolComponent::SetNotify(IProtocolComponentNotify *)
{
    return false;
}

IProtocolComponent *CProtocolComponent::Route(const CID &cid, const char *what)
{
    IProtocolComponent *component = nullptr;
    if (m_components.FindByCID(cid, component))
        return component;
    if (what)
        m_console("\n### CID: " + cid.ToText() + " (" + what + ")\n");
    return nullptr;
}

IProtocolComponent *CProtocolComponent::RouteByHandle(std::uint32_t handle)
{
    IProtocolComponent *component = nullptr;
    if (m_components.FindByHandle(handle, component))
        return component;
    const std::vector<IProtocolComponent *> components = Snapshot();
    return components.empty() ? nullptr : components.front();
}

std::vector<IProtocolComponent *> CProtocolComponent::Snapshot()
{
    std::vector<IProtocolComponent *> components;
    m_components.CopyComponents(components);
    return components;
}

void CProtocolComponent::NoteDiscovered(const CID &cid)
{
    CExclusiveHold hold(m_lock);
    m_discovered.insert(cid);
}

void CProtocolComponent::NoteLost(const CID &cid)
{
    CExclusiveHold hold(m_lock);
    m_discovered.erase(cid);
}

// --- Broadcasts --------------------------------------------------------------------

std::uint32_t CProtocolComponent::SendEvent(const DMPAddress &address, std::uint32_t size,
                                            const std::uint8_t *data, std::uint32_t dataType,
                                            bool reliable, bool flush)
{
    // What the application can act on: an event that waits behind members
    // still to acknowledge, or one refused because the waiting room is full
    // (worse, as nothing was sent). Any other answer stays the component's.
    std::uint32_t result = 0;
    for (IProtocolComponent *component : Snapshot()) {
        const std::uint32_t answer = component->SendEvent(address, size, data, dataType, reliable, flush);
        if (answer == kDMPErrorBacklogFull || (answer == kDMPResultHeld && result == 0))
            result = answer;
    }
    return result;
}

void CProtocolComponent::FlushEvents()
{
    for (IProtocolComponent *component : Snapshot())
        component->FlushEvents();
}

std::uint32_t CProtocolComponent::GetSubscriptionCount(const CID &cid)
{
    std::uint32_t count = 0;
    for (IProtocolComponent *component : Snapshot())
        count += component->GetSubscriptionCount(cid);
    return count;
}

bool CProtocolComponent::SetTextEverywhere(bool (IDiscDataNotify::*set)(const char *),
                                           const char *text)
{
    bool all = true;
    for (IProtocolComponent *component : Snapshot())
        all = (component->*set)(text) && all;
    return all;
}

bool CProtocolComponent::SetUACN(const char *text)
{
    return SetTextEverywhere(&IDiscDataNotify::SetUACN, text);
}

bool CProtocolComponent::SetDMPValues(const char *text)
{
    return SetTextEverywhere(&IDiscDataNotify::SetDMPValues, text);
}

// --- Discovery ---------------------------------------------------------------------

void CProtocolComponent::GetCID(CID &cid)
{
    cid = m_cid;
}

void CProtocolComponent::GetDCID(DCID &dcid)
{
    dcid = m_dcid;
}

bool CProtocolComponent::IsDiscovered(const CID &cid)
{
    CSharedHold hold(m_lock);
    return hold.Held() && m_discovered.count(cid) != 0;
}

std::uint32_t CProtocolComponent::CountDiscovered()
{
    CSharedHold hold(m_lock);
    return hold.Held() ? static_cast<std::uint32_t>(m_discovered.size()) : 0;
}

void CProtocolComponent::GetDiscoveredComponents(std::set<CID> &components)
{
    CSharedHold hold(m_lock);
    components = hold.Held() ? m_discovered : std::set<CID>();
}

bool CProtocolComponent::GetComponentCID(std::uint32_t handle, CID &cid)
{
    IProtocolComponent *component = RouteByHandle(handle);
    return component && component->GetComponentCID(handle, cid);
}

bool CProtocolComponent::GetComponentDCIDByHandle(std::uint32_t handle, DCID &dcid)
{
    IProtocolComponent *component = RouteByHandle(handle);
    return component && component->GetComponentDCIDByHandle(handle, dcid);
}

bool CProtocolComponent::GetComponentDCID(const CID &cid, DCID &dcid)
{
    IProtocolComponent *component = Route(cid, nullptr);
    return component && component->GetComponentDCID(cid, dcid);
}

bool CProtocolComponent::GetHandle(const CID &cid, std::uint32_t &handle)
{
    IProtocolComponent *component =
        Route(cid, "ERROR CID NOT FOUND!!! CProtocolComponent::GetHandle");
    return component && component->GetHandle(cid, handle);
}

bool CProtocolComponent::GetDiscData(const CID &cid, std::string &fctn, std::string &uacn,
                                     std::string &dmpValues, std::string &address)
{
    IProtocolComponent *component =
        Route(cid, "ERROR CID NOT FOUND!!! CProtocolComponent::GetDiscData");
    return component && component->GetDiscData(cid, fctn, uacn, dmpValues, address);
}

// --- Controller --------------------------------------------------------------------

bool CProtocolComponent::GetProperty(const CID &cid, const DMPAddress &address, bool flush)
{
    IProtocolComponent *component =
        Route(cid, "ERROR CProtocolComponent::GetProperty had no baseComponent");
    return component && component->GetProperty(cid, address, flush);
}

bool CProtocolComponent::GetProperty(const CID &cid, std::uint32_t address, bool flush)
{
    IProtocolComponent *component =
        Route(cid, "ERROR CProtocolComponent::GetProperty had no baseComponent");
    return component && component->GetProperty(cid, address, flush);
}

bool CProtocolComponent::SetProperty(const CID &cid, std::uint32_t address, std::uint32_t size,
                                     const std::uint8_t *data, const DMPValueInfo *info, bool flush)
{
    IProtocolComponent *component =
        Route(cid, "ERROR CProtocolComponent::SetProperty had no baseComponent");
    return component && component->SetProperty(cid, address, size, data, info, flush);
}

bool CProtocolComponent::Subscribe(const CID &cid, std::uint32_t address, bool flush)
{
    IProtocolComponent *component =
        Route(cid, "ERROR CProtocolComponent::Subscribe had no baseComponent");
    return component && component->Subscribe(cid, address, flush);
}

bool CProtocolComponent::Unsubscribe(const CID &cid, std::uint32_t address, bool flush)
{
    IProtocolComponent *component =
        Route(cid, "ERROR CProtocolComponent::Unsubscribe had no baseComponent");
    return component && component->Unsubscribe(cid, address, flush);
}

bool CProtocolComponent::FlushOutstandingRequests(const CID &cid)
{
    IProtocolComponent *component =
        Route(cid, "ERROR CProtocolComponent::FlushOutstandingRequests had no baseComponent");
    return component && component->FlushOutstandingRequests(cid);
}

bool CProtocolComponent::Connect(const CID &cid, std::uint32_t value1, std::uint32_t)
{
    IProtocolComponent *component =
        Route(cid, "ERROR CProtocolComponent::Connect had no baseComponent");
    return component && component->Connect(cid, value1, 0);
}

bool CProtocolComponent::Disconnect(const CID &cid, std::uint32_t value)
{
    IProtocolComponent *component =
        Route(cid, "ERROR CProtocolComponent::Disconnect had no baseComponent");
    return component && component->Disconnect(cid, value);
}
