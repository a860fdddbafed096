#pragma once

#include "acn/base/CSDTSessionID.h"
#include "acn/dmp/DMPAddress.h"
#include "bridge/PendingRequest.h"
#include "bridge/PropertyTable.h"
#include "bridge/WriterCheckedLock.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

class IDMP;
class IVeskBridge;

// The requests filed under one command text, oldest first.
using PendingCommand = std::list<PendingRequest>;

// Every DMP request that waits for a receiver's answer, filed under the
// receiver's Vesk id and the command text sent for it, and the standing
// subscriptions (UPDATE and METER entries). The DMP proxy worker files and
// unsubscribes, the receiver thread answers, the agent thread sweeps; the
// bridge takes its device lock before this one, never after.
class PropertyCommandPendingList
{
public:
    // Sweeps a GET or SET survives unanswered.
    static constexpr std::uint32_t kMaxRetries = 8;

    // lockTimeoutMs: how long the operations try the lock (3000 in the
    // bridge); sweepTimeoutMs: how long the sweep does (5), so that the
    // agent's timer never waits behind a receiver thread's answer.
    explicit PropertyCommandPendingList(int lockTimeoutMs = 3000, int sweepTimeoutMs = 5);

    // The bridge's own component: requests it filed itself get no DMP answer
    // when they time out.
    void SetSelfHandle(std::uint32_t handle) { m_selfHandle = handle; }

    // For the bridge's reply handling, which holds the lock across
    // FindPendingCommand and RemoveAnsweredRequest. A thread that holds the
    // write side never asks for the read side (it would wait for itself).
    bool TryReadLock(const char *operation, int timeoutMs);
    bool TryWriteLock(const char *operation, int timeoutMs);
    void Unlock();
    int LockTimeout() const { return m_lockTimeoutMs; }

    // Files a request; true when its update stream already runs, so that the
    // stream command need not be sent again. value is copied.
    bool PrepareCommandAndAddToList(const CSDTSessionID &session, std::uint32_t handle, const DMPAddress &address,
                                    std::uint8_t requestFlag, const PropertyRow &row, std::uint32_t rowType,
                                    std::uint32_t rowSize, std::uint32_t one, std::uint32_t veskId,
                                    const std::string &command, const std::uint8_t *value, std::uint32_t valueSize);
    // The entry a reply key answers, or null; its text into text when given.
    // A FLASH key is rewritten to the entry's text. The caller holds the lock.
    PendingCommand *FindPendingCommand(std::uint32_t veskId, std::string &key, std::string *text = nullptr);
    // Erases the answered request at position and moves position on; true
    // when the entry is gone with it. The caller holds the lock.
    bool RemoveAnsweredRequest(std::uint32_t veskId, const std::string &text, PendingCommand::iterator &position);
    // An unsubscribe: true when the last subscriber of the stream has gone
    // and its stop command is to be sent.
    bool RemoveCommandAndListIfRequired(std::uint32_t veskId, const std::string &rowName, std::uint32_t handle,
                                        std::uint32_t kind, const DMPAddress &address, const CSDTSessionID &session);
    // A controller has gone: drops its subscriptions and stops, through the
    // bridge, the streams nobody needs any more.
    void RemoveSubscriptionsOnAcnDeviceExpiry(IVeskBridge *bridge, const CSDTSessionID &session);
    void RemoveEntryFromOuterMap(std::uint32_t veskId);
    // The 250 ms sweep: counts out unanswered GETs and SETs.
    void SweepCommandTimeouts(IDMP *dmp);
    void ReEnableMetering(std::uint32_t veskId, bool &channel1, bool &channel2);
    bool IsMeteringEnabled(int channel, std::uint32_t veskId);
    // A new meter rate (address 0x02000020 or 0x02010020) for the
    // subscribers of the receiver whose component is handle.
    void NotifyMeteringThrottleSubscribers(IDMP *dmp, const CSDTSessionID &eventSession, std::uint32_t handle,
                                           std::uint32_t address, std::uint32_t size, const std::uint8_t *value);

    // Entries of a receiver (for tests and diagnostics; takes the lock).
    std::map<std::string, std::size_t> Entries(std::uint32_t veskId);
    bool HasReceiver(std::uint32_t veskId);

private:
    using Commands = std::map<std::string, PendingCommand>;

    WriterCheckedLock m_lock{LockRank::kPending};
    std::map<std::uint32_t, Commands> m_devices;
    const int m_lockTimeoutMs;
    const int m_sweepTimeoutMs;
    std::uint32_t m_selfHandle = 0xFFFFFFFF;
};
