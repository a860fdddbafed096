#include "bridge/CoreFrameHandler.h"

#include "acn/dmp/IDMP.h"
#include "bridge/BridgeLog.h"
#include "bridge/BridgedReceivers.h"
#include "bridge/CPortableDeviceList.h"
#include "bridge/CoreLink.h"
#include "bridge/PrintableText.h"
#include "bridge/PropertyCommandPendingList.h"
#include "bridge/PropertyTable.h"
#include "bridge/ReceiverModel.h"
#include "bridge/ReceiverReplies.h"
#include "bridge/VeskReplyText.h"
#include "bridge/VeskStreamCommands.h"

#include <algorithm>
#include <vector>

namespace {

using namespace BridgeLog;

constexpr std::uint32_t kIpMode = 0x01010101;
constexpr int kLockTimeoutMs = BridgedReceivers::kLockTimeoutMs;

} // namespace

CoreFrameHandler::CoreFrameHandler(IBridgeComponent &component, BridgedReceivers &receivers,
                                   CoreLink &link, PropertyCommandPendingList &pending,
                                   CPortableDeviceList &sessions, PropertyTable &properties)
    : m_component(component), m_receivers(receivers), m_link(link), m_pending(pending),
      m_sessions(sessions), m_properties(properties)
{}

void CoreFrameHandler::ProcessDeviceList(const VeskHeader &, const QByteArray &datagram)
{
    const ReceiverRoster::ListOutcome outcome =
        m_receivers.Roster().ProcessDeviceList(BridgeFrames::DeviceListIds(datagram));
    for (const std::uint32_t id : outcome.queries)
        m_link.SendAsciiCommand(id, "* GET MODEL_NAME *");
    for (const std::uint32_t id : outcome.unanswered)
        warn(kError + QStringLiteral("No response for GET MODEL_NAME, retyring (") + hex(id) +
             QStringLiteral(")"));
    if (outcome.otherBridgeSeen)
        m_otherBridgeSeen.store(true);
    if (outcome.remove) {
        if (const BridgedDevice *device = m_receivers.Find(*outcome.remove))
            m_component.RemoveBridgedDevice(device->handle, *outcome.remove);
    }
}

void CoreFrameHandler::ProcessAsciiMsgReceived(const VeskHeader &header, const QByteArray &datagram)
{
    const std::string text = VeskReplyText::Normalise(BridgeFrames::AsciiText(datagram));
    const std::uint32_t sender = header.srcId();
    const std::string_view body =
        std::string_view(text).substr(std::min<std::size_t>(2, text.size()));
    const ReceiverReplies::Kind kind = ReceiverReplies::KindOf(body);
    // No reply needs more; every reader below relies on the bound.
    if (text.size() > ReceiverReplies::kMaxText) {
        if (kind == ReceiverReplies::kSample)
            warn(kError +
                 QStringLiteral("SendReplyForMeterCommands: AsciiMsgString too long !!!! ") +
                 PrintableText(text));
        return;
    }
    if (kind != ReceiverReplies::kSample && kind != ReceiverReplies::kRfLevel)
        debugLine(kProxy + QStringLiteral("ProcessAsciiMsgReceived (") + hex(sender) +
                  QStringLiteral(") \"") + PrintableText(text) + QStringLiteral("\""));

    if (body.substr(0, 17) == "REPORT MODEL_NAME" && m_receivers.Roster().TakeModelReply(sender)) {
        ProcessVeskModelNameResponse(sender, body);
        return;
    }
    if (!m_receivers.Find(sender)) {
        warn(kError + QStringLiteral("ProcessAsciiMsgReceived: Didn't find vesk ID ") +
             hex(sender));
        return;
    }
    switch (kind) {
    case ReceiverReplies::kReport:
        SendReplyForGetCommands(text, sender);
        SendReplyForSetCommands(text, sender);
        break;
    case ReceiverReplies::kSample:
        m_receivers.Roster().Heard(sender);
        SendReplyForMeterCommands(text, sender);
        break;
    case ReceiverReplies::kNote:
    case ReceiverReplies::kUpdate:
        if (!SendReplyForUpdateCommands(text, sender))
            warn(kError +
                 QStringLiteral(
                     "ProcessAsciiMsgReceived: Call SendReplyForUpdateCommands() Failed (") +
                 hex(sender) + QStringLiteral(") ") + PrintableText(text));
        if (kind == ReceiverReplies::kNote &&
            body.find("CUSTOM_GROUP_C6") != std::string_view::npos) {
            RestartMetering(sender, 1);
            RestartMetering(sender, 2);
        }
        break;
    case ReceiverReplies::kRfLevel:
    case ReceiverReplies::kScan:
        if (!m_component.ProcessReplyForScanMessages(text, body, sender))
            warn(kError +
                 QStringLiteral(
                     "ProcessAsciiMsgReceived: Call ProcessReplyForScanMessages() Failed (") +
                 hex(sender) + QStringLiteral(") ") + PrintableText(text));
        break;
    default:
        break;
    }
}

