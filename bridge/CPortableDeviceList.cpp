#include "bridge/CPortableDeviceList.h"

#include "acn/sdt/IACNConnect.h"
#include "bridge/BridgeLog.h"

#include <QString>

#include <algorithm>

namespace {

using namespace BridgeLog;

void warnLockFailed(const char *operation, const char *side)
{
    warn(kError + QStringLiteral("CPortableDeviceList::") + QString::fromLatin1(operation) +
         QStringLiteral(" failed to obtain ") + QString::fromLatin1(side) + QStringLiteral(" lock"));
}

// Releases a lock taken with a successful try.
class Unlocker
{
public:
    explicit Unlocker(WriterCheckedLock &lock) : m_lock(lock) {}
    ~Unlocker() { m_lock.unlock(); }
    Unlocker(const Unlocker &) = delete;
    Unlocker &operator=(const Unlocker &) = delete;

private:
    WriterCheckedLock &m_lock;
};

} // namespace

CPortableDeviceList::CPortableDeviceList(int lockTimeoutMs) : m_lockTimeoutMs(lockTimeoutMs) {}

CPortableDeviceList::~CPortableDeviceList()
{
    EmptyList();
}

bool CPortableDeviceList::TryRead(const char *operation)
{
    if (m_lock.tryLockForRead(m_lockTimeoutMs))
        return true;
    warnLockFailed(operation, "READ");
    return false;
}

bool CPortableDeviceList::TryWrite(const char *operation)
{
    if (m_lock.tryLockForWrite(m_lockTimeoutMs))
        return true;
    warnLockFailed(operation, "WRITE");
    return false;
}

bool CPortableDeviceList::AddDevice(std::uint32_t handle, IACNConnect *connect, std::int32_t netIntf)
{
    if (!TryWrite("AddDevice"))
        return false;
    Unlocker unlock(m_lock);
    if (!connect || m_devices.count(handle) != 0)
        return false;
    CSDTSessionID session;
    if (!connect->CreateSession(handle, kDmpProtocolIndex, netIntf, session, nullptr)) {
        debugLine(QStringLiteral(" ERROR: LeaderCreateSession failed"));
        return false;
    }
    // Subscribers come and go on their own; the receiver never chases them.
    connect->SetConnectionPolicy(session, kNeverRetry, nullptr);
    m_devices[handle].eventSession = session;
    return true;
}

bool CPortableDeviceList::RemoveDevice(std::uint32_t handle, IACNConnect *connect)
{
    if (!TryWrite("RemoveDevice"))
        return false;
    Unlocker unlock(m_lock);
    const auto found = m_devices.find(handle);
    if (!connect || found == m_devices.end())
        return false;
    auto &sessions = found->second.leaderSessions;
    while (!sessions.empty()) {
        connect->Disconnect(handle, sessions.front(), kLeaveReason);
        sessions.pop_front();
    }
    connect->DestroySession(found->second.eventSession);
    m_devices.erase(found);
    return true;
}

bool CPortableDeviceList::AddLeaderSession(std::uint32_t handle, const CSDTSessionID &session)
{
    if (!TryWrite("AddLeaderSession"))
        return false;
    Unlocker unlock(m_lock);
    const auto found = m_devices.find(handle);
    if (found == m_devices.end())
        return false;
    found->second.leaderSessions.push_back(session);
    return true;
}

bool CPortableDeviceList::RemoveLeaderSession(std::uint32_t handle, const CSDTSessionID &session)
{
    if (!TryWrite("RemoveLeaderSession"))
        return false;
    Unlocker unlock(m_lock);
    const auto found = m_devices.find(handle);
    if (found == m_devices.end())
        return false;
    auto &sessions = found->second.leaderSessions;
    const auto equal = std::find(sessions.begin(), sessions.end(), session);
    if (equal == sessions.end())
        return false;
    sessions.erase(equal);
    return true;
}

bool CPortableDeviceList::GetEventSession(std::uint32_t handle, CSDTSessionID &session)
{
    if (!TryRead("GetEventSession"))
        return false;
    Unlocker unlock(m_lock);
    const auto found = m_devices.find(handle);
    if (found == m_devices.end())
        return false;
    session = found->second.eventSession;
    return true;
}

void CPortableDeviceList::EmptyList()
{
    if (!TryWrite("EmptyList"))
        return;
    Unlocker unlock(m_lock);
    m_devices.clear();
}

std::vector<CSDTSessionID> CPortableDeviceList::LeaderSessions(std::uint32_t handle)
{
    std::vector<CSDTSessionID> out;
    if (!TryRead("LeaderSessions"))
        return out;
    Unlocker unlock(m_lock);
    const auto found = m_devices.find(handle);
    if (found != m_devices.end())
        out.assign(found->second.leaderSessions.begin(), found->second.leaderSessions.end());
    return out;
}
