#include "bridge/CVeskAcnDevice.h"

#include "bridge/BridgeLog.h"
#include "bridge/OrbekRegistryServer.h"
#include "bridge/VeskInteractor.h"
#include "bridge/VeskStreamCommands.h"
#include "acn/component/CDefaultACN.h"
#include "acn/dmp/CDMPProxy.h"
#include "acn/sdt/ISDT.h"
#include "acn/sockets/IAsyncSocketServ.h"
#include "bridge/PrintableText.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

using namespace BridgeLog;

} // namespace

CVeskAcnDevice::CVeskAcnDevice(CDLInterface *logSink) : CAcnComponent(logSink) {}

CVeskAcnDevice::~CVeskAcnDevice()
{
    // The link first: once it is gone no frame reaches what follows.
    m_link.Close();
}

void CVeskAcnDevice::SetInteractor(std::unique_ptr<VeskInteractor> interactor)
{
    m_link.SetInteractor(std::move(interactor));
}

bool CVeskAcnDevice::StartProxy(const CID &cid, const DCID &dcid, CDefaultACN *stack, std::uint32_t interfaceId,
                                std::int32_t priority)
{
    m_bridgeInterface = interfaceId;
    const std::int32_t interfaces[] = {std::int32_t(interfaceId)};
    const bool started = Start(cid, dcid, "ORBEK", "", stack, interfaces, 1, priority);
    if (started)
        debugLine(kProxy + QStringLiteral("Component Device Started!"));
    m_pendingCommands.SetSelfHandle(GetComponentHandle());
    if (stack && stack->SDT() && stack->Sockets()) {
        std::vector<std::uint32_t> sockets;
        stack->SDT()->GetSockets(true, sockets);
        CIPAddr address;
        if (!sockets.empty() && stack->Sockets()->GetSocketAddress(sockets.front(), address))
            m_proxyAddress = address;
    }
    m_link.Open(this);
    return started;
}

QByteArray CVeskAcnDevice::SoftwareVersionBytes(const QString &version)
{
    QStringList parts = version.split(QLatin1Char('.'));
    while (parts.size() < 4)
        parts.insert(1, QStringLiteral("0"));
    QByteArray bytes;
    for (int i = 0; i < 4; ++i) {
        const quint16 number = quint16(parts[i].toUInt());
        bytes.append(char(number >> 8));
        bytes.append(char(number & 0xFF));
    }
    return bytes;
}

std::size_t CVeskAcnDevice::PendingFor(std::uint32_t veskId, const std::string &text)
{
    const std::map<std::string, std::size_t> entries = m_pendingCommands.Entries(veskId);
    const auto entry = entries.find(text);
    return entry == entries.end() ? 0 : entry->second;
}

void CVeskAcnDevice::SendAsciiCommand(std::uint32_t veskId, std::string_view text)
{
    m_link.SendAsciiCommand(veskId, text);
}

void CVeskAcnDevice::CheckCommandTimeouts()
{
    m_pendingCommands.SetSelfHandle(GetComponentHandle());
    m_pendingCommands.SweepCommandTimeouts(DMP());
}

void CVeskAcnDevice::ReceivePacket_interactor(const VeskHeader &header, const QByteArray &datagram)
{
    if (!TryWriteLock("CVeskAcnDevice::ReceivePacket_interactor", kLockTimeoutMs))
        return;
    DispatchCoreFrame(header, datagram, m_frames);
    UnlockDevices();
}

