#include "acn/sdt/testing/RecordingConnectNotify.h"

#include "acn/sdt/testing/RecordingSDT.h"

#include <cstdio>

namespace {

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string Limit(const std::uint32_t *limit)
{
    return limit ? std::to_string(*limit) : "none";
}

std::string Pair(std::uint32_t handle, const CSDTSessionID &session)
{
    return Hex(handle) + " " + SessionText(session);
}

} // namespace

void RecordingConnectNotify::Record(const std::string &text)
{
    const std::string full = m_name + ":" + text;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back({full, std::this_thread::get_id()});
    }
    if (hook)
        hook(full);
}

std::vector<RecordingConnectNotify::Call> RecordingConnectNotify::TakeCalls()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return std::move(m_calls);
}

std::vector<std::string> RecordingConnectNotify::TakeTexts()
{
    std::vector<std::string> texts;
    for (const Call &call : TakeCalls())
        texts.push_back(call.text);
    return texts;
}

std::size_t RecordingConnectNotify::Count() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls.size();
}

void RecordingConnectNotify::AdHocSocketClosed(std::int32_t netIntf)
{
    Record("AdHocSocketClosed " + std::to_string(netIntf));
}

void RecordingConnectNotify::FoundRemoteLeaderSession(const CID &sender, std::uint16_t channel,
                                                      std::uint32_t protocol, const CIPAddr &source,
                                                      const CIPAddr &destination)
{
    Record("FoundRemoteLeaderSession " + sender.ToText() + " " + std::to_string(channel) + " " +
           std::to_string(protocol) + " " + std::to_string(source.GetPort()) + " " +
           std::to_string(destination.GetPort()));
}

void RecordingConnectNotify::FoundRemoteMemberSession(const CID &sender, const CID &owner,
                                                      std::uint16_t channel, std::uint16_t memberId,
                                                      std::uint16_t reciprocal,
                                                      std::uint32_t protocol, const CIPAddr &source,
                                                      const CIPAddr &destination)
{
    Record("FoundRemoteMemberSession " + sender.ToText() + " " + owner.ToText() + " " +
           std::to_string(channel) + " " + std::to_string(memberId) + " " +
           std::to_string(reciprocal) + " " + std::to_string(protocol) + " " +
           std::to_string(source.GetPort()) + " " + std::to_string(destination.GetPort()));
}

void RecordingConnectNotify::ConnectSucceed(std::uint32_t member, const CSDTSessionID &session)
{
    Record("ConnectSucceed " + Pair(member, session));
}

void RecordingConnectNotify::InitialConnectFail(std::uint32_t member, const CSDTSessionID &session,
                                                std::uint32_t mode, const std::uint32_t *limit,
                                                std::uint32_t level, std::uint32_t reason,
                                                std::uint32_t detail)
{
    Record("InitialConnectFail " + Pair(member, session) + " " + std::to_string(mode) + " " +
           Limit(limit) + " " + std::to_string(level) + " " + std::to_string(reason) + " " +
           std::to_string(detail));
}

void RecordingConnectNotify::ConnectCycleFailed(std::uint32_t member, const CSDTSessionID &session,
                                                std::uint32_t mode, const std::uint32_t *limit)
{
    Record("ConnectCycleFailed " + Pair(member, session) + " " + std::to_string(mode) + " " +
           Limit(limit));
}

void RecordingConnectNotify::Reconnecting(std::uint32_t member, const CSDTSessionID &session,
                                          std::uint32_t mode, const std::uint32_t *limit,
                                          std::uint32_t cause, std::uint32_t reason)
{
    Record("Reconnecting " + Pair(member, session) + " " + std::to_string(mode) + " " +
           Limit(limit) + " " + std::to_string(cause) + " " + std::to_string(reason));
}

void RecordingConnectNotify::ReconnectSucceeded(std::uint32_t member, const CSDTSessionID &session)
{
    Record("ReconnectSucceeded " + Pair(member, session));
}

void RecordingConnectNotify::ReconnectFailed(std::uint32_t member, const CSDTSessionID &session,
                                             std::uint32_t mode, const std::uint32_t *limit)
{
    Record("ReconnectFailed " + Pair(member, session) + " " + std::to_string(mode) + " " +
           Limit(limit));
}

void RecordingConnectNotify::SocketFailed(const CSDTSessionID &session)
{
    Record("SocketFailed " + SessionText(session));
}

void RecordingConnectNotify::AcceptJoin(std::uint32_t localMember, const CSDTSessionID &session)
{
    Record("AcceptJoin " + Pair(localMember, session));
}

void RecordingConnectNotify::LeaveQueried(std::uint32_t localMember, const CSDTSessionID &session)
{
    Record("LeaveQueried " + Pair(localMember, session));
}

void RecordingConnectNotify::SocketFail(std::uint32_t localMember, const CSDTSessionID &session)
{
    Record("SocketFail " + Pair(localMember, session));
}

void RecordingConnectNotify::LostSequence(std::uint32_t localMember, const CSDTSessionID &session,
                                          std::uint32_t cause)
{
    Record("LostSequence " + Pair(localMember, session) + " " + std::to_string(cause));
}

void RecordingConnectNotify::SessionExpired(std::uint32_t localMember, const CSDTSessionID &session)
{
    Record("SessionExpired " + Pair(localMember, session));
}

void RecordingConnectNotify::ChannelParamsChanged(std::uint32_t localMember,
                                                  const CSDTSessionID &session,
                                                  const sdtsessparams &params)
{
    Record("ChannelParamsChanged " + Pair(localMember, session) + " " +
           std::to_string(params.expiry) + "," + std::to_string(params.nakModulus));
}
