#pragma once

#include "acn/component/CAcnComponent.h"
#include "acn/sockets/IAsyncSocketServ.h"
#include "bridge/BridgeFrames.h"
#include "bridge/BridgedReceivers.h"
#include "bridge/CoreFrameHandler.h"
#include "bridge/CoreLink.h"
#include "bridge/CPortableDeviceList.h"
#include "bridge/DeviceScanState.h"
#include "bridge/IVeskBridge.h"
#include "bridge/PropertyCommandPendingList.h"
#include "bridge/PropertyTable.h"
#include "bridge/ReceiverModel.h"
#include "bridge/RfLevelText.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class OrbekRegistryServer;
class VeskInteractor;

// The device bridge: one local component for the bridge itself and, through
// the same object, one more for every receiver the core reaches. DMP
// requests for a receiver become Vesk ASCII commands; the receiver's replies
// come back through the link to the core and become DMP replies and events.
// This class is the component side (requests, joins and leaves, registering
// receivers, the RF scan); the receivers' table and lock are
// BridgedReceivers', the link is CoreLink's and the replies are
// CoreFrameHandler's.
//
// Threads: the link's receiver thread (frames from the core), the DMP
// proxy's worker (requests), the connection manager's worker (joins and
// leaves) and the agent thread (ticks). The receivers' device lock
// (BridgedReceivers) serialises them.
class CVeskAcnDevice : public CAcnComponent,
                       public IAsyncSocketClient,
                       public IVeskBridge,
                       private IBridgeComponent
{
public:
    static constexpr std::uint32_t kSwVersion = 0x01000004;
    static constexpr int kLockTimeoutMs = BridgedReceivers::kLockTimeoutMs;

    explicit CVeskAcnDevice(CDLInterface *logSink);
    ~CVeskAcnDevice() override;

    // Starts the bridge's own component ("ORBEK") on the stack's interface,
    // takes SDT's unicast address as the address the registry publishes for
    // every receiver, and opens the link to the core (unless frames go to a
    // writer). The link is opened whatever the start gave: the core's
    // watchdog must hear the bridge either way.
    virtual bool StartProxy(const CID &cid, const DCID &dcid, CDefaultACN *stack, std::uint32_t interfaceId,
                            std::int32_t priority);

    // --- set by the bring-up before the start --------------------------------
    void SetOwnVeskId(std::uint32_t id) { m_link.SetOwnVeskId(id); }
    std::uint32_t OwnVeskId() const { return m_link.OwnVeskId(); }
    void SetBridgeInterface(std::uint32_t interfaceId) { m_bridgeInterface = interfaceId; }
    void SetSlpRegistration(bool slp) { m_receivers.Roster().SetSlpRegistration(slp); }
    void SetProxyAddress(const CIPAddr &address) { m_proxyAddress = address; }
    // Told of every receiver bridged and removed; none with SLP registration.
    void SetRegistryServer(OrbekRegistryServer *server) { m_registry = server; }
    CIPAddr ProxyAddress() const { return m_proxyAddress; }
    // The link to the core; owned, closed first in the destructor.
    void SetInteractor(std::unique_ptr<VeskInteractor> interactor);
    VeskInteractor *Interactor() const { return m_link.Interactor(); }
    // Where frames go instead of the link (tests and fuzzing).
    void SetFrameWriter(CoreLink::FrameWriter writer) { m_link.SetFrameWriter(std::move(writer)); }
    // The core's proxy link, which StartProxy opens unless a link or a frame
    // writer is there already.
    void SetProxyPort(quint16 port) { m_link.SetProxyPort(port); }
    // Every frame to the core goes through it.
    CoreLink &Link() { return m_link; }
    // "major.minor.revision.build", as the server read it from its resource;
    // zeros until set.
    void SetVersionText(const QString &version) { m_versionText = version; }
    // SW_VERSION's value: four big-endian 16-bit numbers; a text of fewer
    // parts gets zeros after its first.
    static QByteArray SoftwareVersionBytes(const QString &version);

    // Set from the receiver thread, read once per tick by the agent thread.
    bool IsOtherProxySeen() const { return m_frames.IsOtherBridgeSeen(); }

    // At teardown, after the link is gone: every receiver's component is
    // unregistered and its sessions closed, without telling the registry's
    // clients (the registry server goes next).
    void TakeDownReceivers();

    // --- device lock --------------------------------------------------------
    // operation names the caller in the warning a failed try of
    // BridgedReceivers::kWarnFromMs
    // or more leaves.
    bool TryReadLock(const char *operation, int timeoutMs) { return m_receivers.TryReadLock(operation, timeoutMs); }
    bool TryWriteLock(const char *operation, int timeoutMs) { return m_receivers.TryWriteLock(operation, timeoutMs); }
    void UnlockDevices() { m_receivers.Unlock(); }

    // The receiver whose component is handle; the caller holds the lock.
    bool FindDeviceByHandle(std::uint32_t handle, std::uint32_t &veskId, BridgedDevice **entry = nullptr)
    {
        return m_receivers.FindByHandle(handle, veskId, entry);
    }
    std::size_t DeviceCount() const { return m_receivers.Count(); }
    // Requests filed for veskId under text (diagnostics and tests).
    std::size_t PendingFor(std::uint32_t veskId, const std::string &text);

    // The 250 ms sweep of unanswered commands.
    void CheckCommandTimeouts();

    // --- IAsyncSocketClient -------------------------------------------------
    // The bridge opens no socket of its own, so nothing should call these;
    // they only warn (and give a buffer back to the stack's socket server).
    void ReceivePacket(std::uint32_t handle, const CIPAddr &source, std::uint8_t *buffer,
                       std::uint32_t length) override;
    void SocketBad(std::uint32_t handle) override;

    // --- IVeskBridge --------------------------------------------------------
    void ReceivePacket_interactor(const VeskHeader &header, const QByteArray &datagram) override;
    void SendAsciiCommand(std::uint32_t veskId, std::string_view text) override;
    bool CheckPrimaryFrequencyLimits(std::uint32_t veskId, std::uint32_t frequencyKHz) override;
    void GenerateEvent(const ::PendingRequest &request) override;

    // What the frames of the core do; ReceivePacket_interactor dispatches
    // to it under the device lock.
    CoreFrameHandler &Frames() { return m_frames; }

    // --- CAcnBaseComponent --------------------------------------------------
    void Stop() override;

    // --- IACNConnectNotify ----------------------------------------------------
    void AcceptJoin(std::uint32_t localMember, const CSDTSessionID &session) override;
    void LeaveQueried(std::uint32_t localMember, const CSDTSessionID &session) override;
    void SocketFail(std::uint32_t localMember, const CSDTSessionID &session) override;
    void LostSequence(std::uint32_t localMember, const CSDTSessionID &session, std::uint32_t cause) override;
    void SessionExpired(std::uint32_t localMember, const CSDTSessionID &session) override;

    // --- IDMPNotify ------------------------------------------------------------
    void GetPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                     std::uint32_t size, const std::uint8_t *data, bool reliable) override;
    void GetPropSucceed(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                        std::uint32_t size, const std::uint8_t *data, bool reliable) override;
    void SetPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                     std::uint32_t size, const std::uint8_t *data, bool reliable) override;
    void SubscribeSucceed(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address) override;
    void SubscribeReject(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                         std::uint32_t size, const std::uint8_t *data) override;
    void Event(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address, std::uint32_t size,
               const std::uint8_t *data, bool reliable) override;
    void GetPropRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                        bool reliable) override;
    void SetPropRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                        std::uint32_t size, const std::uint8_t *data, bool reliable) override;
    void SubscribeRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address) override;
    void UnsubscribeRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address) override;

    // --- IDMPProxyNotify -------------------------------------------------------
    std::uint32_t GetPropertySize(std::uint32_t handle, const DMPAddress &address,
                                  std::uint32_t &dataType) override;
    std::uint32_t GetPropertySizeRange(std::uint32_t handle, const DMPAddress &range, std::uint32_t &dataType,
                                       std::uint32_t &itemCount) override;

    // --- RF scan (CVeskAcnDeviceScan.cpp) -------------------------------------
    // The 50 ms tick: lapses idle reservations; skips when the lock is busy.
    void ScanTick();
    // A controller has gone: the channels it reserved are released.
    void StopContinousScan(std::uint32_t handle, const CSDTSessionID &session);

