#include "acn/sdt/CWinACNConnect.h"

#include "acn/sdt/SdtRecvChanCreate.h"

#include <new>
#include <utility>

IWinACNConnect *CreateACNConnect()
{
    return new (std::nothrow) CWinACNConnect();
}

CWinACNConnect::CWinACNConnect()
{
    m_events.Init(sizeof(ConnEventMessage));
    m_found.Init(sizeof(FoundSessionMessage));
    SetWorkerName("acn-connect");
}

CWinACNConnect::~CWinACNConnect()
{
    Shutdown();
    CObjectSync::Shutdown();
    m_events.FreeAll();
    m_found.FreeAll();
}

bool CWinACNConnect::Startup(CDLInterface *log, std::uint32_t logContext, IDiscovery *discovery,
                             ISDT *sdt, IDMP *dmp, std::int32_t priority,
                             std::int32_t lockTimeoutMs, bool perItem)
{
    // The worker runs without CObjectSync's lock: the engine locks itself.
    if (!Start(false, perItem, priority, lockTimeoutMs))
        return false;
    m_events.Preallocate(kPreallocatedMessages);
    if (!CACNConnect::Startup(log, logContext, discovery, sdt, dmp)) {
        CObjectSync::Shutdown();
        return false;
    }
    return true;
}

bool CWinACNConnect::Startup(CDLInterface *log, std::uint32_t logContext, IDiscovery *discovery,
                             ISDT *sdt, IDMP *dmp)
{
    return Startup(log, logContext, discovery, sdt, dmp, 0, -1, true);
}

void CWinACNConnect::Shutdown()
{
    // No new events from here; the queued ones are discarded, each JOIN
    // refused while SDT can still take the record back.
    UnregisterFromSdt();
    CObjectSync::Shutdown();
    CACNConnect::Shutdown();
}

void CWinACNConnect::Release(void *item)
{
    auto *head = static_cast<MessageHead *>(item);
    if (head->found) {
        auto *message = static_cast<FoundSessionMessage *>(head);
        message->~FoundSessionMessage();
        m_found.Free(message);
    } else {
        auto *message = static_cast<ConnEventMessage *>(head);
        message->~ConnEventMessage();
        m_events.Free(message);
    }
}

void CWinACNConnect::PostEvent(EventKind kind, std::uint32_t handle, const CSDTSessionID &session,
                               std::uint32_t value1, std::uint32_t value2, sdtrecvchancreate *join,
                               const sdtsessparams *params)
{
    void *block = m_events.Alloc();
    if (!block) {
        // SDT must not be called back on its own thread: the record is
        // dropped and the remote leader sends its JOIN again.
        delete join;
        return;
    }
    auto *message = new (block) ConnEventMessage();
    message->kind = kind;
    message->handle = handle;
    message->session = session;
    message->value1 = value1;
    message->value2 = value2;
    message->join = join;
    if (params)
        message->params = *params;
    MessageHead *head = message;
    if (!Post(head)) {
        delete join;
        Release(head);
    }
}

void CWinACNConnect::PostFound(FoundSessionMessage &&found)
{
    void *block = m_found.Alloc();
    if (!block)
        return;
    auto *message = new (block) FoundSessionMessage(std::move(found));
    message->found = true;
    MessageHead *head = message;
    if (!Post(head))
        Release(head);
}

void CWinACNConnect::DiscardItem(void *item)
{
    auto *head = static_cast<MessageHead *>(item);
    if (!head->found) {
        auto *message = static_cast<ConnEventMessage *>(head);
        // Every JOIN record goes back to SDT exactly once.
        if (message->kind == EventKind::JoinRequest && message->join)
            RefuseJoinRecord(message->handle, message->join);
    }
    Release(item);
}

void CWinACNConnect::ProcessItem(void *item)
{
    auto *head = static_cast<MessageHead *>(item);
    if (head->found) {
        const auto *m = static_cast<FoundSessionMessage *>(head);
        if (m->member)
            CACNConnect::FoundRemoteMemberSession(nullptr, m->sender, m->owner, m->channel,
                                                  m->memberId, m->reciprocal, m->protocol,
                                                  m->source, m->destination);
        else
            CACNConnect::FoundRemoteLeaderSession(nullptr, m->sender, m->channel, m->protocol,
                                                  m->source, m->destination);
        Release(item);
        return;
    }
    const auto *m = static_cast<ConnEventMessage *>(head);
    switch (m->kind) {
    case EventKind::AdHocSocketClosed:
        CACNConnect::AdHocSocketClosed(nullptr, std::int32_t(m->handle));
        break;
    case EventKind::SessionSocketFailed:
        CACNConnect::SessionSocketFailed(nullptr, m->session);
        break;
    case EventKind::ConnectAccepted:
        CACNConnect::ConnectAccepted(nullptr, m->handle, m->session);
        break;
    case EventKind::ConnectFailed:
        CACNConnect::ConnectFailed(nullptr, m->handle, m->session, std::uint8_t(m->value1),
                                   m->value2);
        break;
    case EventKind::ConnectTimedOut:
        CACNConnect::ConnectTimedOut(nullptr, m->handle, m->session);
        break;
    case EventKind::MemberLeft:
        CACNConnect::MemberLeft(nullptr, m->handle, m->session, std::uint8_t(m->value1));
        break;
    case EventKind::MemberLost:
        CACNConnect::MemberLost(nullptr, m->handle, m->session);
        break;
    case EventKind::SocketFail:
        CACNConnect::SocketFail(nullptr, m->handle, m->session);
        break;
    case EventKind::LostSequence:
        CACNConnect::LostSequence(nullptr, m->handle, m->session, m->value1);
        break;
    case EventKind::ChannelExpired:
        CACNConnect::ChannelExpired(nullptr, m->handle, m->session);
        break;
    case EventKind::JoinRequest:
        CACNConnect::JoinRequest(nullptr, m->handle, m->join);
        break;
    case EventKind::MemberChannelClosed:
        CACNConnect::MemberChannelClosed(nullptr, m->handle, m->session);
        break;
    case EventKind::SessionJoined:
        CACNConnect::SessionJoined(nullptr, m->handle, m->session);
        break;
    case EventKind::LeaveQueried:
        CACNConnect::LeaveQueried(nullptr, m->handle, m->session);
        break;
    case EventKind::ChannelParamsReceived:
        CACNConnect::ChannelParamsReceived(nullptr, m->handle, m->session, m->params);
        break;
    }
    Release(item);
}