void CVeskAcnDevice::AddDiscoveredDevice(std::uint32_t veskId, const ReceiverModel &model)
{
    CID cid;
    model.Cid(veskId, cid);
    const DCID dcid{std::string_view(model.dcid)};
    // Ids that differ only in their top byte make the same CID: a second
    // component under it would answer for the first.
    std::uint32_t collision = 0;
    if (m_receivers.FindCollision(veskId, cid, collision)) {
        warn(kError + QStringLiteral("Insertion of vesk device Failed for ") + hex(veskId) +
             QStringLiteral(" CidHandle: ") + hex(collision));
        return;
    }

    // Registering calls into DMP, discovery and the connection manager,
    // whose workers may be waiting for this lock in a request of ours.
    UnlockDevices();
    const std::uint32_t interfaces[] = {m_bridgeInterface};
    const std::string name(ReceiverModel::kComponentName);
    const bool slp = m_receivers.Roster().SlpRegistration();
    std::uint32_t handle = kNoHandle;
    bool registered = m_dmpProxy && m_dmpProxy->RegisterComponent(cid, dcid, false, name.c_str(), name.c_str(),
                                                                   handle, interfaces, 1, nullptr, nullptr,
                                                                   slp) == kDMPResultOk;
    if (!registered) {
        warn(kError + QStringLiteral("Couldn't register with DMP\n"));
    } else if (!m_deviceSessions.AddDevice(handle, CAcnBaseComponent::Connect(), std::int32_t(m_bridgeInterface))) {
        warn(kError + QStringLiteral("Couldn't add device!in ACN with VESK ID: ") + hex(veskId));
        if (IDiscovery *discovery = Discovery())
            discovery->RemoveComponent(handle, 1, std::int32_t(m_bridgeInterface), true);
        m_dmpProxy->UnregisterComponent(handle, interfaces, 1);
        registered = false;
    }
    if (!TryWriteLock("CVeskAcnDevice::AddDiscoveredDevice", kLockTimeoutMs)) {
        if (registered) {
            m_deviceSessions.RemoveDevice(handle, CAcnBaseComponent::Connect());
            m_dmpProxy->UnregisterComponent(handle, interfaces, 1);
        }
        // The frame's handling gives the lock back when it ends.
        m_receivers.Relock();
        return;
    }
    if (!registered)
        return;
    debugLine(kProxy + QStringLiteral("added the discovered device in ACN with VESK ID: ") + hex(veskId));

    m_receivers.Add(veskId, handle, cid, model);
    m_receivers.Roster().Bridged(veskId);
    debugLine(kProxy + QStringLiteral("Discovered Device DEVICE CID handle: ") + hex(handle) +
              QStringLiteral(" VeskId ") + hex(veskId));

    SendAsciiCommand(veskId, VeskStreamCommands::MeterCommand(1, m_receivers.MeterUnitsOf(veskId, 1)));
    QueryOwnProperty(handle, CoreFrameHandler::kFreqBand);
    QueryOwnProperty(handle, CoreFrameHandler::kBandLimits);

    if (m_registry && !slp) {
        UnlockDevices();
        m_registry->AddDeviceInfo(cid, dcid, QString::fromLatin1(name.c_str()), QString::fromLatin1(name.c_str()),
                                  m_proxyAddress);
        m_receivers.Relock();
    }
}

void CVeskAcnDevice::QueryOwnProperty(std::uint32_t handle, std::uint32_t address)
{
    const CSDTSessionID session(GetComponentHandle(), std::int32_t(m_bridgeInterface), 1, 0);
    GetPropRequest(session, handle, DMPAddress(address), true);
}

void CVeskAcnDevice::RemoveBridgedDevice(std::uint32_t handle, std::uint32_t veskId)
{
    BridgedDevice *device = m_receivers.Find(veskId);
    const std::uint32_t interfaces[] = {m_bridgeInterface};
    // The subscribers hear it on the receiver's event session, which goes next.
    if (device)
        device->scan.NotifyReleased(this);
    ForgetWaitingOn(handle);
    if (!m_deviceSessions.RemoveDevice(handle, CAcnBaseComponent::Connect())) {
        warn(kError + QStringLiteral("Couldn't remove device! ") + hex(veskId));
    } else if (!m_dmpProxy || m_dmpProxy->UnregisterComponent(handle, interfaces, 1) != kDMPResultOk) {
        warn(kError + QStringLiteral("Couldn't UnRegister device! ") + hex(veskId));
    } else if (device) {
        const CID cid = device->cid;
        m_receivers.Erase(veskId);
        m_pendingCommands.RemoveEntryFromOuterMap(veskId);
        debugLine(kProxy + QStringLiteral("Device has been removed from proxy Device map"));
        if (m_registry && !m_receivers.Roster().SlpRegistration())
            m_registry->SendDeviceRemoved(cid);
        m_receivers.Roster().Removed(veskId);
        return;
    }
    m_receivers.Roster().Forget(veskId);
}

