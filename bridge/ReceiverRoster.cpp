#include "bridge/ReceiverRoster.h"

#include <algorithm>
#include <unordered_set>

namespace {

constexpr std::uint32_t kTopByteLocal = 0x81;
constexpr std::uint32_t kTopByteBridge = 0x15;

} // namespace

ReceiverRoster::ListOutcome ReceiverRoster::ProcessDeviceList(const std::vector<std::uint32_t> &ids)
{
    ListOutcome outcome;
    std::vector<std::uint32_t> fresh;
    for (const std::uint32_t id : ids) {
        const auto bridged = m_missed.find(id);
        if (bridged != m_missed.end()) {
            bridged->second = 0;
            continue;
        }
        const std::uint32_t top = id >> 24;
        if (top == kTopByteLocal)
            continue;
        if (top == kTopByteBridge) {
            if (m_slpRegistration)
                outcome.otherBridgeSeen = true;
            continue;
        }
        const auto query = m_queries.find(id);
        if (query == m_queries.end()) {
            fresh.push_back(id);
        } else if (query->second.countdown > 0 && --query->second.countdown <= 0) {
            outcome.unanswered.push_back(id);
            m_queries.erase(query);
        }
    }

    if (fresh.size() > kMaxQueriesPerList) {
        // In turn through the id space: those above the last asked first.
        std::vector<std::uint32_t> turn = fresh;
        const std::uint32_t last = m_lastAsked;
        const auto order = [last](std::uint32_t a, std::uint32_t b) {
            return std::make_pair(a <= last, a) < std::make_pair(b <= last, b);
        };
        std::nth_element(turn.begin(), turn.begin() + kMaxQueriesPerList - 1, turn.end(), order);
        turn.resize(kMaxQueriesPerList);
        m_lastAsked = *std::max_element(turn.begin(), turn.end(), order);
        const std::unordered_set<std::uint32_t> chosen(turn.begin(), turn.end());
        fresh.erase(std::remove_if(fresh.begin(), fresh.end(), [&chosen](std::uint32_t id) { return !chosen.count(id); }),
                    fresh.end());
    }
    for (const std::uint32_t id : fresh) {
        if (m_queries.emplace(id, Query()).second)
            outcome.queries.push_back(id);
    }

    // Looked up for every query and receiver: a set, as a list may be long.
    const std::unordered_set<std::uint32_t> listedIds(ids.begin(), ids.end());
    const auto listed = [&listedIds](std::uint32_t id) { return listedIds.count(id) != 0; };
    for (auto query = m_queries.begin(); query != m_queries.end();) {
        query->second.absent = listed(query->first) ? 0 : query->second.absent + 1;
        if (query->second.absent >= kAbsentListsToForget)
            query = m_queries.erase(query);
        else
            ++query;
    }

    // One removal per list: the walk stops at it, so receivers that vanish
    // together go on consecutive lists.
    for (auto &[id, missed] : m_missed) {
        if (listed(id)) {
            missed = 0;
            continue;
        }
        if (++missed == kMissedListsToRemove) {
            outcome.remove = id;
            break;
        }
    }
    return outcome;
}

bool ReceiverRoster::TakeModelReply(std::uint32_t id)
{
    const auto query = m_queries.find(id);
    if (query == m_queries.end() || query->second.countdown == 0)
        return false;
    query->second.countdown = 0;
    return true;
}

void ReceiverRoster::Bridged(std::uint32_t id)
{
    m_missed[id] = 0;
}

void ReceiverRoster::Removed(std::uint32_t id)
{
    m_missed.erase(id);
    m_queries.erase(id);
}

void ReceiverRoster::Heard(std::uint32_t id)
{
    const auto bridged = m_missed.find(id);
    if (bridged != m_missed.end())
        bridged->second = 0;
}

std::uint32_t ReceiverRoster::MissedLists(std::uint32_t id) const
{
    const auto bridged = m_missed.find(id);
    return bridged == m_missed.end() ? 0 : bridged->second;
}

std::map<std::uint32_t, int> ReceiverRoster::ModelQueries() const
{
    std::map<std::uint32_t, int> queries;
    for (const auto &[id, query] : m_queries)
        queries.emplace(id, query.countdown);
    return queries;
}
