#include "acn/discovery/CDiscovery.h"

#include "acn/base/AcnClock.h"
#include "acn/base/CDLInterface.h"
#include "acn/base/CReadWriteHold.h"
#include "acn/discovery/AttributeList.h"
#include "acn/discovery/AttributeText.h"
#include "acn/discovery/CSupplementalChannel.h"
#include "acn/discovery/IInternalDiscovery.h"
#include "acn/discovery/NullSlpUserAgent.h"
#include "acn/discovery/SupplementalDatagram.h"
#include "acn/sockets/IAsyncSocketServ.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <set>
#include <vector>

namespace {

using Event = ListenerRegistry::Event;

bool IsKnownProtocol(std::uint32_t protocol)
{
    return ComponentCache::IsRealProtocol(protocol) || protocol == discovery::kAllProtocols;
}

void IgnoreReport(SLPHandle, SLPError, void *) {}

} // namespace

CDiscovery::CDiscovery(IInternalDiscovery &owner, const DiscoveryOptions &options)
    : m_owner(owner),
      m_slp(options.slpAgent ? options.slpAgent : std::make_shared<NullSlpUserAgent>()),
      m_channel(options.channel ? options.channel : ProcessSupplementalChannel()),
      m_maxRemoteEntries(options.maxRemoteEntries)
{
    m_tickDeadline = GetClockMs();
}

CDiscovery::~CDiscovery()
{
    // The owner should have shut down; a channel still running would call
    // into this object after it is gone.
    StopChannel();
}

void CDiscovery::StopChannel()
{
    // The channel is one per process: only the discovery that started it
    // may stop it.
    if (m_channelStarted)
        m_channel->Stop();
    m_channelStarted = false;
}

void CDiscovery::LogLine(std::int32_t level, std::uint32_t type, const char *format, ...) const
{
    va_list args;
    va_start(args, format);
    LogLineV(m_log, m_logContext, level, kLogCategoryStack, type, format, args);
    va_end(args);
}

// --- start and stop ------------------------------------------------------------

std::string CDiscovery::BuildInterfaceList(IAsyncSocketServ &sockets, const std::int32_t *interfaces,
                                           std::int32_t interfaceCount)
{
    std::set<std::int32_t> ids;
    if (interfaces && interfaceCount > 0) {
        ids.insert(interfaces, interfaces + interfaceCount);
    } else {
        std::vector<NetIntfInfo> all;
        sockets.CopyNetIntfInfo(all);
        for (const NetIntfInfo &info : all)
            if (info.address.GetIPv4() != 0)
                ids.insert(static_cast<std::int32_t>(info.id));
    }
    std::string text;
    for (std::int32_t id : ids) {
        CIPAddr address;
        if (!sockets.GetNetIntfAddress(id, address))
            continue;
        if (!text.empty())
            text += ",";
        text += address.ToText(false, false);
    }
    return text;
}

bool CDiscovery::OpenSlpHandle(const std::int32_t *interfaces, std::int32_t interfaceCount, bool checkDA)
{
    m_interfaceList = BuildInterfaceList(*m_sockets, interfaces, interfaceCount);
    SLPHandle handle = 0;
    if (m_slp->SLPOpen(nullptr, false, handle) != SLP_OK)
        return false;
    m_slpHandle = handle;
    m_slpOpen = true;
    if (m_slp->SLPAssociateIFList(m_slpHandle, m_interfaceList.c_str()) != SLP_OK) {
        CloseSlpHandle();
        return false;
    }
    if (checkDA) {
        const char *isDA = m_slp->SLPGetProperty("net.slp.isDA");
        if (isDA && std::tolower(static_cast<unsigned char>(isDA[0])) != 'f' &&
            m_slp->SLPAssociateIP(m_slpHandle, "127.0.0.1") != SLP_OK) {
            CloseSlpHandle();
            return false;
        }
    }
    return true;
}

void CDiscovery::CloseSlpHandle()
{
    if (m_slpOpen)
        m_slp->SLPClose(m_slpHandle);
    m_slpOpen = false;
    m_slpHandle = 0;
}

