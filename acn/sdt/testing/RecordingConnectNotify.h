#pragma once

#include "acn/sdt/IACNConnect.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An IACNConnectNotify that records each call as text with its thread, and
// can run a hook after recording (to call the manager back). Thread-safe.
class RecordingConnectNotify : public IACNConnectNotify
{
public:
    struct Call
    {
        std::string text;
        std::thread::id thread;
    };

    explicit RecordingConnectNotify(std::string name = "n") : m_name(std::move(name)) {}

    std::vector<Call> TakeCalls();
    std::vector<std::string> TakeTexts();
    std::size_t Count() const;

    // Runs after each call is recorded, with its text, outside our lock.
    std::function<void(const std::string &)> hook;

    void AdHocSocketClosed(std::int32_t netIntf) override;
    void FoundRemoteLeaderSession(const CID &sender, std::uint16_t channel, std::uint32_t protocol,
                                  const CIPAddr &source, const CIPAddr &destination) override;
    void FoundRemoteMemberSession(const CID &sender, const CID &owner, std::uint16_t channel,
                                  std::uint16_t memberId, std::uint16_t reciprocal,
                                  std::uint32_t protocol, const CIPAddr &source,
                                  const CIPAddr &destination) override;
    void ConnectSucceed(std::uint32_t member, const CSDTSessionID &session) override;
    void InitialConnectFail(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                            const std::uint32_t *limit, std::uint32_t level, std::uint32_t reason,
                            std::uint32_t detail) override;
    void ConnectCycleFailed(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                            const std::uint32_t *limit) override;
    void Reconnecting(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                      const std::uint32_t *limit, std::uint32_t cause,
                      std::uint32_t reason) override;
    void ReconnectSucceeded(std::uint32_t member, const CSDTSessionID &session) override;
    void ReconnectFailed(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                         const std::uint32_t *limit) override;
    void SocketFailed(const CSDTSessionID &session) override;
    void AcceptJoin(std::uint32_t localMember, const CSDTSessionID &session) override;
    void LeaveQueried(std::uint32_t localMember, const CSDTSessionID &session) override;
    void SocketFail(std::uint32_t localMember, const CSDTSessionID &session) override;
    void LostSequence(std::uint32_t localMember, const CSDTSessionID &session,
                      std::uint32_t cause) override;
    void SessionExpired(std::uint32_t localMember, const CSDTSessionID &session) override;
    void ChannelParamsChanged(std::uint32_t localMember, const CSDTSessionID &session,
                              const sdtsessparams &params) override;

private:
    void Record(const std::string &text);

    std::string m_name;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};