void CVeskAcnDevice::TakeDownReceivers()
{
    if (!TryWriteLock("CVeskAcnDevice::TakeDownReceivers", kLockTimeoutMs))
        return;
    const std::uint32_t interfaces[] = {m_bridgeInterface};
    for (const auto &[id, device] : m_receivers.All()) {
        ForgetWaitingOn(device.handle);
        m_deviceSessions.RemoveDevice(device.handle, CAcnBaseComponent::Connect());
        if (m_dmpProxy)
            m_dmpProxy->UnregisterComponent(device.handle, interfaces, 1);
        m_pendingCommands.RemoveEntryFromOuterMap(id);
        m_receivers.Roster().Removed(id);
    }
    m_receivers.Clear();
    UnlockDevices();
}

// Its one caller, the set-text builder, runs under SetPropRequest's write
// lock; taking the lock again here would only add a way to fail.
bool CVeskAcnDevice::CheckPrimaryFrequencyLimits(std::uint32_t veskId, std::uint32_t frequencyKHz)
{
    return m_receivers.CheckPrimaryFrequencyLimits(veskId, frequencyKHz);
}

void CVeskAcnDevice::GenerateEvent(const ::PendingRequest &request)
{
    CSDTSessionID eventSession;
    IDMP *dmp = DMP();
    if (!dmp || !m_deviceSessions.GetEventSession(request.handle, eventSession)) {
        warn(kError + QStringLiteral("GenerateEvent: Not Able to generate event for ACN Device"));
        return;
    }
    const DMPValueInfo info{request.rowType, request.rowSize, 0};
    dmp->Event(eventSession, request.session.GetLeader(), request.address, std::uint32_t(request.value.size()),
               request.value.data(), &info, true, true);
}

void CVeskAcnDevice::ReceivePacket(std::uint32_t, const CIPAddr &, std::uint8_t *buffer, std::uint32_t)
{
    warn(kError + QStringLiteral("Withing CVeskAcnDevice::ReceivePacket - who is calling this ???  - you "
                                 "shouldn't see this"));
    // The buffer is ours now; kept, the socket server's pool would shrink.
    if (buffer && m_stack && m_stack->Sockets())
        m_stack->Sockets()->ReleaseBuffer(buffer, 0);
}

void CVeskAcnDevice::SocketBad(std::uint32_t)
{
    warn(kError + QStringLiteral("     SocketBad    !!!!!!!"));
}

void CVeskAcnDevice::Stop()
{
    // Refused inside a callback; the sessions stay with the running component.
    if (InOwnCallback()) {
        CAcnComponent::Stop();
        return;
    }
    CAcnComponent::Stop();
    m_deviceSessions.EmptyList();
}

void CVeskAcnDevice::AcceptJoin(std::uint32_t localMember, const CSDTSessionID &session)
{
    CallbackScope scope(this);
    IACNConnect *connect = CAcnBaseComponent::Connect();
    if (!connect || !connect->AcceptConnect(localMember, session)) {
        warn(kError + QStringLiteral("AcceptJoin failed!!"));
        return;
    }
    debugLine(kProxy + QStringLiteral("Joining session") + hex(session.GetSessionNumber()) +
              QStringLiteral(" lead by ") + QString::fromStdString(CIDText(session.GetLeader())) +
              hex(session.GetLeader()));
    if (IsOwnHandle(localMember))
        return;
    if (!m_deviceSessions.AddLeaderSession(localMember, session))
        warn(kError + QStringLiteral("Failed to add leader session!"));
    CSDTSessionID eventSession;
    if (!m_deviceSessions.GetEventSession(localMember, eventSession)) {
        warn(kError + QStringLiteral("Failed to get event session!"));
        return;
    }
    connect->AddMember(eventSession, session.GetLeader(), nullptr);
}