void CoreFrameHandler::ProcessVeskModelNameResponse(std::uint32_t veskId, std::string_view body)
{
    const ReceiverModel *model = ReceiverModel::FromReply(body);
    if (model)
        m_component.AddDiscoveredDevice(veskId, *model);
}

void CoreFrameHandler::ProcessBandReply(const ::PendingRequest &request, std::string_view text,
                                        std::uint32_t veskId, const std::uint8_t *value,
                                        std::uint32_t size)
{
    BridgedDevice *device = m_receivers.Find(veskId);
    if (!device)
        return;
    DeviceScanState &scan = device->scan;
    if (request.address.address == kFreqBand) {
        const std::string_view band(reinterpret_cast<const char *>(value), size);
        const bool wide = band.rfind("K31", 0) == 0 || band.rfind("QPZ", 0) == 0 ||
                          band.rfind("TK31", 0) == 0 || band.rfind("TQPZ", 0) == 0;
        scan.SetFrequencyStep(wide ? 125 : 25);
        return;
    }
    if (request.address.address == kBandLimits) {
        const std::size_t found = text.find("BANDLIMITS");
        if (found == std::string_view::npos)
            return;
        const std::string_view limits = text.substr(found + 10);
        // Range 1 low and high, range 2 low and high; missing ones stay.
        std::string_view token;
        for (std::size_t i = 0;
             i < 4 && VeskReplyText::Token(limits, i, ReceiverReplies::kDelimiters, token); ++i) {
            const std::uint32_t kHz = std::uint32_t(VeskReplyText::Decimal(token));
            switch (i) {
            case 0:
                scan.SetBandLow1(kHz);
                break;
            case 1:
                scan.SetBandHigh1(kHz);
                break;
            case 2:
                scan.SetBandLow2(kHz);
                break;
            default:
                scan.SetBandHigh2(kHz);
                break;
            }
        }
        return;
    }
    device->storedValues[request.address.address].assign(value, value + size);
}

bool CoreFrameHandler::SendReplyForGetCommands(std::string_view text, std::uint32_t veskId)
{
    std::string key;
    if (!VeskReplyText::GetKey(text, key))
        return false;
    if (!m_pending.TryWriteLock("CVeskAcnDevice::SendReplyForGetCommands", kLockTimeoutMs))
        return false;
    PendingCommand *command = m_pending.FindPendingCommand(veskId, key);
    if (!command) {
        debugLine(kProxy +
                  QStringLiteral("SendReplyForGetCommands: Didn't find pending GET for: ") +
                  QString::fromStdString(key));
        m_pending.Unlock();
        return false;
    }
    std::vector<std::uint8_t> value(PropertyTable::kCommandSize);
    for (auto request = command->begin(); request != command->end();) {
        std::uint32_t size = request->rowSize;
        if (m_properties.ConstructAcnCommandpacket(text, request->row, size, value.data(),
                                                   std::uint32_t(value.size())) !=
            kDMPReasonSuccess) {
            warn(kError +
                 QStringLiteral("SendReplyForGetCommands: ConstructAcnCommandPacket failed"));
            ++request;
            continue;
        }
        if (request->session.GetLeader() == m_component.OwnHandle()) {
            debugLine(
                kProxy +
                QStringLiteral("SendReplyForGetCommands: consuming Telvar data for proxy - nothing "
                               "returned to Ravlo"));
            ProcessBandReply(*request, text, veskId, value.data(), size);
        } else {
            const DMPValueInfo info{request->rowType, size, 0};
            IDMP *dmp = m_component.ComponentDMP();
            if (!dmp || dmp->GetPropertyReply(request->session, request->handle, request->address,
                                              size, value.data(), &info, true,
                                              request->requestFlag != 0) != kDMPResultOk)
                warn(kError +
                     QStringLiteral("SendReplyForGetCommands: dmp->GetPropertyReply failed"));
        }
        if (m_pending.RemoveAnsweredRequest(veskId, key, request))
            break;
    }
    m_pending.Unlock();
    return true;
}

