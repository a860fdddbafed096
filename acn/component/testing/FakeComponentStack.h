#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/component/CDefaultACN.h"
#include "acn/discovery/CWinDiscovery.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/dmp/CWinDMP.h"
#include "acn/sdt/CWinACNConnect.h"
#include "acn/sdt/CWinSDT.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What the fakes were asked, as text, in order; and the calls told to fail
// (by the text before the first space, e.g. "dmp.RegisterComponent").
// Thread-safe.
class CallJournal
{
public:
    // Records entry; false when its name is set to fail.
    bool Note(const std::string &entry);
    std::vector<std::string> Take();
    void FailAt(const std::string &name);
    void Clear();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
    std::set<std::string> m_failAt;
};

// "leader:number" in hex and decimal, as the journal prints a session (the
// recording SDT's SessionText prints it otherwise, and a test program may
// link both).
std::string JournalSessionText(const CSDTSessionID &session);
// "0x2a"; and bytes as "01ff7a", as the journal prints values.
std::string HexText(std::uint32_t value);
std::string BytesText(std::uint32_t size, const std::uint8_t *data);

// The DMP as a component calls it: registrations hand out local handles
// from 0x80000001 on; the requests and answers are journalled with their
// arguments and succeed unless told to fail.
//
// As the real DMP, it knows a session's member only once the connection
// manager has told it (AddMember, at the end of the join, after SDT already
// counts the member): an accept for a member it does not know is refused
// with 3 and journalled as "dmp.CannotFindMember" instead. And as the real
// one, it keeps what was queued without a flush in the builder that queued
// it (the session leader's for requests, accepts and events, the answering
// component's for replies and refusals) until that builder is flushed.
class FakeStackDMP : public CWinDMP
{
public:
    explicit FakeStackDMP(CallJournal &journal) : m_journal(journal) {}

    void AddMember(const CSDTSessionID &session, std::uint32_t member) override;
    void RemoveMember(const CSDTSessionID &session, std::uint32_t member) override;
    // Entries queued in handle's builder on session and not flushed yet.
    int Unsent(const CSDTSessionID &session, std::uint32_t handle);

    std::uint32_t RegisterComponent(const CID &cid, const DCID &dcid, bool controller,
                                    const char *fctn, const char *uacn, std::uint32_t &handle,
                                    const std::uint32_t *interfaceIds, std::int32_t interfaceCount,
                                    IDMPNotify *notify, const char *dmpValues,
                                    const char *deviceDescription, bool registerIt) override;
    std::uint32_t UnregisterComponent(std::uint32_t handle, const std::uint32_t *interfaceIds,
                                      std::int32_t interfaceCount) override;
    std::uint32_t Flush(const CSDTSessionID &session, std::uint32_t handle) override;
    std::uint32_t GetProperty(const CSDTSessionID &session, std::uint32_t destination,
                              const DMPAddress &address, bool flush, bool reliable) override;
    std::uint32_t SetProperty(const CSDTSessionID &session, std::uint32_t destination,
                              const DMPAddress &address, std::uint32_t size,
                              const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                              bool reliable) override;
    std::uint32_t Subscribe(const CSDTSessionID &session, std::uint32_t destination,
                            const DMPAddress &address, bool flush) override;
    std::uint32_t Unsubscribe(const CSDTSessionID &session, std::uint32_t destination,
                              const DMPAddress &address, bool flush) override;
    std::uint32_t GetPropertyReply(const CSDTSessionID &session, std::uint32_t localHandle,
                                   const DMPAddress &address, std::uint32_t size,
                                   const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                                   bool reliable) override;
    std::uint32_t GetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                  const DMPAddress &address, std::uint32_t count,
                                  const std::uint8_t *reasons, bool flush, bool reliable) override;
    std::uint32_t SetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                  const DMPAddress &address, std::uint32_t count,
                                  const std::uint8_t *reasons, bool flush, bool reliable) override;
    std::uint32_t AcceptSubscription(const CSDTSessionID &session, std::uint32_t member,
                                     const DMPAddress &address, bool flush) override;
    std::uint32_t RejectSubscription(const CSDTSessionID &session, std::uint32_t localHandle,
                                     const DMPAddress &address, std::uint32_t count,
                                     const std::uint8_t *reasons, bool flush) override;
    std::uint32_t Event(const CSDTSessionID &session, std::uint32_t destination,
                        const DMPAddress &address, std::uint32_t size, const std::uint8_t *data,
                        const DMPValueInfo *info, bool flush, bool reliable) override;

private:
    std::uint32_t Result(const std::string &entry);
    // Result, and on success the entry counted in (or, flushed, sent with
    // the rest of) builder's block.
    std::uint32_t Queued(const std::string &entry, const CSDTSessionID &session,
                         std::uint32_t builder, bool flush);

    CallJournal &m_journal;
    std::mutex m_mutex;
    std::uint32_t m_nextHandle = 0x80000001;
    std::set<std::pair<std::uint32_t, CSDTSessionID>> m_members;
    std::map<std::pair<CSDTSessionID, std::uint32_t>, int> m_unsent;
};

