#include "acn/component/testing/FakeComponentStack.h"

#include "acn/discovery/CDiscProxy.h"
#include "acn/dmp/CDMPProxy.h"

#include <cstdio>
#include <new>

namespace {

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string AddressText(const DMPAddress &address)
{
    std::string text = Hex(address.address);
    if (address.range)
        text += "+" + std::to_string(address.increment) + "x" + std::to_string(address.count);
    return text;
}

std::string Reasons(std::uint32_t count, const std::uint8_t *reasons)
{
    std::string text;
    for (std::uint32_t i = 0; reasons && i < count; ++i)
        text += (i ? "," : "") + std::to_string(reasons[i]);
    return text;
}

std::string Bytes(std::uint32_t size, const std::uint8_t *data)
{
    std::string text;
    for (std::uint32_t i = 0; data && i < size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", data[i]);
        text += hex;
    }
    return text;
}

std::string Info(const DMPValueInfo *info)
{
    if (!info)
        return "-";
    return std::to_string(info->dataType) + "/" + std::to_string(info->size) + "/" +
           std::to_string(info->oneForAll);
}

std::string Flag(bool value)
{
    return value ? "1" : "0";
}

} // namespace

bool CallJournal::Note(const std::string &entry)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.push_back(entry);
    return m_failAt.count(entry.substr(0, entry.find(' '))) == 0;
}

std::vector<std::string> CallJournal::Take()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::string> out;
    out.swap(m_entries);
    return out;
}

void CallJournal::FailAt(const std::string &name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_failAt.insert(name);
}

void CallJournal::Clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.clear();
    m_failAt.clear();
}

std::string JournalSessionText(const CSDTSessionID &session)
{
    return Hex(session.GetLeader()) + ":" + std::to_string(session.GetSessionNumber());
}

std::string HexText(std::uint32_t value)
{
    return Hex(value);
}

std::string BytesText(std::uint32_t size, const std::uint8_t *data)
{
    return Bytes(size, data);
}

// --- FakeStackDMP ------------------------------------------------------------------

std::uint32_t FakeStackDMP::Result(const std::string &entry)
{
    return m_journal.Note(entry) ? kDMPResultOk : kDMPResultFailed;
}

std::uint32_t FakeStackDMP::Queued(const std::string &entry, const CSDTSessionID &session,
                                   std::uint32_t builder, bool flush)
{
    const std::uint32_t result = Result(entry);
    if (result != kDMPResultOk)
        return result;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (flush)
        m_unsent.erase({session, builder});
    else
        ++m_unsent[{session, builder}];
    return result;
}

void FakeStackDMP::AddMember(const CSDTSessionID &session, std::uint32_t member)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_members.insert({member, session});
}

void FakeStackDMP::RemoveMember(const CSDTSessionID &session, std::uint32_t member)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_members.erase({member, session});
}

int FakeStackDMP::Unsent(const CSDTSessionID &session, std::uint32_t handle)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto found = m_unsent.find({session, handle});
    return found == m_unsent.end() ? 0 : found->second;
}

std::uint32_t FakeStackDMP::RegisterComponent(const CID &cid, const DCID &, bool controller,
                                              const char *fctn, const char *uacn,
                                              std::uint32_t &handle,
                                              const std::uint32_t *interfaceIds,
                                              std::int32_t interfaceCount, IDMPNotify *notify,
                                              const char *dmpValues, const char *, bool registerIt)
{
    const std::string entry =
        "dmp.RegisterComponent " + cid.ToText() + " controller=" + Flag(controller) +
        " fctn=" + (fctn ? fctn : "-") + " uacn=" + (uacn ? uacn : "-") + " interfaces=" +
        (interfaceIds && interfaceCount > 0 ? std::to_string(interfaceIds[0]) : std::string("-")) +
        "x" + std::to_string(interfaceCount) + " notify=" + Flag(notify != nullptr) +
        " values=" + (dmpValues ? dmpValues : "-") + " register=" + Flag(registerIt);
    if (!m_journal.Note(entry))
        return kDMPResultFailed;
    std::lock_guard<std::mutex> guard(m_mutex);
    handle = m_nextHandle++;
    return kDMPResultOk;
}