bool CDiscovery::Startup(CDLInterface *log, std::uint32_t logContext, IAsyncSocketServ *sockets,
                         const std::int32_t *interfaces, std::int32_t interfaceCount, const char *scopes,
                         DiscoveryMode mode, bool checkDA)
{
    if (m_started.load() || !log || !sockets)
        return false;
    if (!BeginClockResolution())
        return false;
    m_log = log;
    m_logContext = logContext;
    m_sockets = sockets;
    m_mode = mode;
    m_scopes = scopes ? scopes : "";
    ComponentCache::Setup setup;
    setup.log = log;
    setup.logContext = logContext;
    setup.listeners = &m_listeners;
    setup.owner = &m_owner;
    setup.handlers = {&m_internal, &m_dmp, &m_test};
    setup.sockets = sockets;
    setup.maxRemoteEntries = m_maxRemoteEntries;
    {
        CExclusiveHold section(m_owner.CacheLock());
        m_cache.Start(setup, interfaces, interfaceCount);
    }
    m_warnedLists.clear();

    bool opened;
    {
        CExclusiveHold section(m_owner.SlpLock());
        opened = OpenSlpHandle(interfaces, interfaceCount, checkDA);
    }
    if (!opened) {
        m_started = true;
        Shutdown();
        LogLine(2, 1, "Couldn't start Discovery because I couldn't create an SLP handle");
        return false;
    }
    m_channel->SetLog(log, logContext);
    m_channelStarted = m_channel->Start(m_interfaceList.c_str(), &CDiscovery::AttributeCallback, this) == 0;
    if (!m_channelStarted)
        LogLine(2, 1, "Couldn't start SUPPLEMENTAL");
    m_tickPeriod = kStartTickPeriodMs;
    m_tickDeadline = GetClockMs() + kStartTickPeriodMs;
    LogLine(5, 4, "Discovery Started");
    m_started = true;
    return true;
}

void CDiscovery::Shutdown()
{
    if (!m_started.load())
        return;
    StopChannel();
    {
        CExclusiveHold section(m_owner.CacheLock());
        m_cache.Clear(true);
    }
    {
        CExclusiveHold section(m_owner.SlpLock());
        CloseSlpHandle();
    }
    m_scopes.clear();
    m_interfaceList.clear();
    m_warnedLists.clear();
    EndClockResolution();
    LogLine(5, 4, "Discovery Stopped");
    m_started = false;
}

// --- queries -----------------------------------------------------------------------

template <typename Visit> void CDiscovery::ForEachOfKind(ComponentKind kind, Visit visit) const
{
    if (kind == ComponentKind::Local || kind == ComponentKind::Both)
        for (const auto &entry : m_cache.LocalTable())
            if (entry)
                visit(*entry);
    if (kind == ComponentKind::Remote || kind == ComponentKind::Both)
        for (const auto &entry : m_cache.RemoteTable())
            if (entry)
                visit(*entry);
}

bool CDiscovery::Matches(const ComponentEntry &entry, std::uint32_t protocol, std::int32_t netIntf) const
{
    if (protocol == discovery::kAllProtocols)
        return true;
    if (!ComponentCache::IsRealProtocol(protocol) || !entry.data[protocol])
        return false;
    return netIntf == discovery::kNoInterface || ComponentCache::FindNode(entry, protocol, netIntf);
}

void CDiscovery::FreeCopy(ComponentEntry &copy)
{
    for (std::uint32_t protocol = 0; protocol < discovery::kProtocolCount; ++protocol) {
        if (copy.data[protocol])
            m_cache.Handler(protocol)->FreeData(copy.data[protocol]);
        copy.data[protocol] = nullptr;
        while (copy.addresses[protocol])
            copy.addresses[protocol] = std::move(copy.addresses[protocol]->next);
    }
}

