#include "bridge/support/RecordingACNConnect.h"

std::vector<std::string> RecordingACNConnect::Calls() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_calls;
}

void RecordingACNConnect::ClearCalls()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_calls.clear();
}

std::string RecordingACNConnect::Text(const CSDTSessionID &session)
{
    return std::to_string(session.GetLeader()) + "/" + std::to_string(session.GetInterface()) + "/" +
           std::to_string(session.GetProtocolIndex()) + "/" + std::to_string(session.GetSessionNumber());
}

void RecordingACNConnect::SetCreateSucceeds(bool succeeds)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_createSucceeds = succeeds;
}

void RecordingACNConnect::SetOnCreate(std::function<void()> onCreate)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_onCreate = std::move(onCreate);
}

void RecordingACNConnect::Record(std::string line)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_calls.push_back(std::move(line));
}

bool RecordingACNConnect::CreateSession(std::uint32_t leader, std::uint32_t protocolIndex, std::int32_t netIntf,
                                        CSDTSessionID &session, const SessionParamRecord *params)
{
    Record("CreateSession " + std::to_string(leader) + " " + std::to_string(protocolIndex) + " " +
           std::to_string(netIntf) + (params ? " record" : " default"));
    std::function<void()> onCreate;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        onCreate = m_onCreate;
    }
    if (onCreate)
        onCreate();
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_createSucceeds)
        return false;
    session = CSDTSessionID(leader, netIntf, protocolIndex, m_nextSession++);
    return true;
}

bool RecordingACNConnect::SetConnectionPolicy(const CSDTSessionID &session, std::uint32_t mode,
                                              const std::uint32_t *limit)
{
    Record("SetConnectionPolicy " + Text(session) + " " + std::to_string(mode) + " " +
           (limit ? std::to_string(*limit) : std::string("none")));
    return true;
}

void RecordingACNConnect::DestroySession(const CSDTSessionID &session)
{
    Record("DestroySession " + Text(session));
}

void RecordingACNConnect::Disconnect(std::uint32_t localMember, const CSDTSessionID &session, std::uint8_t reason)
{
    Record("Disconnect " + std::to_string(localMember) + " " + Text(session) + " " + std::to_string(reason));
}