// Runs after the controller's scan is released: the receiver ends the scan
// before it is told to stop the streams the controller held.
void CVeskAcnDevice::DropControllerSession(std::uint32_t localMember, const CSDTSessionID &session)
{
    m_pendingCommands.RemoveSubscriptionsOnAcnDeviceExpiry(this, session);
    if (IsOwnHandle(localMember))
        return;
    // Its accepts have nobody left to reach.
    ForgetWaiting(session.GetLeader(), localMember);
    m_deviceSessions.RemoveLeaderSession(localMember, session);
}

void CVeskAcnDevice::LeaveQueried(std::uint32_t localMember, const CSDTSessionID &session)
{
    CallbackScope scope(this);
    CAcnComponent::LeaveQueried(localMember, session);
    // Nobody is left to release what the controller reserved.
    StopContinousScan(localMember, session);
    DropControllerSession(localMember, session);
}

// A session lost any other way ends the controller's subscriptions as a
// leave does: nobody would unsubscribe them, and the receiver's streams
// would run for a subscriber that is gone.
void CVeskAcnDevice::SocketFail(std::uint32_t localMember, const CSDTSessionID &session)
{
    CallbackScope scope(this);
    StopContinousScan(localMember, session);
    CAcnComponent::SocketFail(localMember, session);
    DropControllerSession(localMember, session);
}

void CVeskAcnDevice::LostSequence(std::uint32_t localMember, const CSDTSessionID &session, std::uint32_t cause)
{
    CallbackScope scope(this);
    StopContinousScan(localMember, session);
    CAcnComponent::LostSequence(localMember, session, cause);
    DropControllerSession(localMember, session);
}

void CVeskAcnDevice::SessionExpired(std::uint32_t localMember, const CSDTSessionID &session)
{
    CallbackScope scope(this);
    StopContinousScan(localMember, session);
    CAcnComponent::SessionExpired(localMember, session);
    DropControllerSession(localMember, session);
}

bool CVeskAcnDevice::WarnedForReceiver(std::uint32_t local, const char *warning)
{
    if (IsOwnHandle(local))
        return false;
    warn(kError + QLatin1String(warning));
    return true;
}

void CVeskAcnDevice::GetPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                 std::uint32_t size, const std::uint8_t *data, bool reliable)
{
    CallbackScope scope(this);
    if (!WarnedForReceiver(session.GetLeader(), "Inside the Get Property Fail - WHY ???"))
        CAcnComponent::GetPropFail(session, sender, address, size, data, reliable);
}

void CVeskAcnDevice::GetPropSucceed(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                    std::uint32_t size, const std::uint8_t *data, bool reliable)
{
    CallbackScope scope(this);
    if (!WarnedForReceiver(session.GetLeader(), "Inside the Get Property Succeed - WHY??"))
        CAcnComponent::GetPropSucceed(session, sender, address, size, data, reliable);
}

void CVeskAcnDevice::SetPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                 std::uint32_t size, const std::uint8_t *data, bool reliable)
{
    CallbackScope scope(this);
    if (!WarnedForReceiver(session.GetLeader(), "Inside the Set Property Fail - WHY???"))
        CAcnComponent::SetPropFail(session, sender, address, size, data, reliable);
}

void CVeskAcnDevice::SubscribeSucceed(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address)
{
    CallbackScope scope(this);
    if (!WarnedForReceiver(local, "Inside the Subscribe Succeed - WHY???"))
        CAcnComponent::SubscribeSucceed(session, local, address);
}

void CVeskAcnDevice::SubscribeReject(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                     std::uint32_t size, const std::uint8_t *data)
{
    CallbackScope scope(this);
    if (!WarnedForReceiver(session.GetLeader(), "Inside the Subscribe Reject - WHY??"))
        CAcnComponent::SubscribeReject(session, sender, address, size, data);
}

