#include "acn/discovery/CWinDiscovery.h"

#include "acn/base/AcnClock.h"
#include "acn/base/CDLInterface.h"
#include "acn/discovery/AttributeText.h"
#include "acn/discovery/SlpConfRewriter.h"

#include <new>

namespace {
constexpr std::uint32_t kDropWarningPeriodMs = 60000;
} // namespace

CWinDiscovery::CWinDiscovery(const DiscoveryOptions &options) : m_options(options), m_engine(*this, options)
{
    SetWorkerName("acn-discovery");
}

CWinDiscovery::~CWinDiscovery()
{
    // The worker's items call into this object: it must end while the
    // object is whole.
    CObjectSync::Shutdown();
}

// --- start and stop ------------------------------------------------------------------

bool CWinDiscovery::Startup(CDLInterface *log, std::uint32_t logContext, IAsyncSocketServ *sockets,
                            const std::int32_t *interfaces, std::int32_t interfaceCount, const char *scopes,
                            DiscoveryMode mode, bool checkDA, std::int32_t priority, std::int32_t lockTimeoutMs)
{
    if (!log || !sockets || m_engine.IsStarted())
        return false;
    m_log = log;
    m_logContext = logContext;
    if (!CObjectSync::Start(false, false, priority, lockTimeoutMs))
        return false;
    if (!m_engine.Startup(log, logContext, sockets, interfaces, interfaceCount, scopes, mode, checkDA)) {
        CObjectSync::Shutdown();
        return false;
    }
    return true;
}

void CWinDiscovery::Shutdown()
{
    CObjectSync::Stop();
    m_engine.Shutdown();
    CObjectSync::Shutdown();
}

bool CWinDiscovery::UpdateSlpConf(const char *scopes, const char *interfaces)
{
    return slpconf::UpdateFile(m_options.slpConfFolder, scopes, interfaces);
}

// --- the worker --------------------------------------------------------------------------

void CWinDiscovery::Post(WorkItem *item)
{
    if (!item)
        return;
    // A flood of lists must not grow the queue without bound.
    if (static_cast<std::uint32_t>(GetQueueLength()) >= m_options.maxQueuedItems || !CObjectSync::Post(item)) {
        if (!IsStopped()) {
            const std::uint32_t dropped = ++m_droppedItems;
            const std::uint32_t now = GetClockMs();
            if (!m_dropWarned.exchange(true) ||
                ClockDiff(now, m_lastDropWarning.load()) >= static_cast<std::int32_t>(kDropWarningPeriodMs)) {
                m_lastDropWarning = now;
                if (m_log)
                    m_log->Log(m_logContext, 2, kLogCategoryStack, 2,
                               "Discovery: worker queue full; %u items dropped", dropped);
            }
        }
        delete item;
    }
}

void CWinDiscovery::ReRegister(std::uint32_t handle)
{
    auto *item = new (std::nothrow) WorkItem;
    if (!item)
        return;
    item->type = WorkItem::Type::ReRegister;
    item->handle = handle;
    Post(item);
}

void CWinDiscovery::Deregister(const CID &cid)
{
    m_engine.SlpDeregister(cid);
}

void CWinDiscovery::QueryAttributes(const CID &cid)
{
    auto *item = new (std::nothrow) WorkItem;
    if (!item)
        return;
    item->type = WorkItem::Type::QueryAttributes;
    item->cid = cid;
    Post(item);
}

void CWinDiscovery::PostServiceUrl(SLPHandle handle, const char *url)
{
    auto *item = new (std::nothrow) WorkItem;
    if (!item || !url) {
        delete item;
        return;
    }
    item->type = WorkItem::Type::ServiceUrl;
    item->slpHandle = handle;
    item->text = url;
    Post(item);
}

void CWinDiscovery::PostAttributeList(SLPHandle handle, const char *attributes)
{
    auto *item = new (std::nothrow) WorkItem;
    if (!item || !attributes) {
        delete item;
        return;
    }
    item->type = WorkItem::Type::AttributeList;
    item->slpHandle = handle;
    item->text = attributes;
    Post(item);
}

void CWinDiscovery::ProcessItem(void *raw)
{
    std::unique_ptr<WorkItem> item(static_cast<WorkItem *>(raw));
    switch (item->type) {
    case WorkItem::Type::ServiceUrl:
        if (m_log)
            m_log->Log(m_logContext, 5, kLogCategoryStack, 4, "hndl 0x%x Got Service URL: %s",
                       static_cast<unsigned>(item->slpHandle),
                       attributes::PrintableForLog(item->text).c_str());
        m_engine.SlpFindAttributes(item->slpHandle, item->text);
        break;
    case WorkItem::Type::AttributeList:
        if (m_log)
            m_log->Log(m_logContext, 5, kLogCategoryStack, 4, "hndl 0x%x Got Attr string: %s",
                       static_cast<unsigned>(item->slpHandle),
                       attributes::PrintableForLog(item->text).c_str());
        m_engine.ParseReceivedList(item->text);
        break;
    case WorkItem::Type::ReRegister:
        m_engine.InternalRegister(item->handle, true);
        break;
    case WorkItem::Type::QueryAttributes:
        m_engine.SlpQueryAttributes(item->cid);
        break;
    }
}

void CWinDiscovery::DiscardItem(void *item)
{
    delete static_cast<WorkItem *>(item);
}

// --- IDiscovery: forwarded ------------------------------------------------------------