bool CDiscovery::CopyEntry(const ComponentEntry &from, std::uint32_t protocol, std::int32_t netIntf,
                           ComponentEntry &to)
{
    to.handle = from.handle;
    to.cid = from.cid;
    to.manual = from.manual;
    to.notAnnounced = from.notAnnounced;
    for (std::uint32_t each = 0; each < discovery::kProtocolCount; ++each) {
        if (from.data[each]) {
            to.data[each] = m_cache.Handler(each)->CreateData(from.data[each]);
            if (!to.data[each])
                return false;
        }
        // With a protocol and an interface the copy holds just that address.
        const bool single = ComponentCache::IsRealProtocol(protocol) && netIntf != discovery::kNoInterface;
        if (single && each != protocol)
            continue;
        std::unique_ptr<AddressNode> *tail = &to.addresses[each];
        for (const AddressNode *node = from.addresses[each].get(); node; node = node->next.get()) {
            if (single && node->address.GetInterface() != netIntf)
                continue;
            *tail = std::make_unique<AddressNode>();
            (*tail)->address = node->address;
            (*tail)->state = node->state;
            tail = &(*tail)->next;
            if (single)
                break;
        }
    }
    return true;
}

bool CDiscovery::GetComponentsOnInterface(ComponentKind kind, std::uint32_t protocol, std::int32_t netIntf,
                                          ComponentEntry *&entries, std::uint32_t &count)
{
    entries = nullptr;
    count = 0;
    if (!IsKnownProtocol(protocol))
        return false;
    CSharedHold section(m_owner.CacheLock());
    if (!section.Held())
        return false;
    std::vector<const ComponentEntry *> matching;
    ForEachOfKind(kind, [&](const ComponentEntry &entry) {
        if (Matches(entry, protocol, netIntf))
            matching.push_back(&entry);
    });
    if (matching.empty())
        return false;
    auto *copies = new (std::nothrow) ComponentEntry[matching.size()];
    if (!copies)
        return false;
    for (std::size_t i = 0; i < matching.size(); ++i) {
        if (!CopyEntry(*matching[i], protocol, netIntf, copies[i])) {
            FreeComponents(copies, static_cast<std::uint32_t>(matching.size()));
            return false;
        }
    }
    entries = copies;
    count = static_cast<std::uint32_t>(matching.size());
    return true;
}

bool CDiscovery::GetComponents(ComponentKind kind, std::uint32_t protocol, ComponentEntry *&entries,
                               std::uint32_t &count)
{
    return GetComponentsOnInterface(kind, protocol, discovery::kNoInterface, entries, count);
}

void CDiscovery::FreeComponents(ComponentEntry *entries, std::uint32_t count)
{
    if (!entries)
        return;
    for (std::uint32_t i = 0; i < count; ++i)
        FreeCopy(entries[i]);
    delete[] entries;
}

bool CDiscovery::CountComponentsOnInterface(ComponentKind kind, std::uint32_t protocol, std::int32_t netIntf,
                                            std::uint32_t &count)
{
    count = 0;
    CSharedHold section(m_owner.CacheLock());
    if (!section.Held())
        return true;
    ForEachOfKind(kind, [&](const ComponentEntry &entry) {
        if (Matches(entry, protocol, netIntf))
            ++count;
    });
    return true;
}

bool CDiscovery::CountComponents(ComponentKind kind, std::uint32_t protocol, std::uint32_t &count)
{
    return CountComponentsOnInterface(kind, protocol, discovery::kNoInterface, count);
}

bool CDiscovery::FindHandleByCID(const CID &cid, std::uint32_t &handle)
{
    CSharedHold section(m_owner.CacheLock());
    if (!section.Held())
        return false;
    const ComponentEntry *entry = m_cache.FindByCid(cid);
    if (!entry)
        return false;
    handle = entry->handle;
    return true;
}

bool CDiscovery::GetCID(std::uint32_t handle, CID &cid)
{
    CSharedHold section(m_owner.CacheLock());
    if (!section.Held())
        return false;
    const ComponentEntry *entry = m_cache.Find(handle);
    if (!entry)
        return false;
    cid = entry->cid;
    return true;
}

