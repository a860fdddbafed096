#pragma once

#include "acn/base/CID.h"
#include "bridge/DeviceScanState.h"
#include "bridge/ReceiverRoster.h"

#include <QReadWriteLock>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

struct ReceiverModel;

// What the bridge keeps of one receiver, by its Vesk id.
struct BridgedDevice
{
    std::uint32_t handle = 0; // the receiver's local component
    CID cid;
    bool secondFamily = false;
    bool dualChannel = false;
    DeviceScanState scan;
    // Values the bridge answers itself: each channel's meter rate and
    // HARDWARE_ID.
    std::map<std::uint32_t, std::vector<std::uint8_t>> storedValues;

    // The rate kept at address (a meter-rate address), the default until
    // one was set.
    std::uint32_t MeterRate(std::uint32_t address) const;
};

// The bridge's receiver bookkeeping: the receivers it has bridged, by Vesk
// id, and the roster of those the core's lists name, both behind the device
// lock. The lock serialises the bridge's four threads (the link's receiver
// thread, the DMP proxy's worker, the connection manager's worker and the
// agent's ticks); its holders take the pending commands' lock and the
// device sessions' after it, never before. Nothing here calls out or takes
// another lock, so it can be held across any query below.
class BridgedReceivers
{
public:
    using Table = std::map<std::uint32_t, BridgedDevice>;

    // How long the bridge's threads try for the lock before they give up.
    static constexpr int kLockTimeoutMs = 3000;
    // Tries shorter than this fail without a word: the tick tries every 50 ms.
    static constexpr int kWarnFromMs = 6;

    BridgedReceivers() = default;
    BridgedReceivers(const BridgedReceivers &) = delete;
    BridgedReceivers &operator=(const BridgedReceivers &) = delete;

    // --- the device lock (recursive) -----------------------------------------
    // operation names the caller in the warning a failed try of kWarnFromMs
    // or more leaves.
    bool TryReadLock(const char *operation, int timeoutMs);
    bool TryWriteLock(const char *operation, int timeoutMs);
    void Unlock();
    // Takes the lock for writing without a bound, for a caller that gave it
    // up for a moment and whose caller unlocks it.
    void Relock();

    // --- the caller holds the lock ---------------------------------------------
    BridgedDevice *Find(std::uint32_t veskId);
    const BridgedDevice *Find(std::uint32_t veskId) const;
    // The receiver whose component is handle.
    bool FindByHandle(std::uint32_t handle, std::uint32_t &veskId, BridgedDevice **entry = nullptr);
    // A receiver that stands in the way of bridging veskId under cid: veskId
    // itself, or another whose id differs only in the top byte and so makes
    // the same CID. Its component handle goes to handle.
    bool FindCollision(std::uint32_t veskId, const CID &cid, std::uint32_t &handle) const;
    // Enters a receiver whose component is handle, its own values at their
    // defaults (both meter rates, HARDWARE_ID 0); veskId must be new.
    BridgedDevice &Add(std::uint32_t veskId, std::uint32_t handle, const CID &cid,
                       const ReceiverModel &model);
    void Erase(std::uint32_t veskId) { m_devices.erase(veskId); }
    void Clear() { m_devices.clear(); }
    std::size_t Count() const { return m_devices.size(); }
    Table &All() { return m_devices; }

    bool IsDualChannel(std::uint32_t veskId) const;
    // The meter units of a receiver's channel from its kept rate; the
    // default rate's for a receiver not bridged.
    std::uint32_t MeterUnitsOf(std::uint32_t veskId, int channel) const;
    // True when frequencyKHz lies in one of veskId's bands on the 25 kHz
    // raster; a refusal is warned.
    bool CheckPrimaryFrequencyLimits(std::uint32_t veskId, std::uint32_t frequencyKHz) const;

    ReceiverRoster &Roster() { return m_roster; }

private:
    QReadWriteLock m_lock{QReadWriteLock::Recursive};
    Table m_devices;
    ReceiverRoster m_roster;
};
