#pragma once

#include "acn/base/CBlockPool.h"
#include "acn/base/CObjectSync.h"
#include "acn/sdt/CACNConnect.h"
#include "platform/RecursiveSection.h"

#include <cstdint>

// The connection manager as the stack runs it: the engine behind one
// recursive lock, with SDT's session events copied into pooled messages and
// handled in order on the manager's own worker, so SDT's thread (which
// holds SDT's lock) never calls back into SDT through us.
class CWinACNConnect : public CACNConnect, private CObjectSync
{
public:
    static constexpr std::int32_t kPreallocatedMessages = 20;

    CWinACNConnect();
    ~CWinACNConnect() override;

    // Starts the worker, then the engine. The facade passes per-item true
    // and lock time-out -1.
    bool Startup(CDLInterface *log, std::uint32_t logContext, IDiscovery *discovery, ISDT *sdt,
                 IDMP *dmp, std::int32_t priority, std::int32_t lockTimeoutMs, bool perItem);
    bool Startup(CDLInterface *log, std::uint32_t logContext, IDiscovery *discovery, ISDT *sdt,
                 IDMP *dmp) override;
    // Unregisters from SDT, stops the worker, refuses the JOINs still
    // queued (SDT still runs), then shuts the engine down.
    void Shutdown() override;

    void Lock() override { m_section.lock(); }
    void Unlock() override { m_section.unlock(); }

    void AdHocSocketClosed(void *context, std::int32_t netIntf) override;
    void FoundRemoteLeaderSession(void *context, const CID &sender, std::uint16_t channel,
                                  std::uint32_t protocol, const CIPAddr &source,
                                  const CIPAddr &destination) override;
    void FoundRemoteMemberSession(void *context, const CID &sender, const CID &owner,
                                  std::uint16_t channel, std::uint16_t memberId,
                                  std::uint16_t reciprocal, std::uint32_t protocol,
                                  const CIPAddr &source, const CIPAddr &destination) override;
    void SessionSocketFailed(void *context, const CSDTSessionID &session) override;
    void ConnectAccepted(void *context, std::uint32_t member,
                         const CSDTSessionID &session) override;
    void ConnectFailed(void *context, std::uint32_t member, const CSDTSessionID &session,
                       std::uint8_t reason, std::uint32_t detail) override;
    void ConnectTimedOut(void *context, std::uint32_t member,
                         const CSDTSessionID &session) override;
    void MemberLeft(void *context, std::uint32_t member, const CSDTSessionID &session,
                    std::uint8_t reason) override;
    void MemberLost(void *context, std::uint32_t member, const CSDTSessionID &session) override;
    void SocketFail(void *context, std::uint32_t localMember,
                    const CSDTSessionID &session) override;
    void LostSequence(void *context, std::uint32_t localMember, const CSDTSessionID &session,
                      std::uint32_t cause) override;
    void ChannelExpired(void *context, std::uint32_t localMember,
                        const CSDTSessionID &session) override;
    void JoinRequest(void *context, std::uint32_t localMember, sdtrecvchancreate *request) override;
    void MemberChannelClosed(void *context, std::uint32_t localMember,
                             const CSDTSessionID &session) override;
    void SessionJoined(void *context, std::uint32_t localMember,
                       const CSDTSessionID &session) override;
    void LeaveQueried(void *context, std::uint32_t localMember,
                      const CSDTSessionID &session) override;
    void ChannelParamsReceived(void *context, std::uint32_t localMember,
                               const CSDTSessionID &session, const sdtsessparams &params) override;

    // Events waiting for the worker; 0 when stopped.
    std::int32_t GetQueueLength() { return CObjectSync::GetQueueLength(); }

private:
    enum class EventKind : std::uint8_t
    {
        AdHocSocketClosed,
        SessionSocketFailed,
        ConnectAccepted,
        ConnectFailed,
        ConnectTimedOut,
        MemberLeft,
        MemberLost,
        SocketFail,
        LostSequence,
        ChannelExpired,
        JoinRequest,
        MemberChannelClosed,
        SessionJoined,
        LeaveQueried,
        ChannelParamsReceived,
    };

    // What the worker reads first to tell the two message kinds apart.
    struct MessageHead
    {
        bool found = false;
    };

    // One SDT event, copied.
    struct ConnEventMessage : MessageHead
    {
        EventKind kind = EventKind::AdHocSocketClosed;
        CSDTSessionID session;
        std::uint32_t handle = 0;
        std::uint32_t value1 = 0;
        std::uint32_t value2 = 0;
        sdtrecvchancreate *join = nullptr;
        sdtsessparams params;
    };

    // The two found-session events, which carry more.
    struct FoundSessionMessage : MessageHead
    {
        bool member = false;
        CID sender;
        CID owner;
        std::uint16_t channel = 0;
        std::uint16_t memberId = 0;
        std::uint16_t reciprocal = 0;
        std::uint32_t protocol = 0;
        CIPAddr source;
        CIPAddr destination;
    };

    void ProcessItem(void *item) override;
    void DiscardItem(void *item) override;
    void PostEvent(EventKind kind, std::uint32_t handle, const CSDTSessionID &session,
                   std::uint32_t value1 = 0, std::uint32_t value2 = 0,
                   sdtrecvchancreate *join = nullptr, const sdtsessparams *params = nullptr);
    void PostFound(FoundSessionMessage &&found);
    void Release(void *item);

    LockRank::Ranked<platform::RecursiveSection, LockRank::kConnect> m_section;
    CBlockPool m_events;
    CBlockPool m_found;
};