// Discovery as a component asks it: components entered with Add answer
// GetCID, FindHandleByCID, GetProtocolData and GetAddress; listener
// registrations and updates are journalled.
class FakeStackDiscovery : public CWinDiscovery
{
public:
    explicit FakeStackDiscovery(CallJournal &journal) : m_journal(journal) {}

    void Add(std::uint32_t handle, const CID &cid, const DMPDiscoveryRecord &record = {},
             const CIPAddr &address = {});
    void Forget(std::uint32_t handle);
    // The record as last updated through UpdateLocalComponent (or Add).
    DMPDiscoveryRecord Record(std::uint32_t handle);

    bool FindHandleByCID(const CID &cid, std::uint32_t &handle) override;
    bool GetCID(std::uint32_t handle, CID &cid) override;
    bool GetProtocolData(std::uint32_t handle, std::uint32_t protocol, void *&data) override;
    void FreeProtocolData(std::uint32_t protocol, void *data) override;
    bool GetAddress(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol,
                    CIPAddr &address) override;
    bool UpdateLocalComponent(std::uint32_t handle, std::uint32_t protocol, const CIPAddr *address,
                              const void *data) override;
    bool RegisterNotify(IDiscoveryNotify *listener, std::uint32_t protocol,
                        std::uint32_t cookie) override;
    bool ReplayCache(IDiscoveryNotify *listener, std::uint32_t protocol,
                     std::uint32_t cookie) override;
    bool UnregisterNotify(IDiscoveryNotify *listener, std::uint32_t protocol) override;

    // Copies given out and not yet freed.
    int OutstandingCopies();
    // False: GetProtocolData reports success but gives no copy.
    std::atomic<bool> copiesGiven{true};

private:
    struct Entry
    {
        CID cid;
        DMPDiscoveryRecord record;
        CIPAddr address;
    };
    CallJournal &m_journal;
    std::mutex m_mutex;
    std::map<std::uint32_t, Entry> m_entries;
    int m_copies = 0;
};

// The connection manager as a component drives it; sessions it creates are
// numbered from 1 and led by the handle given.
class FakeStackConnect : public CWinACNConnect
{
public:
    explicit FakeStackConnect(CallJournal &journal) : m_journal(journal) {}

    void SetDefaultNotify(IACNConnectNotify *notify) override;
    void RegisterNotify(std::uint32_t handle, IACNConnectNotify *notify) override;
    void ClearNotifies() override;
    void RemoveNotify(IACNConnectNotify *notify) override;
    bool CreateSession(std::uint32_t leader, std::uint32_t protocolIndex, std::int32_t netIntf,
                       CSDTSessionID &session, const SessionParamRecord *params) override;
    bool AddMember(const CSDTSessionID &session, std::uint32_t member,
                   const sdtsessparams *params) override;
    bool Connect(std::uint32_t leader, std::uint32_t member, std::uint32_t protocolIndex,
                 std::int32_t netIntf, CSDTSessionID &session) override;
    bool SetConnectionPolicy(const CSDTSessionID &session, std::uint32_t mode,
                             const std::uint32_t *limit) override;
    void RemoveConnection(const CSDTSessionID &session, std::uint32_t member) override;
    void DestroySession(const CSDTSessionID &session) override;
    bool AcceptConnect(std::uint32_t localMember, const CSDTSessionID &session) override;
    void RefuseConnect(std::uint32_t localMember, const CSDTSessionID &session,
                       std::uint8_t reason) override;
    void Disconnect(std::uint32_t localMember, const CSDTSessionID &session,
                    std::uint8_t reason) override;

private:
    CallJournal &m_journal;
    std::mutex m_mutex;
    std::uint16_t m_nextSession = 1;
};

// SDT as a component asks it: whether a remote component is a member of a
// session, as the test sets it.
class FakeStackSDT : public CWinSDT
{
public:
    void SetMember(std::uint32_t member, const CSDTSessionID &session, bool isMember);
    bool IsMember(std::uint32_t member, const CSDTSessionID &session) override;

private:
    std::mutex m_mutex;
    std::set<std::pair<std::uint32_t, CSDTSessionID>> m_members;
};

// A stack facade whose DMP, discovery and connection manager are the fakes
// above and whose component proxies are the real ones (with workers). The
// journal names "dmpproxy.create" and "discproxy.create" make the facade
// return no proxy.
class FakeComponentStack
{
public:
    FakeComponentStack();
    ~FakeComponentStack();
    FakeComponentStack(const FakeComponentStack &) = delete;
    FakeComponentStack &operator=(const FakeComponentStack &) = delete;

    CallJournal journal;
    FakeStackDMP dmp{journal};
    FakeStackDiscovery discovery{journal};
    FakeStackConnect connect{journal};
    FakeStackSDT sdt;
    CDefaultACN facade;

    // The end of member's join of session as the connection manager makes
    // it: SDT counts the member, then DMP is told of it.
    void Join(std::uint32_t member, const CSDTSessionID &session);
};