bool CDiscovery::HasProtocol(std::uint32_t handle, std::uint32_t protocol)
{
    if (!ComponentCache::IsRealProtocol(protocol))
        return false;
    CSharedHold section(m_owner.CacheLock());
    if (!section.Held())
        return false;
    const ComponentEntry *entry = m_cache.Find(handle);
    return entry && entry->data[protocol];
}

bool CDiscovery::HasAddress(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf)
{
    CSharedHold section(m_owner.CacheLock());
    if (!section.Held())
        return false;
    const ComponentEntry *entry = m_cache.Find(handle);
    return entry && ComponentCache::FindNode(*entry, protocol, netIntf);
}

bool CDiscovery::GetAddressState(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf,
                                 AddressState &state)
{
    CSharedHold section(m_owner.CacheLock());
    if (!section.Held())
        return false;
    const ComponentEntry *entry = m_cache.Find(handle);
    const AddressNode *node = entry ? ComponentCache::FindNode(*entry, protocol, netIntf) : nullptr;
    if (!node)
        return false;
    state = node->state;
    return true;
}

bool CDiscovery::GetProtocolData(std::uint32_t handle, std::uint32_t protocol, void *&data)
{
    data = nullptr;
    if (!ComponentCache::IsRealProtocol(protocol))
        return false;
    CSharedHold section(m_owner.CacheLock());
    if (!section.Held())
        return false;
    const ComponentEntry *entry = m_cache.Find(handle);
    if (!entry || !entry->data[protocol])
        return false;
    data = m_cache.Handler(protocol)->CreateData(entry->data[protocol]);
    return data != nullptr;
}

void CDiscovery::FreeProtocolData(std::uint32_t protocol, void *data)
{
    if (CProtocolBase *handler = m_cache.Handler(protocol))
        handler->FreeData(data);
}

bool CDiscovery::GetAddress(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol, CIPAddr &address)
{
    CSharedHold section(m_owner.CacheLock());
    if (!section.Held())
        return false;
    const ComponentEntry *entry = m_cache.Find(handle);
    const AddressNode *node = entry ? ComponentCache::FindNode(*entry, protocol, netIntf) : nullptr;
    if (!node)
        return false;
    address = node->address;
    return true;
}

bool CDiscovery::GetAddressForProtocols(std::uint32_t handle, std::int32_t netIntf, const std::uint32_t *protocols,
                                        std::uint32_t count, CIPAddr &address)
{
    CSharedHold section(m_owner.CacheLock());
    if (!section.Held())
        return false;
    const ComponentEntry *entry = m_cache.Find(handle);
    if (!entry)
        return false;
    const AddressNode *node = nullptr;
    for (std::uint32_t i = 0; protocols && i < count && !node; ++i)
        node = ComponentCache::FindNode(*entry, protocols[i], netIntf);
    if (!node)
        node = ComponentCache::FindNode(*entry, discovery::kProtocolInternal, netIntf);
    if (!node)
        return false;
    address = node->address;
    return true;
}

// --- changes -----------------------------------------------------------------------

bool CDiscovery::AddLocalComponent(const CID &cid, const CIPAddr &address, std::uint32_t protocol,
                                   const void *data, std::uint32_t &handle)
{
    if (!ComponentCache::IsRealProtocol(protocol) || !data)
        return false;
    const bool noRegistration = AsksNoRegistration(protocol, data);
    const bool discovered = noRegistration || m_mode != DiscoveryMode::FindServices;
    // Pushed back before the component is visible, so a working tick that
    // falls due meanwhile cannot announce it before it is registered.
    m_tickPeriod = kAddTickPeriodMs;
    m_tickDeadline = GetClockMs() + kAddTickPeriodMs;
    {
        CExclusiveHold section(m_owner.CacheLock());
        if (!m_cache.Add(true, false, cid, address,
                         discovered ? AddressState::Discovered : AddressState::Manual, protocol, data, false,
                         discovered, handle))
            return false;
    }
    if (!noRegistration && !InternalRegister(handle, true)) {
        RemoveComponent(handle, protocol, address.GetInterface(), false);
        return false;
    }
    m_tickPeriod = kAddTickPeriodMs;
    m_tickDeadline = GetClockMs() + kAddTickPeriodMs;
    return true;
}