std::uint32_t FakeStackDMP::UnregisterComponent(std::uint32_t handle,
                                                const std::uint32_t *interfaceIds,
                                                std::int32_t interfaceCount)
{
    return Result(
        "dmp.UnregisterComponent " + Hex(handle) + " interfaces=" +
        (interfaceIds && interfaceCount > 0 ? std::to_string(interfaceIds[0]) : std::string("-")) +
        "x" + std::to_string(interfaceCount));
}

std::uint32_t FakeStackDMP::Flush(const CSDTSessionID &session, std::uint32_t handle)
{
    return Queued("dmp.Flush " + JournalSessionText(session) + " " + Hex(handle), session, handle, true);
}

std::uint32_t FakeStackDMP::GetProperty(const CSDTSessionID &session, std::uint32_t destination,
                                        const DMPAddress &address, bool flush, bool reliable)
{
    return Queued("dmp.GetProperty " + JournalSessionText(session) + " " + Hex(destination) + " " +
                  AddressText(address) + " flush=" + Flag(flush) + " reliable=" + Flag(reliable),
                  session, session.GetLeader(), flush);
}

std::uint32_t FakeStackDMP::SetProperty(const CSDTSessionID &session, std::uint32_t destination,
                                        const DMPAddress &address, std::uint32_t size,
                                        const std::uint8_t *data, const DMPValueInfo *info,
                                        bool flush, bool reliable)
{
    return Queued("dmp.SetProperty " + JournalSessionText(session) + " " + Hex(destination) + " " +
                  AddressText(address) + " data=" + Bytes(size, data) + " info=" + Info(info) +
                  " flush=" + Flag(flush) + " reliable=" + Flag(reliable),
                  session, session.GetLeader(), flush);
}

std::uint32_t FakeStackDMP::Subscribe(const CSDTSessionID &session, std::uint32_t destination,
                                      const DMPAddress &address, bool flush)
{
    return Queued("dmp.Subscribe " + JournalSessionText(session) + " " + Hex(destination) + " " +
                  AddressText(address) + " flush=" + Flag(flush),
                  session, session.GetLeader(), flush);
}

std::uint32_t FakeStackDMP::Unsubscribe(const CSDTSessionID &session, std::uint32_t destination,
                                        const DMPAddress &address, bool flush)
{
    return Queued("dmp.Unsubscribe " + JournalSessionText(session) + " " + Hex(destination) + " " +
                  AddressText(address) + " flush=" + Flag(flush),
                  session, session.GetLeader(), flush);
}

std::uint32_t FakeStackDMP::GetPropertyReply(const CSDTSessionID &session,
                                             std::uint32_t localHandle, const DMPAddress &address,
                                             std::uint32_t size, const std::uint8_t *data,
                                             const DMPValueInfo *info, bool flush, bool reliable)
{
    return Queued("dmp.GetPropertyReply " + JournalSessionText(session) + " " + Hex(localHandle) + " " +
                  AddressText(address) + " data=" + Bytes(size, data) + " info=" + Info(info) +
                  " flush=" + Flag(flush) + " reliable=" + Flag(reliable),
                  session, localHandle, flush);
}

std::uint32_t FakeStackDMP::GetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                            const DMPAddress &address, std::uint32_t count,
                                            const std::uint8_t *reasons, bool flush, bool reliable)
{
    return Queued("dmp.GetPropertyFail " + JournalSessionText(session) + " " + Hex(localHandle) + " " +
                  AddressText(address) + " reasons=" + Reasons(count, reasons) +
                  " flush=" + Flag(flush) + " reliable=" + Flag(reliable),
                  session, localHandle, flush);
}