// --- ISDTSessionNotify: copy and post ---------------------------------------

void CWinACNConnect::AdHocSocketClosed(void *, std::int32_t netIntf)
{
    PostEvent(EventKind::AdHocSocketClosed, std::uint32_t(netIntf), CSDTSessionID());
}

void CWinACNConnect::FoundRemoteLeaderSession(void *, const CID &sender, std::uint16_t channel,
                                              std::uint32_t protocol, const CIPAddr &source,
                                              const CIPAddr &destination)
{
    FoundSessionMessage message;
    message.sender = sender;
    message.channel = channel;
    message.protocol = protocol;
    message.source = source;
    message.destination = destination;
    PostFound(std::move(message));
}

void CWinACNConnect::FoundRemoteMemberSession(void *, const CID &sender, const CID &owner,
                                              std::uint16_t channel, std::uint16_t memberId,
                                              std::uint16_t reciprocal, std::uint32_t protocol,
                                              const CIPAddr &source, const CIPAddr &destination)
{
    FoundSessionMessage message;
    message.member = true;
    message.sender = sender;
    message.owner = owner;
    message.channel = channel;
    message.memberId = memberId;
    message.reciprocal = reciprocal;
    message.protocol = protocol;
    message.source = source;
    message.destination = destination;
    PostFound(std::move(message));
}

void CWinACNConnect::SessionSocketFailed(void *, const CSDTSessionID &session)
{
    PostEvent(EventKind::SessionSocketFailed, session.GetLeader(), session);
}

void CWinACNConnect::ConnectAccepted(void *, std::uint32_t member, const CSDTSessionID &session)
{
    PostEvent(EventKind::ConnectAccepted, member, session);
}

void CWinACNConnect::ConnectFailed(void *, std::uint32_t member, const CSDTSessionID &session,
                                   std::uint8_t reason, std::uint32_t detail)
{
    PostEvent(EventKind::ConnectFailed, member, session, reason, detail);
}

void CWinACNConnect::ConnectTimedOut(void *, std::uint32_t member, const CSDTSessionID &session)
{
    PostEvent(EventKind::ConnectTimedOut, member, session);
}

void CWinACNConnect::MemberLeft(void *, std::uint32_t member, const CSDTSessionID &session,
                                std::uint8_t reason)
{
    PostEvent(EventKind::MemberLeft, member, session, reason);
}

void CWinACNConnect::MemberLost(void *, std::uint32_t member, const CSDTSessionID &session)
{
    PostEvent(EventKind::MemberLost, member, session);
}

void CWinACNConnect::SocketFail(void *, std::uint32_t localMember, const CSDTSessionID &session)
{
    PostEvent(EventKind::SocketFail, localMember, session);
}

void CWinACNConnect::LostSequence(void *, std::uint32_t localMember, const CSDTSessionID &session,
                                  std::uint32_t cause)
{
    PostEvent(EventKind::LostSequence, localMember, session, cause);
}

void CWinACNConnect::ChannelExpired(void *, std::uint32_t localMember, const CSDTSessionID &session)
{
    PostEvent(EventKind::ChannelExpired, localMember, session);
}

void CWinACNConnect::JoinRequest(void *, std::uint32_t localMember, sdtrecvchancreate *request)
{
    if (request)
        PostEvent(EventKind::JoinRequest, localMember, CSDTSessionID(), 0, 0, request);
}

void CWinACNConnect::MemberChannelClosed(void *, std::uint32_t localMember,
                                         const CSDTSessionID &session)
{
    PostEvent(EventKind::MemberChannelClosed, localMember, session);
}

void CWinACNConnect::SessionJoined(void *, std::uint32_t localMember, const CSDTSessionID &session)
{
    PostEvent(EventKind::SessionJoined, localMember, session);
}

void CWinACNConnect::LeaveQueried(void *, std::uint32_t localMember, const CSDTSessionID &session)
{
    PostEvent(EventKind::LeaveQueried, localMember, session);
}

void CWinACNConnect::ChannelParamsReceived(void *, std::uint32_t localMember,
                                           const CSDTSessionID &session,
                                           const sdtsessparams &params)
{
    PostEvent(EventKind::ChannelParamsReceived, localMember, session, 0, 0, nullptr, &params);
}
