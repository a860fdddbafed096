#pragma once

#include "acn/base/CSDTSessionID.h"
#include "acn/dmp/CDMPComponent.h"

#include <cstdint>
#include <map>
#include <memory>

// One SDT session the DMP uses: its leader's builder (when a local
// component leads it) and a builder per member, keyed by handle. Deleting
// a builder drops whatever PDUs it still held.
class CDMPSession
{
public:
    CDMPSession(const CSDTSessionID &id, std::uint32_t maxPduSize);
    virtual ~CDMPSession();

    const CSDTSessionID &Id() const { return m_id; }
    std::uint32_t MaxPduSize() const { return m_maxPduSize; }
    bool IsActive() const { return m_active; }
    void SetActive(bool active) { m_active = active; }

    CDMPComponent *Leader() const { return m_leader.get(); }
    void SetLeader(std::unique_ptr<CDMPComponent> leader) { m_leader = std::move(leader); }
    CDMPComponent *Member(std::uint32_t handle) const;
    // Keeps an existing builder; returns the member's builder.
    CDMPComponent *AddMember(std::uint32_t handle, std::unique_ptr<CDMPComponent> builder);
    bool RemoveMember(std::uint32_t handle);
    const std::map<std::uint32_t, std::unique_ptr<CDMPComponent>> &Members() const { return m_members; }

private:
    CSDTSessionID m_id;
    std::uint32_t m_maxPduSize;
    bool m_active;
    std::unique_ptr<CDMPComponent> m_leader;
    std::map<std::uint32_t, std::unique_ptr<CDMPComponent>> m_members;
};