std::uint32_t FakeStackDMP::SetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                            const DMPAddress &address, std::uint32_t count,
                                            const std::uint8_t *reasons, bool flush, bool reliable)
{
    return Queued("dmp.SetPropertyFail " + JournalSessionText(session) + " " + Hex(localHandle) + " " +
                      AddressText(address) + " reasons=" + Reasons(count, reasons) +
                      " flush=" + Flag(flush) + " reliable=" + Flag(reliable),
                  session, localHandle, flush);
}

std::uint32_t FakeStackDMP::AcceptSubscription(const CSDTSessionID &session, std::uint32_t member,
                                               const DMPAddress &address, bool flush)
{
    const std::string arguments =
        JournalSessionText(session) + " " + Hex(member) + " " + AddressText(address);
    bool known;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        known = m_members.count({member, session}) != 0;
    }
    if (!known) {
        m_journal.Note("dmp.CannotFindMember " + arguments);
        return kDMPResultNotFound;
    }
    return Queued("dmp.AcceptSubscription " + arguments + " flush=" + Flag(flush), session,
                  session.GetLeader(), flush);
}

std::uint32_t FakeStackDMP::RejectSubscription(const CSDTSessionID &session,
                                               std::uint32_t localHandle, const DMPAddress &address,
                                               std::uint32_t count, const std::uint8_t *reasons,
                                               bool flush)
{
    return Queued("dmp.RejectSubscription " + JournalSessionText(session) + " " + Hex(localHandle) + " " +
                  AddressText(address) + " reasons=" + Reasons(count, reasons) +
                  " flush=" + Flag(flush),
                  session, localHandle, flush);
}

std::uint32_t FakeStackDMP::Event(const CSDTSessionID &session, std::uint32_t destination,
                                  const DMPAddress &address, std::uint32_t size,
                                  const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                                  bool reliable)
{
    return Queued("dmp.Event " + JournalSessionText(session) + " " + Hex(destination) + " " +
                  AddressText(address) + " data=" + Bytes(size, data) + " info=" + Info(info) +
                  " flush=" + Flag(flush) + " reliable=" + Flag(reliable),
                  session, session.GetLeader(), flush);
}

// --- FakeStackDiscovery ------------------------------------------------------------

void FakeStackDiscovery::Add(std::uint32_t handle, const CID &cid, const DMPDiscoveryRecord &record,
                             const CIPAddr &address)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries[handle] = Entry{cid, record, address};
}

void FakeStackDiscovery::Forget(std::uint32_t handle)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.erase(handle);
}

DMPDiscoveryRecord FakeStackDiscovery::Record(std::uint32_t handle)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_entries.find(handle);
    return found == m_entries.end() ? DMPDiscoveryRecord{} : found->second.record;
}

bool FakeStackDiscovery::FindHandleByCID(const CID &cid, std::uint32_t &handle)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto &[key, entry] : m_entries)
        if (entry.cid == cid) {
            handle = key;
            return true;
        }
    return false;
}

bool FakeStackDiscovery::GetCID(std::uint32_t handle, CID &cid)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_entries.find(handle);
    if (found == m_entries.end())
        return false;
    cid = found->second.cid;
    return true;
}

bool FakeStackDiscovery::GetProtocolData(std::uint32_t handle, std::uint32_t protocol, void *&data)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_entries.find(handle);
    if (protocol != 1 || found == m_entries.end())
        return false;
    if (!copiesGiven) {
        data = nullptr;
        return true;
    }
    data = new (std::nothrow) DMPDiscoveryRecord(found->second.record);
    if (data)
        ++m_copies;
    return data != nullptr;
}

void FakeStackDiscovery::FreeProtocolData(std::uint32_t, void *data)
{
    if (!data)
        return;
    delete static_cast<DMPDiscoveryRecord *>(data);
    std::lock_guard<std::mutex> guard(m_mutex);
    --m_copies;
}

int FakeStackDiscovery::OutstandingCopies()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_copies;
}