bool CDiscovery::UpdateLocalComponent(std::uint32_t handle, std::uint32_t protocol, const CIPAddr *address,
                                      const void *data)
{
    if (!discovery::IsLocalHandle(handle) || !ComponentCache::IsRealProtocol(protocol))
        return false;
    if (address && address->GetInterface() == discovery::kNoInterface)
        return false;
    {
        CExclusiveHold section(m_owner.CacheLock());
        ComponentEntry *entry = m_cache.Find(handle);
        if (!entry)
            return false;
        bool addressChanged = false;
        bool dataChanged = false;
        if (address && !m_cache.AddOrUpdateAddress(*entry, protocol, *address, AddressState::Discovered,
                                                   addressChanged))
            return false;
        if (data && !m_cache.SetProtocolData(*entry, protocol, data, dataChanged))
            return false;
        if (addressChanged || dataChanged) {
            LogLine(2, 4, "Updated: component at handle 0x%x", handle);
            const AddressNode *first = entry->addresses[protocol].get();
            const CIPAddr reported = address ? *address : (first ? first->address : CIPAddr());
            m_cache.Report(Event::Discovered, *entry, protocol, reported, data ? data : entry->data[protocol],
                           false);
        }
    }
    return InternalRegister(handle, false);
}

bool CDiscovery::SetInactive(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol, bool notify)
{
    if (!IsKnownProtocol(protocol))
        return false;
    CExclusiveHold section(m_owner.CacheLock());
    ComponentEntry *entry = m_cache.Find(handle);
    if (!entry)
        return false;
    if (protocol == discovery::kAllProtocols || netIntf == discovery::kNoInterface) {
        m_cache.MarkEntryInactive(*entry, notify);
        m_owner.Deregister(entry->cid);
        return true;
    }
    AddressNode *node = ComponentCache::FindNode(*entry, protocol, netIntf);
    if (!node || !node->timers)
        return false;
    m_cache.MarkInactive(*entry, *node, protocol, notify);
    m_owner.ReRegister(handle);
    return true;
}

bool CDiscovery::AddRemoteComponent(const CID &cid, const CIPAddr &address, std::uint32_t protocol,
                                    const void *data, std::uint32_t &handle)
{
    if (!ComponentCache::IsRealProtocol(protocol) || !data)
        return false;
    const bool noRegistration = AsksNoRegistration(protocol, data);
    bool added;
    {
        CExclusiveHold section(m_owner.CacheLock());
        added = m_cache.Add(false, true, cid, address, noRegistration ? AddressState::Discovered : AddressState::Manual,
                            protocol, data, true, false, handle);
    }
    if (added && m_mode != DiscoveryMode::Passive)
        m_owner.QueryAttributes(cid);
    return added;
}

bool CDiscovery::AddInternalComponent(const CID &cid, const CIPAddr &address, std::uint32_t &handle)
{
    const InternalDiscoveryRecord zero = 0;
    bool added;
    {
        CExclusiveHold section(m_owner.CacheLock());
        added = m_cache.Add(false, false, cid, address, AddressState::Manual, discovery::kProtocolInternal, &zero,
                            true, false, handle);
    }
    if (added && m_mode != DiscoveryMode::Passive)
        m_owner.QueryAttributes(cid);
    return added;
}

bool CDiscovery::RemoveComponent(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf, bool notify)
{
    if (!IsKnownProtocol(protocol))
        return false;
    CExclusiveHold section(m_owner.CacheLock());
    return m_cache.RemoveComponent(handle, protocol, netIntf, notify);
}