void CoreFrameHandler::RestartMetering(std::uint32_t veskId, int channel)
{
    bool channel1 = false;
    bool channel2 = false;
    m_pending.ReEnableMetering(veskId, channel1, channel2);
    if ((channel == 1 && !channel1) || (channel == 2 && !channel2))
        return;
    const std::string command =
        VeskStreamCommands::MeterCommand(channel, m_receivers.MeterUnitsOf(veskId, channel));
    debugLine(QString::fromLatin1(channel == 1 ? "METERING REENABLED ************* "
                                               : "METERING REENABLED************* ") +
              QString::fromStdString(command));
    m_link.SendAsciiCommand(veskId, command);
}

bool CoreFrameHandler::SendReplyForUpdateCommands(std::string_view text, std::uint32_t veskId)
{
    const std::string_view body = text.substr(std::min<std::size_t>(2, text.size()));
    BridgedDevice *device = m_receivers.Find(veskId);
    const bool dualChannel = device && device->dualChannel;
    std::string key;
    std::string acknowledgement;
    const bool keyed = ReceiverReplies::UpdateKey(body, dualChannel, key, acknowledgement);
    const bool update = ReceiverReplies::KindOf(body) == ReceiverReplies::kUpdate;
    bool result = false;
    if (keyed &&
        m_pending.TryReadLock("CVeskAcnDevice::SendReplyForUpdateCommands", kLockTimeoutMs)) {
        PendingCommand *command = m_pending.FindPendingCommand(veskId, key);
        if (command && !command->empty()) {
            result = true;
            CSDTSessionID eventSession;
            const bool haveSession =
                m_sessions.GetEventSession(command->front().handle, eventSession);
            if (!haveSession) {
                warn(kError + QStringLiteral("GetEventSession faild for:  (") + hex(veskId) +
                     QStringLiteral(") "));
                result = false;
            }
            std::vector<std::uint8_t> value(PropertyTable::kCommandSize);
            if (!update && device) {
                const ::PendingRequest &first = command->front();
                std::uint32_t size = first.rowSize;
                const auto stored = device->storedValues.find(first.address.address);
                if (stored != device->storedValues.end() &&
                    m_properties.ConstructAcnCommandpacket(text, first.row, size, value.data(),
                                                           std::uint32_t(value.size())) ==
                        kDMPReasonSuccess)
                    stored->second.assign(value.data(), value.data() + size);
            }
            IDMP *dmp = m_component.ComponentDMP();
            for (const ::PendingRequest &request : *command) {
                if (!haveSession || !dmp)
                    break;
                if (update) {
                    if (vesk::debugEnabled())
                        warn(kError + QStringLiteral("not sending ACN event:  (") + hex(veskId) +
                             QStringLiteral(") "));
                    continue;
                }
                std::uint32_t size = request.rowSize;
                if (m_properties.ConstructAcnCommandpacket(text, request.row, size, value.data(),
                                                           std::uint32_t(value.size())) !=
                    kDMPReasonSuccess)
                    continue;
                const DMPValueInfo info{request.rowType, size, 0};
                dmp->Event(eventSession, request.session.GetLeader(), request.address, size,
                           value.data(), &info, true, true);
                debugLine(kProxy + QStringLiteral("sent ACN event for ") + PrintableText(body));
            }
        }
        m_pending.Unlock();
    }
    if (!acknowledgement.empty())
        m_link.SendAsciiCommand(veskId, acknowledgement);
    return result;
}

