#include "acn/discovery/ComponentCache.h"

#include "acn/base/AcnClock.h"
#include "acn/base/CDLInterface.h"
#include "acn/discovery/CProtocolBase.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/discovery/IInternalDiscovery.h"
#include "acn/sockets/IAsyncSocketServ.h"

#include <algorithm>
#include <new>

namespace {

using Event = ListenerRegistry::Event;

// The pass follows three pointers per address (entry, node, timers); with
// tens of thousands of components they miss the caches one after the other.
// Asking for each link a few entries ahead lets those misses overlap.
void PrefetchAhead(const ComponentCache::Table &table, std::size_t index)
{
    constexpr std::size_t kEntryDistance = 24;
    constexpr std::size_t kNodeDistance = 12;
    constexpr std::size_t kTimerDistance = 6;
    if (index + kEntryDistance < table.size())
        __builtin_prefetch(table[index + kEntryDistance].get());
    if (index + kNodeDistance < table.size() && table[index + kNodeDistance])
        for (const auto &list : table[index + kNodeDistance]->addresses)
            __builtin_prefetch(list.get());
    if (index + kTimerDistance < table.size() && table[index + kTimerDistance])
        for (const auto &list : table[index + kTimerDistance]->addresses)
            if (list)
                __builtin_prefetch(list->timers.get());
}

bool DeadlinePassed(std::uint32_t now, std::uint32_t deadline)
{
    return ClockDiff(now, deadline) > 0;
}

std::unique_ptr<AddressTimers> NewTimers(std::uint32_t now)
{
    auto timers = std::make_unique<AddressTimers>();
    timers->reRegisterDeadline = now;
    timers->stateDeadline = now;
    return timers;
}

} // namespace

ICacheNotify::~ICacheNotify() = default;

ComponentCache::ComponentCache() = default;

ComponentCache::~ComponentCache()
{
    Clear(false);
}

void ComponentCache::Start(const Setup &setup, const std::int32_t *interfaces, std::int32_t interfaceCount)
{
    m_setup = setup;
    const std::int32_t count = setup.sockets ? std::max(setup.sockets->GetNetIntfCount(), 0) : 0;
    const bool all = !interfaces || interfaceCount <= 0;
    m_enabled.assign(static_cast<std::size_t>(count), all);
    if (!all) {
        for (std::int32_t i = 0; i < interfaceCount; ++i)
            if (interfaces[i] >= 0 && interfaces[i] < count)
                m_enabled[static_cast<std::size_t>(interfaces[i])] = true;
    }
    m_droppedRemote = 0;
    m_dropsAtLastPass = 0;
    m_unreportedSince = 0;
    m_reportedDrops = 0;
    m_dropWarned = false;
}

void ComponentCache::Clear(bool deregister)
{
    for (auto &entry : m_local) {
        if (entry && deregister && m_setup.owner && HasActiveServiceNode(*entry))
            m_setup.owner->Deregister(entry->cid);
        FreeEntry(std::move(entry));
    }
    for (auto &entry : m_remote)
        FreeEntry(std::move(entry));
    m_local.clear();
    m_remote.clear();
    m_remoteCount = 0;
    m_byCid.clear();
    m_evictable.clear();
    m_evictionScanDue = true;
    m_enabled.clear();
}

ComponentEntry *ComponentCache::Find(std::uint32_t handle) const
{
    if (handle == discovery::kInvalidHandle)
        return nullptr;
    const Table &table = discovery::IsLocalHandle(handle) ? m_local : m_remote;
    const std::size_t index = handle & discovery::kHandleIndexMask;
    return index < table.size() ? table[index].get() : nullptr;
}

ComponentEntry *ComponentCache::FindByCid(const CID &cid) const
{
    const auto found = m_byCid.find(cid);
    return found == m_byCid.end() ? nullptr : found->second;
}

CProtocolBase *ComponentCache::Handler(std::uint32_t protocol) const
{
    return IsRealProtocol(protocol) ? m_setup.handlers[protocol] : nullptr;
}

AddressNode *ComponentCache::FindNode(const ComponentEntry &entry, std::uint32_t protocol, std::int32_t netIntf)
{
    if (!IsRealProtocol(protocol) || !entry.data[protocol] || netIntf == discovery::kNoInterface)
        return nullptr;
    for (AddressNode *node = entry.addresses[protocol].get(); node; node = node->next.get())
        if (node->address.GetInterface() == netIntf)
            return node;
    return nullptr;
}

