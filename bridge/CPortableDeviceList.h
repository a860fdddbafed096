#pragma once

#include "acn/base/CSDTSessionID.h"
#include "bridge/WriterCheckedLock.h"

#include <cstdint>
#include <list>
#include <map>
#include <vector>

class IACNConnect;

// One receiver component's sessions: the controllers' sessions it has joined
// as a member (in the order joined; one session may stand twice) and the
// session it leads for its events.
struct PortableDevice
{
    std::list<CSDTSessionID> leaderSessions;
    CSDTSessionID eventSession;
};

// The sessions of every bridged receiver's component, keyed by the local
// component handle (not the Vesk id). The receiver thread adds and removes
// receivers, the connection manager's notification thread records joins and
// leaves, the DMP proxy worker looks up event sessions. The bridge takes its
// device lock before this one; AddDevice and RemoveDevice call the
// connection manager with this lock held.
class CPortableDeviceList
{
public:
    // Connection-manager values of the sessions made and left here.
    static constexpr std::uint32_t kDmpProtocolIndex = 1;
    static constexpr std::uint32_t kNeverRetry = 2;
    static constexpr std::uint8_t kLeaveReason = 1;

    // lockTimeoutMs: how long each operation tries the lock (3000 in the
    // bridge).
    explicit CPortableDeviceList(int lockTimeoutMs = 3000);
    // Forgets every entry as EmptyList does.
    virtual ~CPortableDeviceList();
    CPortableDeviceList(const CPortableDeviceList &) = delete;
    CPortableDeviceList &operator=(const CPortableDeviceList &) = delete;

    // Creates the receiver's event session through connect; false when the
    // handle is known, connect is null or the session cannot be made.
    bool AddDevice(std::uint32_t handle, IACNConnect *connect, std::int32_t netIntf);
    // Leaves every joined session, closes the event session and forgets the
    // receiver; false when the handle is unknown or connect is null.
    bool RemoveDevice(std::uint32_t handle, IACNConnect *connect);
    bool AddLeaderSession(std::uint32_t handle, const CSDTSessionID &session);
    // Erases the first equal session only.
    bool RemoveLeaderSession(std::uint32_t handle, const CSDTSessionID &session);
    bool GetEventSession(std::uint32_t handle, CSDTSessionID &session);
    // Forgets every entry without touching the sessions: the caller stops the
    // component, and its sessions go with it.
    void EmptyList();

    // The joined sessions of a receiver, oldest first (for tests and
    // diagnostics; takes the lock).
    std::vector<CSDTSessionID> LeaderSessions(std::uint32_t handle);

private:
    bool TryRead(const char *operation);
    bool TryWrite(const char *operation);

    WriterCheckedLock m_lock{LockRank::kSessions};
    std::map<std::uint32_t, PortableDevice> m_devices;
    const int m_lockTimeoutMs;
};
