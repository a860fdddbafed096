#include "bridge/CVeskAcnDevice.h"

#include "bridge/VeskInteractor.h"
#include "common/debug/DebugFlag.h"
#include "server/VersionInfo.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QStringList>

namespace {

const QString kProxy = QStringLiteral(">>>     PROXY: ");
const QString kError = QStringLiteral(">>>     PROXY: [ERROR] ");

QString hex(std::uint32_t value)
{
    return QString::number(value, 16);
}

void warn(const QString &line)
{
    qWarning().noquote() << line;
}

void debugLine(const QString &line)
{
    if (vesk::debugEnabled())
        qDebug().noquote() << line;
}

} // namespace

CVeskAcnDevice::CVeskAcnDevice(CDLInterface *logSink) : CAcnComponent(logSink) {}

CVeskAcnDevice::~CVeskAcnDevice()
{
    // The link first: once it is gone no frame reaches what follows.
    m_interactor.reset();
}

void CVeskAcnDevice::SetInteractor(std::unique_ptr<VeskInteractor> interactor)
{
    m_interactor = std::move(interactor);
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

bool CVeskAcnDevice::TryReadLock(const char *operation, int timeoutMs)
{
    if (m_deviceLock.tryLockForRead(timeoutMs))
        return true;
    if (timeoutMs >= kWarnFromMs)
        warn(kProxy + QStringLiteral("CVeskAcnDevice ") + QLatin1String(operation) +
             QStringLiteral(" failed to obtain READ lock, timeout: ") + QString::number(timeoutMs));
    return false;
}

bool CVeskAcnDevice::TryWriteLock(const char *operation, int timeoutMs)
{
    if (m_deviceLock.tryLockForWrite(timeoutMs))
        return true;
    if (timeoutMs >= kWarnFromMs)
        warn(kProxy + QStringLiteral("CVeskAcnDevice ") + QLatin1String(operation) +
             QStringLiteral(" failed to obtain WRITE lock, timeout: ") + QString::number(timeoutMs));
    return false;
}

bool CVeskAcnDevice::FindDeviceByHandle(std::uint32_t handle, std::uint32_t &veskId, BridgedDevice **entry)
{
    for (auto &[id, device] : m_devices) {
        if (device.handle == handle) {
            veskId = id;
            if (entry)
                *entry = &device;
            return true;
        }
    }
    return false;
}

void CVeskAcnDevice::SendFrame(const QByteArray &payload, quint16 trId, quint16 protId, std::uint32_t destId)
{
    const BridgeFrame frame = BridgeFrames::Frame(m_ownVeskId, destId, protId, payload, trId);
    if (m_frameWriter)
        m_frameWriter(frame);
    else if (m_interactor)
        m_interactor->writeFrame(frame.header, frame.payload);
}

void CVeskAcnDevice::SendAsciiCommand(std::uint32_t veskId, std::string_view text)
{
    debugLine(kProxy + QStringLiteral("Ascii sent (") + hex(veskId) + QStringLiteral(") ") +
              QString::fromLatin1(text.data(), int(text.size())));
    SendFrame(QByteArray(text.data(), int(text.size())), 0, PROT_ASCII, veskId);
}

void CVeskAcnDevice::SendLinkInfo()
{
    const BridgeFrame frame = BridgeFrames::LinkInfo(m_ownVeskId);
    SendFrame(frame.payload, 0, PROT_LNKINFO, 0);
}

void CVeskAcnDevice::RequestDeviceList()
{
    const BridgeFrame frame = BridgeFrames::DeviceListRequest(m_ownVeskId);
    SendFrame(frame.payload, 0, PROT_COMMAND, 0);
}

void CVeskAcnDevice::TerminateApp()
{
    const BridgeFrame frame = BridgeFrames::TerminateApp(m_ownVeskId);
    SendFrame(frame.payload, 0, PROT_COMMAND, 0);
    warn(kProxy + QStringLiteral("CVeskAcnDevice::TerminateApp !!!"));
}

void CVeskAcnDevice::SendReboot(std::uint32_t receiverId)
{
    const quint16 trId = quint16(QRandomGenerator::global()->bounded(65536));
    const BridgeFrame frame = BridgeFrames::Reboot(m_ownVeskId, receiverId, trId);
    SendFrame(frame.payload, trId, PROT_DOWNLOAD, receiverId);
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
    DispatchCoreFrame(header, datagram, *this);
    UnlockDevices();
}

void CVeskAcnDevice::ProcessDeviceList(const VeskHeader &, const QByteArray &datagram)
{
    const ReceiverRoster::ListOutcome outcome = m_roster.ProcessDeviceList(BridgeFrames::DeviceListIds(datagram));
    for (const std::uint32_t id : outcome.queries)
        SendAsciiCommand(id, "* GET MODEL_NAME *");
    for (const std::uint32_t id : outcome.unanswered)
        warn(kError + QStringLiteral("No response for GET MODEL_NAME, retyring (") + hex(id) + QStringLiteral(")"));
    if (outcome.otherBridgeSeen)
        SetOtherProxySeen();
    if (outcome.remove) {
        const auto device = m_devices.find(*outcome.remove);
        if (device != m_devices.end())
            RemoveBridgedDevice(device->second.handle, *outcome.remove);
    }
}

void CVeskAcnDevice::ProcessAsciiMsgReceived(const VeskHeader &, const QByteArray &)
{
    // Receivers' replies become DMP answers once receivers are registered.
}

void CVeskAcnDevice::RemoveBridgedDevice(std::uint32_t handle, std::uint32_t veskId)
{
    const auto device = m_devices.find(veskId);
    if (device != m_devices.end()) {
        if (!m_deviceSessions.RemoveDevice(handle, CAcnBaseComponent::Connect())) {
            warn(kError + QStringLiteral("Couldn't remove device! ") + hex(veskId));
        } else {
            m_devices.erase(device);
            m_pendingCommands.RemoveEntryFromOuterMap(veskId);
            m_roster.Removed(veskId);
            debugLine(kProxy + QStringLiteral("Device has been removed from proxy Device map"));
            return;
        }
    }
    m_roster.Removed(veskId);
}

bool CVeskAcnDevice::CheckPrimaryFrequencyLimits(std::uint32_t veskId, std::uint32_t frequencyKHz)
{
    if (!TryReadLock("CVeskAcnDevice::CheckPrimaryFrequencyLimits", kLockTimeoutMs))
        return false;
    const auto device = m_devices.find(veskId);
    bool ok = device != m_devices.end();
    if (ok && !device->second.scan.IsInBand(frequencyKHz)) {
        warn(kError + QStringLiteral("Attempt to set freq out of limits: ") + QString::number(frequencyKHz));
        ok = false;
    } else if (ok && frequencyKHz % 25 != 0) {
        warn(kError + QStringLiteral("Attempt to set freq with invalid setp size: ") +
             QString::number(frequencyKHz));
        ok = false;
    }
    UnlockDevices();
    return ok;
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

void CVeskAcnDevice::Stop()
{
    CAcnComponent::Stop();
    m_deviceSessions.EmptyList();
}

void CVeskAcnDevice::AcceptJoin(std::uint32_t localMember, const CSDTSessionID &session)
{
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

void CVeskAcnDevice::DropControllerSession(std::uint32_t localMember, const CSDTSessionID &session)
{
    m_pendingCommands.RemoveSubscriptionsOnAcnDeviceExpiry(this, session);
    if (!IsOwnHandle(localMember))
        m_deviceSessions.RemoveLeaderSession(localMember, session);
}

void CVeskAcnDevice::LeaveQueried(std::uint32_t localMember, const CSDTSessionID &session)
{
    CAcnComponent::LeaveQueried(localMember, session);
    DropControllerSession(localMember, session);
}

// A session lost any other way ends the controller's subscriptions as a
// leave does: nobody would unsubscribe them, and the receiver's streams
// would run for a subscriber that is gone.
void CVeskAcnDevice::SocketFail(std::uint32_t localMember, const CSDTSessionID &session)
{
    CAcnComponent::SocketFail(localMember, session);
    DropControllerSession(localMember, session);
}

void CVeskAcnDevice::LostSequence(std::uint32_t localMember, const CSDTSessionID &session, std::uint32_t cause)
{
    CAcnComponent::LostSequence(localMember, session, cause);
    DropControllerSession(localMember, session);
}

void CVeskAcnDevice::SessionExpired(std::uint32_t localMember, const CSDTSessionID &session)
{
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
    if (!WarnedForReceiver(session.GetLeader(), "Inside the Get Property Fail - WHY ???"))
        CAcnComponent::GetPropFail(session, sender, address, size, data, reliable);
}

void CVeskAcnDevice::GetPropSucceed(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                    std::uint32_t size, const std::uint8_t *data, bool reliable)
{
    if (!WarnedForReceiver(session.GetLeader(), "Inside the Get Property Succeed - WHY??"))
        CAcnComponent::GetPropSucceed(session, sender, address, size, data, reliable);
}

void CVeskAcnDevice::SetPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                 std::uint32_t size, const std::uint8_t *data, bool reliable)
{
    if (!WarnedForReceiver(session.GetLeader(), "Inside the Set Property Fail - WHY???"))
        CAcnComponent::SetPropFail(session, sender, address, size, data, reliable);
}

void CVeskAcnDevice::SubscribeSucceed(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address)
{
    if (!WarnedForReceiver(local, "Inside the Subscribe Succeed - WHY???"))
        CAcnComponent::SubscribeSucceed(session, local, address);
}

void CVeskAcnDevice::SubscribeReject(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                     std::uint32_t size, const std::uint8_t *data)
{
    if (!WarnedForReceiver(session.GetLeader(), "Inside the Subscribe Reject - WHY??"))
        CAcnComponent::SubscribeReject(session, sender, address, size, data);
}

void CVeskAcnDevice::Event(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                           std::uint32_t size, const std::uint8_t *data, bool reliable)
{
    if (!WarnedForReceiver(session.GetLeader(), "Inside the Event message function call - WHY ??"))
        CAcnComponent::Event(session, sender, address, size, data, reliable);
}

std::uint32_t CVeskAcnDevice::ReplyOwnSoftwareVersion(const CSDTSessionID &session, std::uint32_t handle,
                                                      const DMPAddress &address, bool reliable)
{
    if (address.address != kSwVersion)
        return kDMPReasonNoSuchProperty;
    const QString text = m_versionText.isEmpty() ? VersionInfo::instance().toString() : m_versionText;
    const QByteArray bytes = SoftwareVersionBytes(text);
    const DMPValueInfo info{DMPfixBinOb, std::uint32_t(bytes.size()), 0};
    if (IDMP *dmp = DMP())
        dmp->GetPropertyReply(session, handle, address, std::uint32_t(bytes.size()),
                              reinterpret_cast<const std::uint8_t *>(bytes.constData()), &info, true, reliable);
    return kDMPReasonSuccess;
}

void CVeskAcnDevice::GetPropRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                                    bool reliable)
{
    if (IsOwnHandle(local)) {
        if (ReplyOwnSoftwareVersion(session, local, address, reliable) != kDMPReasonSuccess)
            CAcnComponent::GetPropRequest(session, local, address, reliable);
        return;
    }
    if (!TryWriteLock("CVeskAcnDevice::GetPropRequest", kLockTimeoutMs))
        return;
    std::uint32_t veskId = 0;
    const bool known = FindDeviceByHandle(local, veskId);
    (void)known;
    // Receivers are answered through their commands once they are bridged.
    const std::uint8_t reason = kDMPReasonNoSuchProperty;
    if (IDMP *dmp = DMP())
        dmp->GetPropertyFail(session, local, address, 1, &reason, true, reliable);
    UnlockDevices();
}

void CVeskAcnDevice::SetPropRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                                    std::uint32_t size, const std::uint8_t *data, bool reliable)
{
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
    if (!TryReadLock("CVeskAcnDevice::SetPropRequest", kLockTimeoutMs))
        return;
    const std::uint8_t reason = kDMPReasonNoSuchProperty;
    if (IDMP *dmp = DMP())
        dmp->SetPropertyFail(session, local, address, 1, &reason, true, reliable);
    UnlockDevices();
}

std::uint32_t CVeskAcnDevice::GetPropertySize(std::uint32_t handle, const DMPAddress &address,
                                              std::uint32_t &dataType)
{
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
    (void)itemCount;
    warn(kError + QStringLiteral("Inside the Get Property Size Range - Not supported in proxy"));
    return GetPropertySize(handle, range, dataType);
}