bool ComponentCache::HasActiveServiceNode(const ComponentEntry &entry)
{
    for (std::uint32_t protocol : {discovery::kProtocolDmp, discovery::kProtocolTest}) {
        if (!entry.data[protocol])
            continue;
        for (const AddressNode *node = entry.addresses[protocol].get(); node; node = node->next.get())
            if (IsActiveState(node->state))
                return true;
    }
    return false;
}

bool ComponentCache::InterfaceEnabled(std::int32_t netIntf) const
{
    return netIntf >= 0 && static_cast<std::size_t>(netIntf) < m_enabled.size() &&
           m_enabled[static_cast<std::size_t>(netIntf)];
}

void ComponentCache::LogEntry(const char *format, const CID &cid, std::uint32_t handle) const
{
    if (m_setup.log && m_setup.log->IsLogEnabled(2, kLogCategoryStack, 4))
        m_setup.log->Log(m_setup.logContext, 2, kLogCategoryStack, 4, format, cid.ToText().c_str(),
                         handle);
}

void ComponentCache::Report(Event event, const ComponentEntry &entry, std::uint32_t protocol,
                            const CIPAddr &address, const void *data, bool wasDiscovered) const
{
    if (m_setup.listeners)
        m_setup.listeners->FanOut(event, protocol, entry.handle, entry.cid, address, data, wasDiscovered);
}

bool ComponentCache::NoteRemoteDrop()
{
    ++m_droppedRemote;
    return false;
}

void ComponentCache::ReportRemoteDrops(std::uint32_t now)
{
    const bool quiet = m_droppedRemote == m_dropsAtLastPass;
    const bool pending = m_dropsAtLastPass != m_reportedDrops;
    m_dropsAtLastPass = m_droppedRemote;
    if (m_droppedRemote == m_reportedDrops)
        return;
    if (!pending)
        m_unreportedSince = now;
    const std::int32_t period = static_cast<std::int32_t>(kDropWarningPeriodMs);
    if (!quiet && ClockDiff(now, m_unreportedSince) < period)
        return;
    if (m_dropWarned && ClockDiff(now, m_lastDropWarning) < period)
        return;
    m_dropWarned = true;
    m_lastDropWarning = now;
    m_reportedDrops = m_droppedRemote;
    // At the failure level: a component that starts on the stack narrows
    // the shared log to it, and a refusal locks components out.
    if (m_setup.log)
        m_setup.log->Log(
            m_setup.logContext, 1, kLogCategoryStack, 2,
            "Discovery: remote component table full (%u entries); %u new components dropped",
            m_setup.maxRemoteEntries, m_droppedRemote);
}

bool ComponentCache::Evictable(const ComponentEntry &entry, std::uint32_t now, std::uint32_t &silentMs)
{
    if (entry.manual)
        return false;
    bool any = false;
    for (std::uint32_t protocol = 0; protocol < discovery::kProtocolCount; ++protocol) {
        if (!entry.data[protocol])
            continue;
        for (const AddressNode *node = entry.addresses[protocol].get(); node; node = node->next.get()) {
            if (!node->timers)
                continue;
            if (IsActiveState(node->state))
                return false;
            std::uint32_t since = node->timers->stateDeadline - node->timers->statePeriod;
            if (node->state == AddressState::Expired)
                since -= kInactivePeriodMs;
            const std::uint32_t silent = now - since;
            silentMs = any ? std::min(silentMs, silent) : silent;
            any = true;
        }
    }
    return any;
}

bool ComponentCache::MakeRemoteRoom()
{
    const std::uint32_t now = GetClockMs();
    for (;;) {
        while (!m_evictable.empty()) {
            const Candidate candidate = m_evictable.back();
            m_evictable.pop_back();
            const ComponentEntry *entry = Find(candidate.handle);
            std::uint32_t silent = 0;
            if (entry && entry->cid == candidate.cid && Evictable(*entry, now, silent))
                return RemoveComponent(candidate.handle, discovery::kAllProtocols, discovery::kNoInterface, true);
        }
        if (!m_evictionScanDue)
            return false;
        m_evictionScanDue = false;
        std::vector<std::pair<std::uint32_t, Candidate>> found;
        for (const auto &entry : m_remote) {
            std::uint32_t silent = 0;
            if (entry && Evictable(*entry, now, silent))
                found.push_back({silent, Candidate{entry->handle, entry->cid}});
        }
        std::sort(found.begin(), found.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &each : found)
            m_evictable.push_back(each.second);
    }
}

