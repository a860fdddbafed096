#pragma once

#include "acn/base/CSDTSessionID.h"

#include <cstdint>
#include <set>
#include <vector>

// One session known to the engine: a led session (the leader is local) or
// a member session (a local component accepted a remote leader's), with
// the members on their way in, in and reported gone.
class CSDTSession
{
public:
    struct PendingConnect
    {
        std::uint32_t member;
        std::uint32_t timeoutMs;
        std::uint32_t deadline;
    };

    explicit CSDTSession(const CSDTSessionID &id) : m_id(id) {}

    const CSDTSessionID &GetId() const { return m_id; }

    void DropPendingConnects(std::uint32_t member)
    {
        std::vector<PendingConnect> kept;
        for (const PendingConnect &p : pendingConnects) {
            if (p.member != member)
                kept.push_back(p);
        }
        pendingConnects.swap(kept);
    }
    // Out of every set, as when a member is removed.
    void Forget(std::uint32_t member)
    {
        DropPendingConnects(member);
        connecting.erase(member);
        connected.erase(member);
        left.erase(member);
    }

    std::vector<PendingConnect> pendingConnects;
    std::set<std::uint32_t> connecting;
    std::set<std::uint32_t> connected;
    // Connected members whose leaving was reported, so it is reported once.
    std::set<std::uint32_t> left;

private:
    CSDTSessionID m_id;
};