protected:
    // Receivers and the bridge's bookkeeping, for the operations of the
    // other areas and their tests; the caller holds the device lock.
    BridgedReceivers::Table &Devices() { return m_receivers.All(); }
    ReceiverRoster &Roster() { return m_receivers.Roster(); }
    PropertyCommandPendingList &PendingCommands() { return m_pendingCommands; }
    CPortableDeviceList &DeviceSessions() { return m_deviceSessions; }
    PropertyTable &Properties() { return m_propertyTable; }

private:
    bool IsOwnHandle(std::uint32_t handle) const { return handle == GetComponentHandle(); }
    // 2 (not SW_VERSION: the component base answers) or 0 (answered).
    std::uint32_t ReplyOwnSoftwareVersion(const CSDTSessionID &session, std::uint32_t handle,
                                          const DMPAddress &address, bool reliable);
    // False for the own handle, whose results the component base handles;
    // a receiver never asked anything, so its results are only warned.
    bool WarnedForReceiver(std::uint32_t local, const char *warning);
    // A controller's session has ended, however: its subscriptions go with it.
    void DropControllerSession(std::uint32_t localMember, const CSDTSessionID &session);

    // --- IBridgeComponent: the frame handler's calls, device lock held ---------
    IDMP *ComponentDMP() const override { return DMP(); }
    std::uint32_t OwnHandle() const override { return GetComponentHandle(); }
    // Registers the receiver's component with the lock given up, and holds
    // it again on return.
    void AddDiscoveredDevice(std::uint32_t veskId, const ReceiverModel &model) override;
    void RemoveBridgedDevice(std::uint32_t handle, std::uint32_t veskId) override;
    // (CVeskAcnDeviceScan.cpp)
    bool ProcessReplyForScanMessages(std::string_view text, std::string_view body, std::uint32_t veskId) override;

    // A GET the bridge files for itself; the frame handler takes the answer.
    void QueryOwnProperty(std::uint32_t handle, std::uint32_t address);
    // Builds, files and sends the command of a receiver request; 0 or a DMP
    // reason. The caller holds the device lock.
    std::uint32_t SendCommandAndAddToList(const CSDTSessionID &session, std::uint32_t handle,
                                          const DMPAddress &address, bool reliable, std::uint32_t veskId,
                                          const PropertyRow &row, VeskCommandKind kind, std::uint32_t size,
                                          const std::uint8_t *value);
    // The subscriptions the bridge answers itself (meter rate, HARDWARE_ID).
    std::uint32_t SubscribeOwnValue(const CSDTSessionID &session, std::uint32_t handle, const DMPAddress &address,
                                    std::uint32_t veskId, const PropertyRow &row, std::uint32_t type,
                                    std::uint32_t size);
    void AcceptOnEventSession(const CSDTSessionID &session, std::uint32_t handle, const DMPAddress &address);
    // A receiver's event session: the joins of its subscribers answer what
    // waits for them as those of the bridge's own event sessions do.
    bool IsOtherEventSession(const CSDTSessionID &session) override;
    void SetMeterRate(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                      std::uint32_t size, const std::uint8_t *data, bool reliable, std::uint32_t veskId,
                      BridgedDevice &device);

    // RF scan; the caller holds the device lock unless noted.
    void ProcessGetRequestsForScanData(const CSDTSessionID &session, std::uint32_t handle, const DMPAddress &address,
                                       bool reliable, const ScanPropertyRow &row);
    void ProcessSetRequestsForScanData(const CSDTSessionID &session, std::uint32_t handle, const DMPAddress &address,
                                       std::uint32_t size, const std::uint8_t *data, bool reliable,
                                       const ScanPropertyRow &row);
    // Takes the lock itself and answers after giving it back; kind is
    // kVeskSubscribe or kVeskUnsubscribe.
    void ProcessSubscribeUnsubscribeRequestsForScanData(const CSDTSessionID &session, std::uint32_t handle,
                                                        const DMPAddress &address, const ScanPropertyRow &row,
                                                        VeskCommandKind kind);
    std::int32_t ProcessGetRequestForRFScannedData(const BridgedDevice &device, const DMPAddress &address,
                                                   const ScanPropertyRow &row);
    bool ProcessScanReserveAnswer(DeviceScanState &scan, int channel, std::string_view afterKeyword,
                                  std::string_view body);
    void ProcessScanDone(DeviceScanState &scan, int channel, std::uint32_t veskId);
    bool ParseRfLevelReply(BridgedDevice &device, std::string_view rest);
    void StoreRssiValue(BridgedDevice &device, std::uint32_t kHz, std::uint32_t level, int channel);
    void SendRssiEvent(BridgedDevice &device, const std::list<ScanSubscriber> &subscribers, int channel,
                       const std::array<std::int16_t, 100> &levels, std::uint32_t sliceStart,
                       std::uint32_t sliceEnd);
    void SendScanReserve(int channel, std::uint32_t veskId, DeviceScanState &scan);
    void SendScanRelease(int channel, std::uint32_t veskId, DeviceScanState &scan);
    bool GenerateScanRangeMessage(int channel, std::uint32_t veskId, DeviceScanState &scan);
    void StopScan(int channel, std::uint32_t veskId, DeviceScanState &scan);
    std::uint8_t ReleaseScanChannel(int channel, std::uint32_t value, std::uint32_t veskId, DeviceScanState &scan);

    OrbekRegistryServer *m_registry = nullptr;
    CPortableDeviceList m_deviceSessions;
    PropertyTable m_propertyTable;
    std::uint32_t m_bridgeInterface = 0;
    CIPAddr m_proxyAddress;
    BridgedReceivers m_receivers;
    CoreLink m_link;
    PropertyCommandPendingList m_pendingCommands;
    CoreFrameHandler m_frames{*this, m_receivers, m_link, m_pendingCommands, m_deviceSessions, m_propertyTable};
    QString m_versionText;
    std::vector<RfLevelText::Pair> m_rfLevelPairs; // reused: a sweep brings hundreds of messages
};