bool FakeStackDiscovery::GetAddress(std::uint32_t handle, std::int32_t, std::uint32_t,
                                    CIPAddr &address)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_entries.find(handle);
    if (found == m_entries.end())
        return false;
    address = found->second.address;
    return true;
}

bool FakeStackDiscovery::UpdateLocalComponent(std::uint32_t handle, std::uint32_t protocol,
                                              const CIPAddr *, const void *data)
{
    if (!m_journal.Note("discovery.UpdateLocalComponent " + Hex(handle) + " " +
                        std::to_string(protocol)))
        return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_entries.find(handle);
    if (protocol != 1 || !data || found == m_entries.end())
        return false;
    found->second.record = *static_cast<const DMPDiscoveryRecord *>(data);
    return true;
}

bool FakeStackDiscovery::RegisterNotify(IDiscoveryNotify *listener, std::uint32_t protocol,
                                        std::uint32_t cookie)
{
    return m_journal.Note("discovery.RegisterNotify " + Flag(listener != nullptr) + " " +
                          std::to_string(protocol) + " " + std::to_string(cookie));
}

bool FakeStackDiscovery::ReplayCache(IDiscoveryNotify *listener, std::uint32_t protocol,
                                     std::uint32_t cookie)
{
    return m_journal.Note("discovery.ReplayCache " + Flag(listener != nullptr) + " " +
                          std::to_string(protocol) + " " + std::to_string(cookie));
}

bool FakeStackDiscovery::UnregisterNotify(IDiscoveryNotify *listener, std::uint32_t protocol)
{
    return m_journal.Note("discovery.UnregisterNotify " + Flag(listener != nullptr) + " " +
                          std::to_string(protocol));
}

// --- FakeStackConnect --------------------------------------------------------------

void FakeStackConnect::SetDefaultNotify(IACNConnectNotify *notify)
{
    m_journal.Note("connect.SetDefaultNotify " + Flag(notify != nullptr));
}

void FakeStackConnect::RegisterNotify(std::uint32_t handle, IACNConnectNotify *notify)
{
    m_journal.Note("connect.RegisterNotify " + Hex(handle) + " " + Flag(notify != nullptr));
}

void FakeStackConnect::ClearNotifies()
{
    m_journal.Note("connect.ClearNotifies");
}

void FakeStackConnect::RemoveNotify(IACNConnectNotify *notify)
{
    m_journal.Note("connect.RemoveNotify " + Flag(notify != nullptr));
}

bool FakeStackConnect::CreateSession(std::uint32_t leader, std::uint32_t protocolIndex,
                                     std::int32_t netIntf, CSDTSessionID &session,
                                     const SessionParamRecord *params)
{
    std::uint16_t number;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        number = m_nextSession;
    }
    if (!m_journal.Note("connect.CreateSession " + Hex(leader) + " " +
                        std::to_string(protocolIndex) + " " + std::to_string(netIntf) +
                        " params=" + Flag(params != nullptr) + " -> " + std::to_string(number)))
        return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_nextSession;
    session = CSDTSessionID(leader, netIntf, protocolIndex, number);
    return true;
}

bool FakeStackConnect::AddMember(const CSDTSessionID &session, std::uint32_t member,
                                 const sdtsessparams *params)
{
    return m_journal.Note("connect.AddMember " + JournalSessionText(session) + " " + Hex(member) +
                          " params=" + Flag(params != nullptr));
}

bool FakeStackConnect::Connect(std::uint32_t leader, std::uint32_t member,
                               std::uint32_t protocolIndex, std::int32_t netIntf,
                               CSDTSessionID &session)
{
    std::uint16_t number;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        number = m_nextSession;
    }
    if (!m_journal.Note("connect.Connect " + Hex(leader) + " " + Hex(member) + " " +
                        std::to_string(protocolIndex) + " " + std::to_string(netIntf) + " -> " +
                        std::to_string(number)))
        return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_nextSession;
    session = CSDTSessionID(leader, netIntf, protocolIndex, number);
    return true;
}