bool CDiscovery::RefreshIsIdle(const CID &cid, std::int32_t netIntf, std::uint32_t &handle, bool &found)
{
    CSharedHold section(m_owner.CacheLock());
    if (!section.Held())
        return false;
    const ComponentEntry *entry = m_cache.FindByCid(cid);
    found = entry != nullptr;
    if (!entry)
        return true;
    handle = entry->handle;
    if (discovery::IsLocalHandle(handle))
        return true;
    for (std::uint32_t protocol = 0; protocol < discovery::kProtocolCount; ++protocol) {
        if (!entry->data[protocol])
            continue;
        for (const AddressNode *node = entry->addresses[protocol].get(); node; node = node->next.get()) {
            if (node->address.GetInterface() != netIntf || !node->timers)
                continue;
            // An active address's state deadline is only read again once
            // MarkInactive has set it afresh, so a refresh that finds no tick
            // missed changes nothing anyone sees.
            if (!IsActiveState(node->state) || node->timers->missedTicks != 0)
                return false;
        }
    }
    return true;
}

bool CDiscovery::RefreshRemoteComponent(const CID &cid, std::int32_t netIntf, std::uint32_t &handle)
{
    // SDT refreshes on every datagram it takes in while others look
    // components up; the exclusive lock would make each refresh wait for
    // every reader to leave, so it is taken only when there is something
    // to change.
    bool found = false;
    if (RefreshIsIdle(cid, netIntf, handle, found))
        return found;
    CExclusiveHold section(m_owner.CacheLock());
    ComponentEntry *entry = m_cache.FindByCid(cid);
    if (!entry)
        return false;
    handle = entry->handle;
    if (discovery::IsLocalHandle(handle))
        return true;
    const std::uint32_t now = GetClockMs();
    for (std::uint32_t protocol = 0; protocol < discovery::kProtocolCount; ++protocol) {
        if (!entry->data[protocol])
            continue;
        for (AddressNode *node = entry->addresses[protocol].get(); node; node = node->next.get()) {
            if (node->address.GetInterface() != netIntf || !node->timers)
                continue;
            node->timers->stateDeadline = now + node->timers->statePeriod;
            node->timers->missedTicks = 0;
            m_cache.Reactivate(*entry, *node, protocol);
        }
    }
    return true;
}

bool CDiscovery::UpdateRemoteAddress(std::uint32_t handle, const CIPAddr &address)
{
    if (discovery::IsLocalHandle(handle))
        return true;
    CExclusiveHold section(m_owner.CacheLock());
    ComponentEntry *entry = m_cache.Find(handle);
    if (!entry)
        return false;
    for (std::uint32_t protocol = 0; protocol < discovery::kProtocolCount; ++protocol) {
        if (!entry->data[protocol])
            continue;
        for (AddressNode *node = entry->addresses[protocol].get(); node; node = node->next.get()) {
            if (node->address.GetInterface() != address.GetInterface() || node->address == address)
                continue;
            node->address = address;
            if (node->timers)
                m_cache.Reactivate(*entry, *node, protocol);
        }
    }
    return true;
}

// --- listeners -----------------------------------------------------------------------

bool CDiscovery::RegisterNotify(IDiscoveryNotify *listener, std::uint32_t protocol, std::uint32_t cookie)
{
    CExclusiveHold section(m_owner.CacheLock());
    return m_listeners.Register(listener, protocol, cookie);
}

bool CDiscovery::UnregisterNotify(IDiscoveryNotify *listener, std::uint32_t protocol)
{
    CExclusiveHold section(m_owner.CacheLock());
    m_listeners.Unregister(listener, protocol);
    return true;
}

void CDiscovery::Replay(IDiscoveryNotify *listener, std::uint32_t protocol, std::uint32_t cookie) const
{
    ForEachOfKind(ComponentKind::Both, [&](const ComponentEntry &entry) {
        if (!entry.data[protocol])
            return;
        for (const AddressNode *node = entry.addresses[protocol].get(); node; node = node->next.get())
            ListenerRegistry::Raise(listener, cookie, ListenerRegistry::EventForState(node->state), protocol,
                                    entry.handle, entry.cid, node->address, entry.data[protocol],
                                    node->timers && node->timers->wasDiscovered);
    });
}

