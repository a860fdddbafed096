#pragma once

#include "acn/base/CSDTSessionID.h"
#include "acn/sdt/IACNConnect.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>

// The connection manager's sessions that a new member might share, grouped
// by what a share must match exactly (leader, interface, protocol, sharing
// kind and, when sharing by count, the count) and each group kept in the
// session table's order, so that Connect looks only at the sessions that
// could take the member instead of at every session the manager holds.
//
// Left out, because no share can pick them: reciprocal sessions, sessions
// of the kinds that never share, and sessions shared by count whose own
// members (connected plus joining) already reach their count: SDT's figures
// only ever stand in for an empty list, so they can add to that number but
// never lower it.
class CSessionShareIndex
{
public:
    // Files session where its kind, value, reciprocity and members put it:
    // in its group or nowhere.
    void Update(const CSDTSessionID &session, std::uint32_t kind,
                const acnconnect::SharingValue &value, bool reciprocal, std::size_t ownMembers);
    void Remove(const CSDTSessionID &session, std::uint32_t kind,
                const acnconnect::SharingValue &value);
    void Clear();

    // The sessions a new member on leader, interface and protocol might
    // share under kind and value, lowest first.
    const std::set<CSDTSessionID> &Candidates(std::uint32_t leader, std::int32_t netIntf,
                                              std::uint32_t protocolIndex, std::uint32_t kind,
                                              const acnconnect::SharingValue &value) const;

private:
    // Leader, interface, protocol, kind, whether a count applies, the count.
    using GroupKey =
        std::tuple<std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, bool, std::uint32_t>;
    static GroupKey KeyOf(std::uint32_t leader, std::int32_t netIntf, std::uint32_t protocolIndex,
                          std::uint32_t kind, const acnconnect::SharingValue &value);
    void Erase(const GroupKey &key, const CSDTSessionID &session);

    std::map<GroupKey, std::set<CSDTSessionID>> m_groups;
};
