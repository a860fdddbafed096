#pragma once

#include "acn/sdt/IACNConnect.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A connection manager that writes down the session calls the bridge makes
// and answers CreateSession from a counter (leader = the handle, session
// numbers 1, 2, ...). Everything else does nothing. Safe from any thread.
class RecordingACNConnect : public IACNConnect
{
public:
    // One line per call, e.g. "CreateSession 7 1 0 default",
    // "SetConnectionPolicy 7/0/1/1 2 none", "Disconnect 7 9/0/1/4 1",
    // "DestroySession 7/0/1/1" (sessions as leader/interface/protocol/number).
    std::vector<std::string> Calls() const;
    void ClearCalls();
    static std::string Text(const CSDTSessionID &session);

    // CreateSession fails while this is false.
    void SetCreateSucceeds(bool succeeds);
    // Runs inside CreateSession before it answers (with the caller's locks
    // held), e.g. to block there.
    void SetOnCreate(std::function<void()> onCreate);

    bool CreateSession(std::uint32_t leader, std::uint32_t protocolIndex, std::int32_t netIntf,
                       CSDTSessionID &session, const SessionParamRecord *params) override;
    bool SetConnectionPolicy(const CSDTSessionID &session, std::uint32_t mode,
                             const std::uint32_t *limit) override;
    void DestroySession(const CSDTSessionID &session) override;
    void Disconnect(std::uint32_t localMember, const CSDTSessionID &session, std::uint8_t reason) override;

    void Tick() override {}
    void SetDefaultNotify(IACNConnectNotify *) override {}
    void RegisterNotify(std::uint32_t, IACNConnectNotify *) override {}
    void ClearNotifies() override {}
    void RemoveNotify(IACNConnectNotify *) override {}
    void SetSessionLimits(std::uint32_t, std::uint32_t, std::int32_t) override {}
    void GetSessionLimits(std::uint32_t &, std::uint32_t &, std::int32_t &) override {}
    void SetReconnectPolicy(std::uint32_t, const std::uint32_t *) override {}
    void GetReconnectPolicy(acnconnect::RetryPolicy &) override {}
    void SetSessionSharing(std::uint32_t, const acnconnect::SharingValue &) override {}
    void GetSessionSharing(std::uint32_t &, acnconnect::SharingValue &) override {}
    void SetDefaultConnectionPolicy(std::uint32_t, const std::uint32_t *) override {}
    void GetDefaultConnectionPolicy(acnconnect::RetryPolicy &) override {}
    bool SetDelayTable(const acnconnect::DelayTable &) override { return true; }
    void GetDelayTable(acnconnect::DelayTable &) override {}
    bool AddMember(const CSDTSessionID &, std::uint32_t, const sdtsessparams *) override { return false; }
    bool ShareSession(std::uint32_t, std::uint32_t, const CSDTSessionID &, CSDTSessionID &) override
    {
        return false;
    }
    bool Connect(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, CSDTSessionID &) override
    {
        return false;
    }
    bool GetConnectionPolicy(const CSDTSessionID &, acnconnect::RetryPolicy &) override { return false; }
    bool GetConnectionDelayTable(const CSDTSessionID &, acnconnect::DelayTable &) override { return false; }
    bool SetConnectionDelayTable(const CSDTSessionID &, const acnconnect::DelayTable &) override
    {
        return false;
    }
    void RemoveConnection(const CSDTSessionID &, std::uint32_t) override {}
    bool AcceptConnect(std::uint32_t, const CSDTSessionID &) override { return false; }
    void RefuseConnect(std::uint32_t, const CSDTSessionID &, std::uint8_t) override {}
    bool Startup(CDLInterface *, std::uint32_t, IDiscovery *, ISDT *, IDMP *) override { return true; }
    void Shutdown() override {}

    void AdHocSocketClosed(void *, std::int32_t) override {}
    void FoundRemoteLeaderSession(void *, const CID &, std::uint16_t, std::uint32_t, const CIPAddr &,
                                  const CIPAddr &) override
    {
    }
    void FoundRemoteMemberSession(void *, const CID &, const CID &, std::uint16_t, std::uint16_t, std::uint16_t,
                                  std::uint32_t, const CIPAddr &, const CIPAddr &) override
    {
    }
    void SessionSocketFailed(void *, const CSDTSessionID &) override {}
    void ConnectAccepted(void *, std::uint32_t, const CSDTSessionID &) override {}
    void ConnectFailed(void *, std::uint32_t, const CSDTSessionID &, std::uint8_t, std::uint32_t) override {}
    void ConnectTimedOut(void *, std::uint32_t, const CSDTSessionID &) override {}
    void MemberLeft(void *, std::uint32_t, const CSDTSessionID &, std::uint8_t) override {}
    void MemberLost(void *, std::uint32_t, const CSDTSessionID &) override {}
    void SocketFail(void *, std::uint32_t, const CSDTSessionID &) override {}
    void LostSequence(void *, std::uint32_t, const CSDTSessionID &, std::uint32_t) override {}
    void ChannelExpired(void *, std::uint32_t, const CSDTSessionID &) override {}
    void JoinRequest(void *, std::uint32_t, sdtrecvchancreate *) override {}
    void MemberChannelClosed(void *, std::uint32_t, const CSDTSessionID &) override {}
    void SessionJoined(void *, std::uint32_t, const CSDTSessionID &) override {}
    void LeaveQueried(void *, std::uint32_t, const CSDTSessionID &) override {}
    void ChannelParamsReceived(void *, std::uint32_t, const CSDTSessionID &, const sdtsessparams &) override {}

private:
    void Record(std::string line);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    bool m_createSucceeds = true;
    std::uint16_t m_nextSession = 1;
    std::function<void()> m_onCreate;
};