bool ComponentCache::Add(bool local, bool manual, const CID &cid, const CIPAddr &address, AddressState state,
                         std::uint32_t protocol, const void *data, bool reportAdded, bool reportDiscovered,
                         std::uint32_t &handle)
{
    CProtocolBase *handler = Handler(protocol);
    if (address.GetInterface() == discovery::kNoInterface || !handler || !data)
        return false;
    const bool noRegistration = AsksNoRegistration(protocol, data);

    ComponentEntry *entry = FindByCid(cid);
    if (entry && local && !discovery::IsLocalHandle(entry->handle)) {
        // A local component takes its CID over from a remote entry that
        // claimed it, silently.
        RemoveComponent(entry->handle, discovery::kAllProtocols, discovery::kNoInterface, false);
        entry = nullptr;
    }

    if (entry) {
        if (manual)
            entry->manual = true;
        handle = entry->handle;
        bool addressChanged = false;
        bool dataChanged = false;
        if (!AddOrUpdateAddress(*entry, protocol, address, state, addressChanged) ||
            !SetProtocolData(*entry, protocol, data, dataChanged))
            return false;
        if (!addressChanged && !dataChanged)
            return true;
    } else {
        if (!local && m_remoteCount >= m_setup.maxRemoteEntries && !MakeRemoteRoom())
            return NoteRemoteDrop();
        auto made = std::make_unique<ComponentEntry>();
        made->cid = cid;
        made->manual = manual;
        made->notAnnounced = noRegistration;
        made->data[protocol] = handler->CreateData(data);
        if (!made->data[protocol])
            return false;
        bool changed = false;
        AddOrUpdateAddress(*made, protocol, address, state, changed);

        Table &table = local ? m_local : m_remote;
        std::size_t index = 0;
        while (index < table.size() && table[index])
            ++index;
        if (index == table.size())
            table.emplace_back();
        made->handle = static_cast<std::uint32_t>(index) | (local ? discovery::kLocalHandleBit : 0);
        handle = made->handle;
        entry = made.get();
        table[index] = std::move(made);
        if (!local)
            ++m_remoteCount;
        m_byCid[cid] = entry;
    }

    if (reportAdded) {
        LogEntry("Add: CID %s manually added at handle 0x%x", cid, handle);
        if (!noRegistration)
            Report(Event::Added, *entry, protocol, address, data, false);
        if (!reportDiscovered)
            return true;
    } else if (!reportDiscovered) {
        return true;
    }
    LogEntry("Add: CID %s discovered at handle 0x%x", cid, handle);
    Report(Event::Discovered, *entry, protocol, address, data, false);
    return true;
}

bool ComponentCache::AddOrUpdateAddress(ComponentEntry &entry, std::uint32_t protocol, const CIPAddr &address,
                                        AddressState state, bool &changed)
{
    changed = false;
    if (!IsRealProtocol(protocol))
        return false;
    for (AddressNode *node = entry.addresses[protocol].get(); node; node = node->next.get()) {
        if (node->address.GetInterface() != address.GetInterface() || !node->timers)
            continue;
        if (node->address != address) {
            node->address = address;
            changed = true;
        }
        if (node->state != state) {
            node->state = state;
            changed = true;
        }
        node->timers->missedTicks = 0;
        return true;
    }
    auto node = std::make_unique<AddressNode>();
    node->address = address;
    node->state = state;
    node->timers = NewTimers(GetClockMs());
    node->next = std::move(entry.addresses[protocol]);
    entry.addresses[protocol] = std::move(node);
    changed = true;
    return true;
}