void CVeskAcnDevice::Event(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                           std::uint32_t size, const std::uint8_t *data, bool reliable)
{
    CallbackScope scope(this);
    if (!WarnedForReceiver(session.GetLeader(), "Inside the Event message function call - WHY ??"))
        CAcnComponent::Event(session, sender, address, size, data, reliable);
}

std::uint32_t CVeskAcnDevice::ReplyOwnSoftwareVersion(const CSDTSessionID &session, std::uint32_t handle,
                                                      const DMPAddress &address, bool reliable)
{
    if (address.address != kSwVersion)
        return kDMPReasonNoSuchProperty;
    const QByteArray bytes = SoftwareVersionBytes(m_versionText);
    const DMPValueInfo info{DMPfixBinOb, std::uint32_t(bytes.size()), 0};
    if (IDMP *dmp = DMP())
        dmp->GetPropertyReply(session, handle, address, std::uint32_t(bytes.size()),
                              reinterpret_cast<const std::uint8_t *>(bytes.constData()), &info, true, reliable);
    return kDMPReasonSuccess;
}

void CVeskAcnDevice::GetPropRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                                    bool reliable)
{
    CallbackScope scope(this);
    if (IsOwnHandle(local)) {
        if (ReplyOwnSoftwareVersion(session, local, address, reliable) != kDMPReasonSuccess)
            CAcnComponent::GetPropRequest(session, local, address, reliable);
        return;
    }
    if (!TryWriteLock("CVeskAcnDevice::GetPropRequest", kLockTimeoutMs))
        return;
    std::uint32_t veskId = 0;
    BridgedDevice *device = nullptr;
    const bool known = FindDeviceByHandle(local, veskId, &device);
    // Scan addresses have no receiver command, so no row to look for.
    const ScanPropertyRow *scanRow = PropertyTable::FindScanPropertyRow(address.address);
    const PropertyRow *row = known && !scanRow ? m_propertyTable.FindPropertyRow(address.address, local) : nullptr;
    IDMP *dmp = DMP();
    std::uint8_t reason = kDMPReasonNoSuchProperty;
    if (device && VeskStreamCommands::IsMeterRate(address.address)) {
        // The bridge keeps the rate; for a receiver it does not know (one
        // removed, say) there is nothing to tell.
        const std::uint32_t rate = device->MeterRate(address.address);
        const DMPValueInfo info{DMPu4int, sizeof rate, 0};
        if (dmp)
            dmp->GetPropertyReply(session, local, address, sizeof rate, reinterpret_cast<const std::uint8_t *>(&rate),
                                  &info, true, reliable);
        reason = kDMPReasonSuccess;
    } else if (scanRow) {
        // Answered now, or for a reservation when the receiver grants it.
        ProcessGetRequestsForScanData(session, local, address, reliable, *scanRow);
        reason = kDMPReasonSuccess;
    } else if (row) {
        reason = std::uint8_t(SendCommandAndAddToList(session, local, address, reliable, veskId, *row, kVeskGet, 0,
                                                      nullptr));
    }
    if (reason != kDMPReasonSuccess && dmp)
        dmp->GetPropertyFail(session, local, address, 1, &reason, true, reliable);
    UnlockDevices();
}

