#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// Which receivers the bridge knows of, learnt only from the core's device
// lists: the ids asked for their model and how long ago, and how many lists
// in a row each bridged receiver has been missing from. It decides; the
// bridge acts (sends the model queries, takes a receiver down) and reports
// back what it did (Bridged, Removed). The bridge's device lock guards it.
class ReceiverRoster
{
public:
    // Lists a model query waits for its answer before it is sent again.
    static constexpr int kModelQueryLists = 15;
    // Lists in a row a bridged receiver may miss; the third takes it down.
    static constexpr std::uint32_t kMissedListsToRemove = 3;
    // Lists in a row a queried id may miss before it is forgotten, so that
    // the table stays bounded and a returning receiver is asked again.
    static constexpr std::uint32_t kAbsentListsToForget = 3;
    // New ids asked for their model per list. A list can name thousands of
    // ids that no receiver answers (anybody on the LAN can announce them),
    // and every query is a frame through the core and out to the LAN: the
    // rest wait for later lists, taken in turn through the id space from
    // where the last list stopped, so that each listed id has its turn.
    static constexpr std::size_t kMaxQueriesPerList = 16;

    struct ListOutcome
    {
        std::vector<std::uint32_t> queries;    // ask each "* GET MODEL_NAME *"
        std::vector<std::uint32_t> unanswered; // their query lapsed: asked again next list
        bool otherBridgeSeen = false;          // an id of another bridge (registration by SLP only)
        std::optional<std::uint32_t> remove;   // take this receiver down
    };

    explicit ReceiverRoster(bool slpRegistration = false) : m_slpRegistration(slpRegistration) {}
    void SetSlpRegistration(bool slpRegistration) { m_slpRegistration = slpRegistration; }
    bool SlpRegistration() const { return m_slpRegistration; }

    ListOutcome ProcessDeviceList(const std::vector<std::uint32_t> &ids);

    // A MODEL_NAME report from id: true (and the query answered) when a
    // query of id was outstanding; later reports are ordinary replies.
    bool TakeModelReply(std::uint32_t id);
    // id is bridged now: it has missed no list.
    void Bridged(std::uint32_t id);
    // id was taken down: forgotten altogether, so it is asked again when it
    // comes back.
    void Removed(std::uint32_t id);
    // id's model query is forgotten (a bridged id stays bridged), so that
    // it is asked again when it comes back.
    void Forget(std::uint32_t id) { m_queries.erase(id); }
    // id was heard from (a sample): as good as listed.
    void Heard(std::uint32_t id);

    bool IsBridged(std::uint32_t id) const { return m_missed.count(id) != 0; }
    std::uint32_t MissedLists(std::uint32_t id) const;
    // id → lists left for the query's answer, 0 once answered.
    std::map<std::uint32_t, int> ModelQueries() const;

private:
    struct Query
    {
        int countdown = kModelQueryLists;
        std::uint32_t absent = 0;
    };

    bool m_slpRegistration;
    // The last id asked; the next list's queries start above it.
    std::uint32_t m_lastAsked = 0;
    std::map<std::uint32_t, Query> m_queries;
    std::map<std::uint32_t, std::uint32_t> m_missed; // bridged ids
};
