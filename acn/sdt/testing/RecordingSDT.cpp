#include "acn/sdt/testing/RecordingSDT.h"

#include <cstdio>

std::string SessionText(const CSDTSessionID &session)
{
    char text[64];
    std::snprintf(text, sizeof text, "%x/%d/%u/%u", session.GetLeader(), session.GetInterface(),
                  session.GetProtocolIndex(), unsigned(session.GetSessionNumber()));
    return text;
}

namespace {

std::string ParamsText(const sdtsessparams &p)
{
    char text[64];
    std::snprintf(text, sizeof text, "%u,%u,%u,%u,%u", unsigned(p.expiry), unsigned(p.nakOutbound),
                  unsigned(p.nakHoldoff), unsigned(p.nakModulus), unsigned(p.nakMaxWait));
    return text;
}

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

} // namespace

RecordingSDT::~RecordingSDT()
{
    for (sdtrecvchancreate *join : m_joins)
        delete join;
}

template <typename MakeText> void RecordingSDT::Record(MakeText makeText)
{
    if (!recordCalls.load(std::memory_order_relaxed))
        return;
    std::string text = makeText();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_texts.push_back(text);
    m_calls.push_back({std::move(text), std::this_thread::get_id()});
}

std::vector<RecordingSDT::Call> RecordingSDT::TakeCalls()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_texts.clear();
    return std::move(m_calls);
}

std::vector<std::string> RecordingSDT::TakeTexts()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.clear();
    return std::move(m_texts);
}

std::vector<std::string> RecordingSDT::Texts() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_texts;
}

ISDTSessionNotify *RecordingSDT::Notify() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_notify;
}

sdtrecvchancreate *RecordingSDT::MakeJoin(const CSDTSessionID &remote, const sdtsessparams &params)
{
    auto *join = new sdtrecvchancreate();
    join->session = remote;
    join->params = params;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_joins.insert(join);
    return join;
}

std::size_t RecordingSDT::OutstandingJoins() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_joins.size();
}

std::size_t RecordingSDT::DoubleAnswers() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_doubleAnswers;
}

bool RecordingSDT::Answer(sdtrecvchancreate *request)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_joins.erase(request)) {
        ++m_doubleAnswers;
        return false;
    }
    return true;
}

bool RecordingSDT::SetSessionNotify(ISDTSessionNotify *notify, void *context)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_notify = notify;
    }
    Record([&] {
        return std::string("SetSessionNotify ") + (notify ? "manager" : "null") + " " +
               (context ? "ctx" : "0");
    });
    return true;
}

std::int32_t RecordingSDT::GetMemberCount(const CSDTSessionID &session)
{
    Record([&] { return "GetMemberCount " + SessionText(session); });
    return memberCount;
}

std::int32_t RecordingSDT::GetJoiningMemberCount(const CSDTSessionID &session)
{
    Record([&] { return "GetJoiningMemberCount " + SessionText(session); });
    return joiningMemberCount;
}

bool RecordingSDT::IsMember(std::uint32_t member, const CSDTSessionID &session)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return members.count({member, session}) != 0;
}

bool RecordingSDT::CreateSession(std::uint32_t leader, std::int32_t netIntf,
                                 std::uint32_t protocolIndex, CSDTSessionID &session,
                                 std::uint32_t addressMode, const CSDTSessionID *addressSource,
                                 const sdtsessparams &params, std::int32_t backBufferLimit,
                                 bool share, std::uint32_t outOfSequenceLimit,
                                 std::uint32_t nakRange, bool receiveOwnGroup)
{
    Record([&] {
        return "CreateSession " + Hex(leader) + " " + std::to_string(netIntf) + " " +
               std::to_string(protocolIndex) + " mode " + std::to_string(addressMode) + " src " +
               (addressSource ? SessionText(*addressSource) : "-") + " params " +
               ParamsText(params) + " bb " + std::to_string(backBufferLimit) + " share " +
               std::to_string(int(share)) + " oos " + std::to_string(outOfSequenceLimit) + " nak " +
               std::to_string(nakRange) + " recv " + std::to_string(int(receiveOwnGroup));
    });
    if (!createSessionOk)
        return false;
    std::uint16_t number = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (repeatNumber) {
            number = repeatNumber;
            repeatNumber = 0;
        } else {
            number = m_nextNumber++;
        }
    }
    session = CSDTSessionID(leader, netIntf, protocolIndex, number);
    return true;
}