bool CWinDiscovery::GetComponentsOnInterface(ComponentKind kind, std::uint32_t protocol, std::int32_t netIntf,
                                             ComponentEntry *&entries, std::uint32_t &count)
{
    return m_engine.GetComponentsOnInterface(kind, protocol, netIntf, entries, count);
}

bool CWinDiscovery::GetComponents(ComponentKind kind, std::uint32_t protocol, ComponentEntry *&entries,
                                  std::uint32_t &count)
{
    return m_engine.GetComponents(kind, protocol, entries, count);
}

void CWinDiscovery::FreeComponents(ComponentEntry *entries, std::uint32_t count)
{
    m_engine.FreeComponents(entries, count);
}

bool CWinDiscovery::CountComponentsOnInterface(ComponentKind kind, std::uint32_t protocol, std::int32_t netIntf,
                                               std::uint32_t &count)
{
    return m_engine.CountComponentsOnInterface(kind, protocol, netIntf, count);
}

bool CWinDiscovery::CountComponents(ComponentKind kind, std::uint32_t protocol, std::uint32_t &count)
{
    return m_engine.CountComponents(kind, protocol, count);
}

void CWinDiscovery::Tick()
{
    m_engine.Tick();
}

bool CWinDiscovery::FindHandleByCID(const CID &cid, std::uint32_t &handle)
{
    return m_engine.FindHandleByCID(cid, handle);
}

bool CWinDiscovery::GetCID(std::uint32_t handle, CID &cid)
{
    return m_engine.GetCID(handle, cid);
}

bool CWinDiscovery::HasProtocol(std::uint32_t handle, std::uint32_t protocol)
{
    return m_engine.HasProtocol(handle, protocol);
}

bool CWinDiscovery::HasAddress(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf)
{
    return m_engine.HasAddress(handle, protocol, netIntf);
}

bool CWinDiscovery::GetAddressState(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf,
                                    AddressState &state)
{
    return m_engine.GetAddressState(handle, protocol, netIntf, state);
}

bool CWinDiscovery::GetProtocolData(std::uint32_t handle, std::uint32_t protocol, void *&data)
{
    return m_engine.GetProtocolData(handle, protocol, data);
}

void CWinDiscovery::FreeProtocolData(std::uint32_t protocol, void *data)
{
    m_engine.FreeProtocolData(protocol, data);
}

bool CWinDiscovery::GetAddress(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol,
                               CIPAddr &address)
{
    return m_engine.GetAddress(handle, netIntf, protocol, address);
}

bool CWinDiscovery::AddLocalComponent(const CID &cid, const CIPAddr &address, std::uint32_t protocol,
                                      const void *data, std::uint32_t &handle)
{
    return m_engine.AddLocalComponent(cid, address, protocol, data, handle);
}

bool CWinDiscovery::UpdateLocalComponent(std::uint32_t handle, std::uint32_t protocol, const CIPAddr *address,
                                         const void *data)
{
    return m_engine.UpdateLocalComponent(handle, protocol, address, data);
}

bool CWinDiscovery::SetInactive(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol, bool notify)
{
    return m_engine.SetInactive(handle, netIntf, protocol, notify);
}

bool CWinDiscovery::AddRemoteComponent(const CID &cid, const CIPAddr &address, std::uint32_t protocol,
                                       const void *data, std::uint32_t &handle)
{
    return m_engine.AddRemoteComponent(cid, address, protocol, data, handle);
}

bool CWinDiscovery::RegisterNotify(IDiscoveryNotify *listener, std::uint32_t protocol, std::uint32_t cookie)
{
    return m_engine.RegisterNotify(listener, protocol, cookie);
}

bool CWinDiscovery::ReplayCache(IDiscoveryNotify *listener, std::uint32_t protocol, std::uint32_t cookie)
{
    return m_engine.ReplayCache(listener, protocol, cookie);
}

bool CWinDiscovery::UnregisterNotify(IDiscoveryNotify *listener, std::uint32_t protocol)
{
    return m_engine.UnregisterNotify(listener, protocol);
}

bool CWinDiscovery::RemoveComponent(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf,
                                    bool notify)
{
    return m_engine.RemoveComponent(handle, protocol, netIntf, notify);
}

bool CWinDiscovery::RefreshRemoteComponent(const CID &cid, std::int32_t netIntf, std::uint32_t &handle)
{
    return m_engine.RefreshRemoteComponent(cid, netIntf, handle);
}

bool CWinDiscovery::UpdateRemoteAddress(std::uint32_t handle, const CIPAddr &address)
{
    return m_engine.UpdateRemoteAddress(handle, address);
}

bool CWinDiscovery::GetAddressForProtocols(std::uint32_t handle, std::int32_t netIntf,
                                           const std::uint32_t *protocols, std::uint32_t count, CIPAddr &address)
{
    return m_engine.GetAddressForProtocols(handle, netIntf, protocols, count, address);
}

bool CWinDiscovery::AddInternalComponent(const CID &cid, const CIPAddr &address, std::uint32_t &handle)
{
    return m_engine.AddInternalComponent(cid, address, handle);
}

IWinDiscovery *CreateDiscovery()
{
    return CreateDiscovery(DiscoveryOptions());
}

IWinDiscovery *CreateDiscovery(const DiscoveryOptions &options)
{
    return new (std::nothrow) CWinDiscovery(options);
}