bool ComponentCache::SetProtocolData(ComponentEntry &entry, std::uint32_t protocol, const void *data,
                                     bool &changed)
{
    changed = false;
    CProtocolBase *handler = Handler(protocol);
    if (!handler || !data)
        return false;
    if (!entry.data[protocol]) {
        entry.data[protocol] = handler->CreateData(data);
        changed = entry.data[protocol] != nullptr;
        return changed;
    }
    if (handler->CompareData(entry.data[protocol], data))
        return true;
    changed = handler->CopyData(entry.data[protocol], data);
    return changed;
}

void ComponentCache::MarkInactive(ComponentEntry &entry, AddressNode &node, std::uint32_t protocol, bool notify)
{
    if (!node.timers)
        return;
    const bool inactiveAlready = node.state == AddressState::Inactive || node.state == AddressState::Expired;
    if (discovery::IsLocalHandle(entry.handle) && inactiveAlready)
        return;
    if (!discovery::IsLocalHandle(entry.handle))
        m_evictionScanDue = true;
    node.timers->wasDiscovered = node.state == AddressState::Discovered;
    node.state = AddressState::Inactive;
    node.timers->statePeriod = kInactivePeriodMs;
    node.timers->stateDeadline = GetClockMs() + kInactivePeriodMs;
    if (notify) {
        LogEntry("CID %s at handle 0x%x went inactive", entry.cid, entry.handle);
        Report(Event::Inactive, entry, protocol, node.address, entry.data[protocol], node.timers->wasDiscovered);
    }
}

void ComponentCache::MarkEntryInactive(ComponentEntry &entry, bool notify)
{
    for (std::uint32_t protocol = 0; protocol < discovery::kProtocolCount; ++protocol)
        for (AddressNode *node = entry.addresses[protocol].get(); node; node = node->next.get())
            MarkInactive(entry, *node, protocol, notify);
}

void ComponentCache::Reactivate(ComponentEntry &entry, AddressNode &node, std::uint32_t protocol)
{
    if (!node.timers || IsActiveState(node.state))
        return;
    if (node.timers->wasDiscovered) {
        node.state = AddressState::Discovered;
        LogEntry("CID %s discovered at handle 0x%x", entry.cid, entry.handle);
        Report(Event::Discovered, entry, protocol, node.address, entry.data[protocol], false);
    } else {
        node.state = AddressState::Manual;
        LogEntry("CID %s manually added at handle 0x%x", entry.cid, entry.handle);
        Report(Event::Added, entry, protocol, node.address, entry.data[protocol], false);
    }
}

void ComponentCache::RemoveAddresses(ComponentEntry &entry, std::uint32_t protocol, std::int32_t netIntf,
                                     bool notify)
{
    std::unique_ptr<AddressNode> *link = &entry.addresses[protocol];
    while (*link) {
        AddressNode &node = **link;
        if (netIntf != discovery::kNoInterface && node.address.GetInterface() != netIntf) {
            link = &node.next;
            continue;
        }
        if (node.timers && entry.data[protocol]) {
            if (discovery::IsLocalHandle(entry.handle)) {
                MarkInactive(entry, node, protocol, notify);
                if (m_setup.owner)
                    m_setup.owner->ReRegister(entry.handle);
            }
            if (notify) {
                LogEntry("CID %s at handle 0x%x removed", entry.cid, entry.handle);
                Report(Event::Removed, entry, protocol, node.address, entry.data[protocol],
                       node.timers->wasDiscovered);
            }
        }
        std::unique_ptr<AddressNode> gone = std::move(*link);
        *link = std::move(gone->next);
        if (netIntf != discovery::kNoInterface)
            return;
    }
}

std::unique_ptr<ComponentEntry> ComponentCache::TakeEntry(std::uint32_t handle)
{
    Table &table = discovery::IsLocalHandle(handle) ? m_local : m_remote;
    const std::size_t index = handle & discovery::kHandleIndexMask;
    std::unique_ptr<ComponentEntry> entry = std::move(table[index]);
    // Trailing empty slots go, so a table shrinks back after churn.
    while (!table.empty() && !table.back())
        table.pop_back();
    if (!discovery::IsLocalHandle(handle))
        --m_remoteCount;
    m_byCid.erase(entry->cid);
    return entry;
}