bool RecordingSDT::ShareSession(std::uint32_t leader, std::uint32_t protocolIndex,
                                const CSDTSessionID &existing, CSDTSessionID &session)
{
    Record([&] {
        return "ShareSession " + Hex(leader) + " " + std::to_string(protocolIndex) + " " +
               SessionText(existing);
    });
    if (!shareSessionOk)
        return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    session = CSDTSessionID(leader, existing.GetInterface(), protocolIndex, m_nextNumber++);
    return true;
}

void RecordingSDT::DestroySession(const CSDTSessionID &session)
{
    Record([&] { return "DestroySession " + SessionText(session); });
}

bool RecordingSDT::GetChannelParams(const CSDTSessionID &session, sdtsessparams &params,
                                    std::uint32_t)
{
    Record([&] { return "GetChannelParams " + SessionText(session); });
    params = channelParams;
    return channelParamsOk;
}

bool RecordingSDT::SetChannelParams(const CSDTSessionID &session, const sdtsessparams &params,
                                    std::uint32_t member)
{
    Record([&] {
        return "SetChannelParams " + SessionText(session) + " " + ParamsText(params) + " " +
               Hex(member);
    });
    return true;
}

bool RecordingSDT::AddMember(std::uint32_t member, const CSDTSessionID &session)
{
    Record([&] { return "AddMember " + Hex(member) + " " + SessionText(session); });
    return addMemberOk;
}

void RecordingSDT::RemoveMember(std::uint32_t member, const CSDTSessionID &session)
{
    Record([&] { return "RemoveMember " + Hex(member) + " " + SessionText(session); });
}

bool RecordingSDT::AcceptJoin(std::uint32_t member, sdtrecvchancreate *request,
                              std::uint32_t outOfSequenceLimit, std::uint32_t nakRange,
                              const CSDTSessionID &responseSession)
{
    Record([&] {
        return "AcceptJoin " + Hex(member) + " " + SessionText(request->session) + " " +
               std::to_string(outOfSequenceLimit) + " " + std::to_string(nakRange) + " " +
               SessionText(responseSession);
    });
    // SDT deletes the record whatever it answers.
    if (Answer(request))
        delete request;
    return acceptJoinOk;
}

void RecordingSDT::RefuseJoin(std::uint32_t member, sdtrecvchancreate *request, std::uint8_t code)
{
    Record([&] {
        return "RefuseJoin " + Hex(member) + " " + SessionText(request->session) + " " +
               std::to_string(code);
    });
    if (Answer(request))
        delete request;
}

bool RecordingSDT::AcceptConnect(std::uint32_t member, const CSDTSessionID &session)
{
    Record([&] { return "AcceptConnect " + Hex(member) + " " + SessionText(session); });
    return acceptConnectOk;
}

void RecordingSDT::RefuseConnect(std::uint32_t member, const CSDTSessionID &session,
                                 std::uint8_t reason)
{
    Record([&] {
        return "RefuseConnect " + Hex(member) + " " + SessionText(session) + " " +
               std::to_string(reason);
    });
}

void RecordingSDT::Disconnect(std::uint32_t member, const CSDTSessionID &session,
                              std::uint8_t reason)
{
    Record([&] {
        return "Disconnect " + Hex(member) + " " + SessionText(session) + " " +
               std::to_string(reason);
    });
}