bool FakeStackConnect::SetConnectionPolicy(const CSDTSessionID &session, std::uint32_t mode,
                                           const std::uint32_t *limit)
{
    return m_journal.Note("connect.SetConnectionPolicy " + JournalSessionText(session) + " " +
                          std::to_string(mode) + " " +
                          (limit ? std::to_string(*limit) : std::string("-")));
}

void FakeStackConnect::RemoveConnection(const CSDTSessionID &session, std::uint32_t member)
{
    m_journal.Note("connect.RemoveConnection " + JournalSessionText(session) + " " + Hex(member));
}

void FakeStackConnect::DestroySession(const CSDTSessionID &session)
{
    m_journal.Note("connect.DestroySession " + JournalSessionText(session));
}

bool FakeStackConnect::AcceptConnect(std::uint32_t localMember, const CSDTSessionID &session)
{
    return m_journal.Note("connect.AcceptConnect " + Hex(localMember) + " " + JournalSessionText(session));
}

void FakeStackConnect::RefuseConnect(std::uint32_t localMember, const CSDTSessionID &session,
                                     std::uint8_t reason)
{
    m_journal.Note("connect.RefuseConnect " + Hex(localMember) + " " + JournalSessionText(session) + " " +
                   std::to_string(reason));
}

void FakeStackConnect::Disconnect(std::uint32_t localMember, const CSDTSessionID &session,
                                  std::uint8_t reason)
{
    m_journal.Note("connect.Disconnect " + Hex(localMember) + " " + JournalSessionText(session) + " " +
                   std::to_string(reason));
}

// --- FakeStackSDT --------------------------------------------------------------------

void FakeStackSDT::SetMember(std::uint32_t member, const CSDTSessionID &session, bool isMember)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (isMember)
        m_members.insert({member, session});
    else
        m_members.erase({member, session});
}

bool FakeStackSDT::IsMember(std::uint32_t member, const CSDTSessionID &session)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_members.count({member, session}) != 0;
}

// --- FakeComponentStack ------------------------------------------------------------

void FakeComponentStack::Join(std::uint32_t member, const CSDTSessionID &session)
{
    sdt.SetMember(member, session, true);
    dmp.AddMember(session, member);
}

namespace {

ACNFactorySet ProxyFactories(CallJournal &journal)
{
    ACNFactorySet set = ACNFactorySet::Production();
    auto dmpProxy = set.createDMPProxy;
    auto discProxy = set.createDiscProxy;
    set.createDMPProxy = [&journal, dmpProxy](IDMP *dmp, IDMPNotify *client,
                                              IDMPProxyNotify *proxyNotify, CDLInterface *log,
                                              std::uint32_t logContext, std::int32_t priority,
                                              bool rangeOption) -> CDMPProxy * {
        if (!journal.Note("dmpproxy.create"))
            return nullptr;
        return dmpProxy(dmp, client, proxyNotify, log, logContext, priority, rangeOption);
    };
    set.createDiscProxy = [&journal, discProxy](IDiscoveryNotify *client,
                                                std::int32_t priority) -> CDiscProxy * {
        if (!journal.Note("discproxy.create"))
            return nullptr;
        return discProxy(client, priority);
    };
    return set;
}

} // namespace

FakeComponentStack::FakeComponentStack() : facade(false, ProxyFactories(journal))
{
    facade.SetDMPForTesting(&dmp);
    facade.SetDiscoveryForTesting(&discovery);
    facade.SetConnectForTesting(&connect);
    facade.SetSDTForTesting(&sdt);
}

FakeComponentStack::~FakeComponentStack()
{
    // The fakes are members, not the facade's to shut down and delete.
    facade.SetDMPForTesting(nullptr);
    facade.SetDiscoveryForTesting(nullptr);
    facade.SetConnectForTesting(nullptr);
    facade.SetSDTForTesting(nullptr);
}