std::uint32_t CVeskAcnDevice::SendCommandAndAddToList(const CSDTSessionID &session, std::uint32_t handle,
                                                      const DMPAddress &address, bool reliable, std::uint32_t veskId,
                                                      const PropertyRow &row, VeskCommandKind kind,
                                                      std::uint32_t size, const std::uint8_t *value)
{
    const std::uint32_t built =
        m_propertyTable.ConstructAsciiCommandPacket(address.address, kind, size, value, veskId, this);
    if (built != kDMPReasonSuccess)
        return built;
    if (address.address == VeskStreamCommands::kRestart) {
        if (size != 1 || !value || value[0] != 1)
            return kDMPReasonDataError;
        m_link.SendReboot(veskId);
        return kDMPReasonSuccess;
    }
    const std::string text(m_propertyTable.Command());
    const bool running = m_pendingCommands.PrepareCommandAndAddToList(
        session, handle, address, reliable ? 1 : 0, row, row.type, row.size, 1, veskId, text, value, size);
    if (running) {
        if (VeskStreamCommands::AcceptsOnRunningStream(row, text))
            AcceptOnEventSession(session, handle, address);
        return kDMPReasonSuccess;
    }
    bool acceptNow = false;
    const std::string command =
        VeskStreamCommands::FirstCommand(row, text, m_receivers.IsDualChannel(veskId),
                                         m_receivers.MeterUnitsOf(veskId, 1), m_receivers.MeterUnitsOf(veskId, 2),
                                         acceptNow);
    if (command.rfind("* METER", 0) == 0 && kind == kVeskSubscribe)
        debugLine(QStringLiteral("METERING ************* ") + QString::fromStdString(command));
    SendAsciiCommand(veskId, command);
    if (acceptNow)
        AcceptOnEventSession(session, handle, address);
    return kDMPReasonSuccess;
}

void CVeskAcnDevice::AcceptOnEventSession(const CSDTSessionID &session, std::uint32_t handle,
                                          const DMPAddress &address)
{
    CSDTSessionID eventSession;
    IDMP *dmp = DMP();
    if (!dmp || !m_deviceSessions.GetEventSession(handle, eventSession)) {
        warn(kError + QStringLiteral("SendCommandAndAddToList: Event Session not found \n"));
        return;
    }
    AcceptWhenJoined(eventSession, session, address);
}

bool CVeskAcnDevice::IsOtherEventSession(const CSDTSessionID &session)
{
    CSDTSessionID eventSession;
    return !IsOwnHandle(session.GetLeader()) && m_deviceSessions.GetEventSession(session.GetLeader(), eventSession) &&
           eventSession == session;
}

std::uint32_t CVeskAcnDevice::SubscribeOwnValue(const CSDTSessionID &session, std::uint32_t handle,
                                                const DMPAddress &address, std::uint32_t veskId,
                                                const PropertyRow &row, std::uint32_t type, std::uint32_t size)
{
    const std::uint32_t built =
        m_propertyTable.ConstructAsciiCommandPacket(address.address, kVeskSubscribe, 0, nullptr, veskId, this);
    if (built != kDMPReasonSuccess)
        return built;
    m_pendingCommands.PrepareCommandAndAddToList(session, handle, address, 1, row, type, size, 1, veskId,
                                                 std::string(m_propertyTable.Command()), nullptr, 0);
    AcceptOnEventSession(session, handle, address);
    return kDMPReasonSuccess;
}