bool CDiscovery::ReplayCache(IDiscoveryNotify *listener, std::uint32_t protocol, std::uint32_t cookie)
{
    if (!listener || !IsKnownProtocol(protocol))
        return false;
    CSharedHold section(m_owner.CacheLock());
    if (!section.Held())
        return false;
    if (protocol == discovery::kAllProtocols) {
        for (std::uint32_t each = 0; each < discovery::kProtocolCount; ++each)
            Replay(listener, each, cookie);
    } else {
        Replay(listener, protocol, cookie);
    }
    return true;
}

// --- the tick -----------------------------------------------------------------------

void CDiscovery::Tick()
{
    if (!m_started.load())
        return;
    const std::uint32_t now = GetClockMs();
    std::uint32_t deadline = m_tickDeadline.load();
    if (ClockDiff(now, deadline) <= 0)
        return;
    m_tickPeriod = kSteadyTickPeriodMs;

    std::vector<ComponentCache::TickRecord> reregister;
    std::vector<ComponentCache::TickRecord> removal;
    {
        CExclusiveHold section(m_owner.CacheLock());
        m_cache.ExpiryPass(true, reregister, removal);
        m_cache.ExpiryPass(false, reregister, removal);
    }
    for (const auto &record : reregister)
        InternalRegister(record.handle, false);
    for (const auto &record : removal) {
        CExclusiveHold section(m_owner.CacheLock());
        m_cache.RemoveIfStillExpired(record);
    }
    AnnounceLocalComponents();

    if (m_mode == DiscoveryMode::FindServices) {
        CExclusiveHold section(m_owner.SlpLock());
        m_slp->SLPFindSrvs(m_slpHandle, attributes::kServiceType, m_scopes.c_str(), nullptr,
                           &CDiscovery::ServiceUrlCallback, this);
    } else if (m_mode == DiscoveryMode::RefreshAttributes) {
        std::vector<CID> remote;
        {
            CSharedHold section(m_owner.CacheLock());
            if (section.Held())
                ForEachOfKind(ComponentKind::Remote, [&](const ComponentEntry &entry) { remote.push_back(entry.cid); });
        }
        for (const CID &cid : remote)
            m_owner.QueryAttributes(cid);
    }
    // A local component added while this tick ran has set its own, nearer
    // deadline; that one stands.
    m_tickDeadline.compare_exchange_strong(deadline, now + m_tickPeriod.load());
}

void CDiscovery::WarnLongList(const CID &cid, const char *list, std::size_t length)
{
    if (length <= supplemental::kMaxReceiveList) {
        m_warnedLists.erase(cid);
        return;
    }
    auto &warned = m_warnedLists[cid];
    if (warned == list)
        return;
    warned = list;
    LogLine(2, 2, "Discovery: attribute list of %u characters for CID %s exceeds the 599 that peers accept",
            static_cast<unsigned>(length), cid.ToText().c_str());
}

void CDiscovery::AnnounceLocalComponents()
{
    ComponentEntry *copies = nullptr;
    std::uint32_t count = 0;
    if (!GetComponents(ComponentKind::Local, discovery::kProtocolDmp, copies, count))
        return;
    std::vector<char> buffer(attributes::kListBufferSize);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (copies[i].notAnnounced)
            continue;
        int length = 0;
        bool found = false;
        CID cid;
        {
            CSharedHold section(m_owner.CacheLock());
            if (!section.Held())
                continue;
            const ComponentEntry *entry = m_cache.Find(copies[i].handle);
            // The copy is a moment old: the slot may hold another component.
            if (entry && entry->cid == copies[i].cid) {
                found = true;
                cid = entry->cid;
                if (ComponentCache::HasActiveServiceNode(*entry))
                    length = attributes::BuildAttributeList(m_cache, entry->handle, buffer.data(),
                                                            attributes::kMaxListChars + 1);
            }
        }
        if (!found || length <= 0)
            continue;
        WarnLongList(cid, buffer.data(), static_cast<std::size_t>(length));
        m_channel->Send(buffer.data());
    }
    FreeComponents(copies, count);
}

// --- SLP --------------------------------------------------------------------------------

