#include "acn/sdt/testing/RecordingDMP.h"

#include "acn/sdt/testing/RecordingSDT.h"

#include <cstdio>

namespace {

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

} // namespace

namespace connecttest {

template <typename MakeText> void RecordingDMP::Record(MakeText makeText)
{
    if (!recordCalls.load(std::memory_order_relaxed))
        return;
    std::string text = makeText();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.push_back({std::move(text), std::this_thread::get_id()});
}

std::vector<RecordingDMP::Call> RecordingDMP::TakeCalls()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return std::move(m_calls);
}

std::vector<std::string> RecordingDMP::TakeTexts()
{
    std::vector<std::string> texts;
    for (const Call &call : TakeCalls())
        texts.push_back(call.text);
    return texts;
}

void RecordingDMP::AddLeaderSession(const CSDTSessionID &session)
{
    Record([&] { return "AddLeaderSession " + SessionText(session); });
}

void RecordingDMP::AddMemberSession(const CSDTSessionID &session, std::uint32_t member)
{
    Record([&] { return "AddMemberSession " + SessionText(session) + " " + Hex(member); });
}

void RecordingDMP::AddMember(const CSDTSessionID &session, std::uint32_t member)
{
    Record([&] { return "AddMember " + SessionText(session) + " " + Hex(member); });
}

void RecordingDMP::RemoveLeaderSession(const CSDTSessionID &session)
{
    Record([&] { return "RemoveLeaderSession " + SessionText(session); });
}

void RecordingDMP::RemoveMemberSession(const CSDTSessionID &session, std::uint32_t member)
{
    Record([&] { return "RemoveMemberSession " + SessionText(session) + " " + Hex(member); });
}

void RecordingDMP::RemoveMember(const CSDTSessionID &session, std::uint32_t member)
{
    Record([&] { return "RemoveMember " + SessionText(session) + " " + Hex(member); });
}

} // namespace connecttest