void CVeskAcnDevice::SubscribeRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address)
{
    CallbackScope scope(this);
    if (IsOwnHandle(local)) {
        CAcnComponent::SubscribeRequest(session, local, address);
        return;
    }
    if (const ScanPropertyRow *scanRow = PropertyTable::FindScanPropertyRow(address.address)) {
        ProcessSubscribeUnsubscribeRequestsForScanData(session, local, address, *scanRow, kVeskSubscribe);
        return;
    }
    IDMP *dmp = DMP();
    // The whole request under the lock: the property table's command buffer
    // and the receiver's entry are shared with the other threads.
    std::uint32_t veskId = 0;
    BridgedDevice *device = nullptr;
    const bool locked = TryWriteLock("CVeskAcnDevice::SubscribeRequest", kLockTimeoutMs);
    const bool known = locked && FindDeviceByHandle(local, veskId, &device);
    const PropertyRow *row = known ? m_propertyTable.FindPropertyRow(address.address, local) : nullptr;
    std::uint8_t reason = kDMPReasonNoSuchProperty;
    bool acceptMeter = false;
    if (row && !PropertyTable::FindScanPropertyRow(address.address)) {
        if (VeskStreamCommands::IsMeterRate(address.address))
            reason = std::uint8_t(SubscribeOwnValue(session, local, address, veskId, *row, DMPu4int, 4));
        else if (address.address == VeskStreamCommands::kHardwareId)
            reason = std::uint8_t(SubscribeOwnValue(session, local, address, veskId, *row, DMPu1int, 1));
        else if (row->kind == PropertyRow::kNoStream)
            reason = kDMPReasonSubscriptionRefused;
        else {
            // Events go out on the receiver's event session: the subscriber
            // joins it before anything is accepted there.
            CSDTSessionID eventSession;
            IACNConnect *connect = CAcnBaseComponent::Connect();
            ISDT *sdt = m_stack ? m_stack->SDT() : nullptr;
            if (connect && m_deviceSessions.GetEventSession(local, eventSession) &&
                !(sdt && sdt->IsMember(session.GetLeader(), eventSession)))
                connect->AddMember(eventSession, session.GetLeader(), nullptr);
            reason = std::uint8_t(SendCommandAndAddToList(session, local, address, true, veskId, *row,
                                                          kVeskSubscribe, 0, nullptr));
            acceptMeter = reason == kDMPReasonSuccess && row->kind == PropertyRow::kMeter;
        }
    }
    if (locked)
        UnlockDevices();
    if (reason != kDMPReasonSuccess) {
        if (dmp)
            dmp->RejectSubscription(session, local, address, 1, &reason, true);
        return;
    }
    // Update subscriptions were accepted as they were filed.
    if (acceptMeter)
        AcceptOnEventSession(session, local, address);
}

void CVeskAcnDevice::UnsubscribeRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address)
{
    CallbackScope scope(this);
    if (IsOwnHandle(local)) {
        CAcnComponent::UnsubscribeRequest(session, local, address);
        return;
    }
    // A request still waiting for the join must not be accepted after the
    // unsubscribe; it is answered now instead.
    RefuseWaiting(session.GetLeader(), local, address.address);
    if (const ScanPropertyRow *scanRow = PropertyTable::FindScanPropertyRow(address.address)) {
        ProcessSubscribeUnsubscribeRequestsForScanData(session, local, address, *scanRow, kVeskUnsubscribe);
        return;
    }
    if (!TryWriteLock("CVeskAcnDevice::UnsubscribeRequest", kLockTimeoutMs))
        return;
    std::uint32_t veskId = 0;
    const bool known = FindDeviceByHandle(local, veskId);
    const PropertyRow *row = known ? m_propertyTable.FindPropertyRow(address.address, local) : nullptr;
    if (!row) {
        warn(kError + QStringLiteral("UnsubscribeRequest: ERROR finding property or VESK device, DMP address ") +
             hex(address.address));
    } else if (m_propertyTable.ConstructAsciiCommandPacket(address.address, kVeskUnsubscribe, 0, nullptr, veskId,
                                                           this) == kDMPReasonSuccess) {
        const std::string stop(m_propertyTable.Command());
        const bool last = m_pendingCommands.RemoveCommandAndListIfRequired(veskId, row->name, local, row->kind,
                                                                           address, session);
        const bool ownValue = VeskStreamCommands::IsMeterRate(address.address) ||
                              address.address == VeskStreamCommands::kHardwareId;
        if (last && !ownValue && !stop.empty())
            SendAsciiCommand(veskId, stop);
    }
    UnlockDevices();
}