void ComponentCache::FreeEntry(std::unique_ptr<ComponentEntry> entry)
{
    if (!entry)
        return;
    for (std::uint32_t protocol = 0; protocol < discovery::kProtocolCount; ++protocol) {
        if (entry->data[protocol] && Handler(protocol))
            Handler(protocol)->FreeData(entry->data[protocol]);
        entry->data[protocol] = nullptr;
        // Unlinked one by one so a long list cannot recurse deeply.
        while (entry->addresses[protocol])
            entry->addresses[protocol] = std::move(entry->addresses[protocol]->next);
    }
}

bool ComponentCache::RemoveComponent(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf,
                                     bool notify)
{
    if (!IsRealProtocol(protocol) && protocol != discovery::kAllProtocols)
        return false;
    ComponentEntry *entry = Find(handle);
    if (!entry)
        return false;
    const std::uint32_t first = protocol == discovery::kAllProtocols ? 0 : protocol;
    const std::uint32_t last = protocol == discovery::kAllProtocols ? discovery::kProtocolCount - 1 : protocol;
    for (std::uint32_t each = first; each <= last; ++each) {
        RemoveAddresses(*entry, each, netIntf, notify);
        if (!entry->addresses[each] && entry->data[each]) {
            Handler(each)->FreeData(entry->data[each]);
            entry->data[each] = nullptr;
        }
        if (!entry->data[discovery::kProtocolDmp] && !entry->data[discovery::kProtocolTest]) {
            const CID cid = entry->cid;
            std::unique_ptr<ComponentEntry> gone = TakeEntry(handle);
            if (discovery::IsLocalHandle(handle) && m_setup.owner)
                m_setup.owner->Deregister(cid);
            FreeEntry(std::move(gone));
            return true;
        }
    }
    return true;
}

void ComponentCache::ExpiryPass(bool local, std::vector<TickRecord> &reregister, std::vector<TickRecord> &removal)
{
    const std::uint32_t now = GetClockMs();
    // Before the pass logs what goes inactive or expires: thousands of
    // entries going quiet together fill the log sink as their burst did.
    if (!local)
        ReportRemoteDrops(now);
    const Table &table = local ? m_local : m_remote;
    for (std::size_t index = 0; index < table.size(); ++index) {
        PrefetchAhead(table, index);
        if (!table[index])
            continue;
        ComponentEntry &entry = *table[index];
        bool recorded = false;
        for (std::uint32_t protocol = 0; protocol < discovery::kProtocolCount; ++protocol) {
            if (!entry.data[protocol])
                continue;
            for (AddressNode *node = entry.addresses[protocol].get(); node; node = node->next.get()) {
                if (!node->timers)
                    continue;
                AddressTimers &timers = *node->timers;
                if (node->state == AddressState::Inactive) {
                    if (!entry.manual && DeadlinePassed(now, timers.stateDeadline)) {
                        node->state = AddressState::Expired;
                        timers.statePeriod = kExpiredPeriodMs;
                        timers.stateDeadline = now + kExpiredPeriodMs;
                        LogEntry("CID %s at handle 0x%x expired", entry.cid, entry.handle);
                        Report(Event::Expired, entry, protocol, node->address, entry.data[protocol],
                               timers.wasDiscovered);
                    }
                } else if (node->state == AddressState::Expired) {
                    if (!entry.manual && DeadlinePassed(now, timers.stateDeadline))
                        removal.push_back({entry.handle, entry.cid, protocol, node->address});
                } else if (!local) {
                    if (++timers.missedTicks > kMissedTicksBeforeInactive)
                        MarkInactive(entry, *node, protocol, true);
                } else if (!entry.notAnnounced && DeadlinePassed(now, timers.reRegisterDeadline)) {
                    if (!recorded)
                        reregister.push_back({entry.handle, entry.cid, protocol, node->address});
                    recorded = true;
                    timers.reRegisterDeadline = now + timers.reRegisterPeriod;
                }
            }
        }
    }
}

void ComponentCache::RemoveIfStillExpired(const TickRecord &record)
{
    ComponentEntry *entry = Find(record.handle);
    if (!entry || entry->cid != record.cid)
        return;
    AddressNode *node = FindNode(*entry, record.protocol, record.address.GetInterface());
    if (!node || !node->timers || node->state != AddressState::Expired ||
        !DeadlinePassed(GetClockMs(), node->timers->stateDeadline))
        return;
    RemoveComponent(record.handle, record.protocol, record.address.GetInterface(), true);
}