bool CoreFrameHandler::SendReplyForMeterCommands(std::string_view text, std::uint32_t veskId)
{
    std::vector<ReceiverReplies::MeterSample> groups;
    if (!ReceiverReplies::ParseSample(text, groups)) {
        warn(kError + QStringLiteral("SendReplyForMeterCommands: Invalid Message Received !!!! ") +
             PrintableText(text));
        return false;
    }
    // The write side: each request keeps the last value sent to it.
    if (!m_pending.TryWriteLock("CVeskAcnDevice::SendReplyForMeterCommands", kLockTimeoutMs))
        return false;
    IDMP *dmp = m_component.ComponentDMP();
    bool served = false;
    bool missing = false;
    std::vector<std::uint8_t> value(PropertyTable::kCommandSize);
    // A sample carries several meters for the same subscribers: their
    // events leave together, one datagram per event session, where one
    // each cost the link's thread a send (and the kernel a wake-up of every
    // local socket on the group) per event.
    std::vector<CSDTSessionID> unflushed;
    for (ReceiverReplies::MeterSample &group : groups) {
        PendingCommand *command = m_pending.FindPendingCommand(veskId, group.meterKey);
        if (!command)
            continue;
        served = true;
        for (::PendingRequest &request : *command) {
            std::uint32_t size = request.rowSize;
            if (m_properties.ConstructAcnCommandpacket(group.sampleText, request.row, size,
                                                       value.data(), std::uint32_t(value.size())) !=
                kDMPReasonSuccess)
                continue;
            std::vector<std::uint8_t> &last = request.row.buffer;
            const bool changed =
                last.size() != size || !std::equal(last.begin(), last.end(), value.begin());
            if (!changed && !ReceiverReplies::SentWithEverySample(request.address.address))
                continue;
            last.assign(value.data(), value.data() + size);
            CSDTSessionID eventSession;
            if (!dmp || !m_sessions.GetEventSession(request.handle, eventSession)) {
                warn(kError +
                     QStringLiteral("SendReplyForMeterCommands: Couldn't find event session !!! "));
                missing = true;
                break;
            }
            const DMPValueInfo info{request.rowType, size, 0};
            dmp->Event(eventSession, request.session.GetLeader(), request.address, size,
                       value.data(), &info, false, false);
            if (std::find(unflushed.begin(), unflushed.end(), eventSession) == unflushed.end())
                unflushed.push_back(eventSession);
        }
    }
    for (const CSDTSessionID &session : unflushed)
        dmp->Flush(session, session.GetLeader());
    m_pending.Unlock();
    return served && !missing;
}

bool CoreFrameHandler::SendReplyForSetCommands(std::string_view text, std::uint32_t veskId)
{
    std::string key;
    if (!VeskReplyText::SetKey(text, key))
        return false;
    if (!m_pending.TryWriteLock("CVeskAcnDevice::SendReplyForSetCommands", kLockTimeoutMs))
        return false;
    PendingCommand *command = m_pending.FindPendingCommand(veskId, key);
    std::string retry;
    if (!command && ReceiverReplies::ChanNameRetryKey(key, retry)) {
        command = m_pending.FindPendingCommand(veskId, retry);
        // Found so, its requests go under the key they were filed under.
        if (command)
            key = retry;
    }
    if (!command) {
        m_pending.Unlock();
        if (ReceiverReplies::IsTunedElsewhere(key) && !SendReplyForUpdateCommands(text, veskId))
            warn(kError +
                 QStringLiteral(
                     "SendReplyForSetCommands: Call SendReplyForUpdateCommands() Failed! (FREQ or "
                     "GROUP&CHAN) (") +
                 hex(veskId) + QStringLiteral(") "));
        return false;
    }
    const bool ipMode = text.find(" IP_MODE ") != std::string_view::npos;
    const bool customGroup6 = text.find("CUSTOM_GROUP_C6") != std::string_view::npos;
    bool result = true;
    std::uint32_t rebootHandle = 0;
    std::vector<std::uint8_t> value(PropertyTable::kCommandSize);
    for (auto request = command->begin(); request != command->end();) {
        if (ipMode && request->address.address == kIpMode) {
            rebootHandle = request->handle;
            result = false;
            break;
        }
        std::uint32_t size = request->rowSize;
        if (m_properties.ConstructAcnCommandpacket(text, request->row, size, value.data(),
                                                   std::uint32_t(value.size())) !=
            kDMPReasonSuccess) {
            warn(kError +
                 QStringLiteral("SendReplyForSetCommands: ConstructAcnCommandPacket Failed - You "
                                "shouldn't see this !"));
            ++request;
            continue;
        }
        if (m_pending.RemoveAnsweredRequest(veskId, key, request))
            break;
    }
    m_pending.Unlock();
    if (rebootHandle) {
        // The receiver restarts with its new address: it is taken down and
        // comes back through the device lists, asked for its model again.
        debugLine(kProxy + QStringLiteral("Sending reboot to ") + hex(veskId));
        m_link.SendReboot(veskId);
        m_component.RemoveBridgedDevice(rebootHandle, veskId);
    }
    if (result && !SendReplyForUpdateCommands(text, veskId))
        warn(kError +
             QStringLiteral("SendReplyForSetCommands: Call SendReplyForUpdateCommands() Failed (") +
             hex(veskId) + QStringLiteral(") ") + PrintableText(text));
    if (customGroup6) {
        RestartMetering(veskId, 1);
        RestartMetering(veskId, 2);
    }
    return result;
}