void CVeskAcnDevice::SetPropRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                                    std::uint32_t size, const std::uint8_t *data, bool reliable)
{
    CallbackScope scope(this);
    if (IsOwnHandle(local)) {
        if (address.address == kSwVersion) {
            const std::uint8_t reason = kDMPReasonNotWritable;
            if (IDMP *dmp = DMP())
                dmp->SetPropertyFail(session, local, address, 1, &reason, true, reliable);
        } else {
            CAcnComponent::SetPropRequest(session, local, address, size, data, reliable);
        }
        return;
    }
    // The write side: a set changes the receiver's stored values and files
    // a request, and the FREQUENCY check relies on the lock being held.
    if (!TryWriteLock("CVeskAcnDevice::SetPropRequest", kLockTimeoutMs))
        return;
    std::uint32_t veskId = 0;
    BridgedDevice *device = nullptr;
    const bool known = FindDeviceByHandle(local, veskId, &device);
    const ScanPropertyRow *scanRow = PropertyTable::FindScanPropertyRow(address.address);
    const PropertyRow *row = known && !scanRow ? m_propertyTable.FindPropertyRow(address.address, local) : nullptr;
    std::uint32_t reason = kDMPReasonSuccess;
    if (scanRow) {
        ProcessSetRequestsForScanData(session, local, address, size, data, reliable, *scanRow);
    } else if (!row) {
        reason = kDMPReasonNoSuchProperty;
    } else if (VeskStreamCommands::RefusesTxIrPower(address.address, device->secondFamily,
                                                    size >= 1 && data ? data[0] : 0)) {
        reason = kDMPReasonDataError;
    } else if (VeskStreamCommands::IsMeterRate(address.address)) {
        SetMeterRate(session, local, address, size, data, reliable, veskId, *device);
    } else {
        reason = SendCommandAndAddToList(session, local, address, reliable, veskId, *row, kVeskSet, size, data);
    }
    if (reason != kDMPReasonSuccess) {
        const std::uint8_t reasonByte = std::uint8_t(reason);
        if (IDMP *dmp = DMP())
            dmp->SetPropertyFail(session, local, address, 1, &reasonByte, true, reliable);
    }
    UnlockDevices();
}

void CVeskAcnDevice::SetMeterRate(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                                  std::uint32_t size, const std::uint8_t *data, bool reliable, std::uint32_t veskId,
                                  BridgedDevice &device)
{
    std::uint32_t rate = 0;
    if (size == sizeof rate && data)
        std::memcpy(&rate, data, sizeof rate);
    IDMP *dmp = DMP();
    if (size != sizeof rate || !data || rate > VeskStreamCommands::kMaxMeterRateMs) {
        const std::uint8_t reason = kDMPReasonDataError;
        if (dmp)
            dmp->SetPropertyFail(session, local, address, 1, &reason, true, reliable);
        return;
    }
    device.storedValues[address.address].assign(data, data + size);
    const int channel = VeskStreamCommands::MeterRateChannel(address.address);
    if (m_pendingCommands.IsMeteringEnabled(channel, veskId))
        SendAsciiCommand(veskId, VeskStreamCommands::MeterCommand(channel, VeskStreamCommands::MeterUnits(rate)));
    CSDTSessionID eventSession;
    if (dmp && m_deviceSessions.GetEventSession(local, eventSession))
        m_pendingCommands.NotifyMeteringThrottleSubscribers(dmp, eventSession, local, address.address, size, data);
}

std::uint32_t CVeskAcnDevice::GetPropertySize(std::uint32_t handle, const DMPAddress &address,
                                              std::uint32_t &dataType)
{
    CallbackScope scope(this);
    if (IsOwnHandle(handle)) {
        if (address.address != kSwVersion)
            return CAcnComponent::GetPropertySize(handle, address, dataType);
        const PropertyRow *row = m_propertyTable.FindPropertyRow(kSwVersion, 0);
        if (!row)
            return std::uint32_t(-1);
        dataType = row->type;
        return row->size;
    }
    if (const ScanPropertyRow *scan = PropertyTable::FindScanPropertyRow(address.address)) {
        dataType = scan->type;
        return scan->size;
    }
    if (const PropertyRow *row = m_propertyTable.FindPropertyRow(address.address, handle)) {
        dataType = row->type;
        return row->size;
    }
    dataType = DMPUknown;
    return 1;
}

std::uint32_t CVeskAcnDevice::GetPropertySizeRange(std::uint32_t handle, const DMPAddress &range,
                                                   std::uint32_t &dataType, std::uint32_t &itemCount)
{
    CallbackScope scope(this);
    (void)itemCount;
    warn(kError + QStringLiteral("Inside the Get Property Size Range - Not supported in proxy"));
    return GetPropertySize(handle, range, dataType);
}