bool CDiscovery::InternalRegister(std::uint32_t handle, bool deregisterFirst)
{
    if (!discovery::IsLocalHandle(handle))
        return false;
    std::vector<char> buffer(attributes::kListBufferSize);
    CID cid;
    bool found = false;
    bool active = false;
    bool notAnnounced = false;
    int length = 0;
    {
        CSharedHold section(m_owner.CacheLock());
        if (!section.Held())
            return false;
        if (const ComponentEntry *entry = m_cache.Find(handle)) {
            found = true;
            cid = entry->cid;
            notAnnounced = entry->notAnnounced;
            active = ComponentCache::HasActiveServiceNode(*entry);
            if (active && !notAnnounced)
                length = attributes::BuildAttributeList(m_cache, handle, buffer.data(), attributes::kMaxListChars + 1);
        }
    }
    if (!found)
        return false;
    // Kept out of SLP altogether.
    if (notAnnounced)
        return true;
    if (length < 0)
        return false;
    const std::string url = attributes::BuildServiceUrl(cid);
    if (deregisterFirst) {
        CExclusiveHold section(m_owner.SlpLock());
        m_slp->SLPDereg(m_slpHandle, url.c_str(), &IgnoreReport, this);
    }
    if (!active || length == 0)
        return true;
    SLPError result;
    {
        CExclusiveHold section(m_owner.SlpLock());
        result = m_slp->SLPReg(m_slpHandle, url.c_str(), kRegistrationLifetimeS, nullptr, buffer.data(), true,
                               &IgnoreReport, this);
    }
    if (result != SLP_OK) {
        LogLine(2, 1, "Discovery InternalRegister: SLPReg Failed!!");
        return false;
    }
    CExclusiveHold section(m_owner.CacheLock());
    ComponentEntry *entry = m_cache.Find(handle);
    if (!entry || entry->cid != cid)
        return true;
    const std::uint32_t now = GetClockMs();
    for (auto &list : entry->addresses)
        for (AddressNode *node = list.get(); node; node = node->next.get())
            if (node->timers && IsActiveState(node->state)) {
                node->timers->reRegisterPeriod = kReRegisterPeriodMs;
                node->timers->reRegisterDeadline = now + kReRegisterPeriodMs;
            }
    return true;
}

void CDiscovery::SlpDeregister(const CID &cid)
{
    const std::string url = attributes::BuildServiceUrl(cid);
    CExclusiveHold section(m_owner.SlpLock());
    m_slp->SLPDereg(m_slpHandle, url.c_str(), &IgnoreReport, this);
}

void CDiscovery::SlpFindAttributes(SLPHandle slpHandle, const std::string &url)
{
    CExclusiveHold section(m_owner.SlpLock());
    m_slp->SLPFindAttrs(slpHandle, url.c_str(), m_scopes.c_str(), nullptr, &CDiscovery::AttributeCallback, this);
}

void CDiscovery::SlpQueryAttributes(const CID &cid)
{
    const std::string url = attributes::BuildServiceUrl(cid);
    CExclusiveHold section(m_owner.SlpLock());
    m_slp->SLPFindAttrs(m_slpHandle, url.c_str(), m_scopes.c_str(), nullptr, &CDiscovery::AttributeCallback, this);
}

void CDiscovery::ParseReceivedList(const std::string &list)
{
    CExclusiveHold section(m_owner.CacheLock());
    attributes::ParseAttributeList(m_cache, list);
}

SLPBoolean CDiscovery::AttributeCallback(SLPHandle handle, const char *attributes, SLPError error, void *cookie)
{
    if (!cookie || error != SLP_OK || !attributes)
        return true;
    static_cast<CDiscovery *>(cookie)->m_owner.PostAttributeList(handle, attributes);
    return false;
}

SLPBoolean CDiscovery::ServiceUrlCallback(SLPHandle handle, const char *url, std::uint16_t, SLPError error,
                                          void *cookie)
{
    if (!cookie || error != SLP_OK || !url)
        return true;
    static_cast<CDiscovery *>(cookie)->m_owner.PostServiceUrl(handle, url);
    return true;
}
