#include "bridge/PropertyCommandPendingList.h"

#include "acn/dmp/IDMP.h"
#include "bridge/BridgeLog.h"
#include "bridge/IVeskBridge.h"
#include "bridge/VeskReplyText.h"

#include <QString>

#include <vector>

namespace {

using namespace BridgeLog;

const char kPrefix[] = "PropertyCommandPendingList::";

// A meter-rate setting is filed like a subscription but rides no update
// stream: it neither keeps one alive nor has one to stop.
bool isMeterRate(const std::string &text)
{
    return VeskReplyText::StartsWith(text, "* UPDATE 1 METER RF") ||
           VeskReplyText::StartsWith(text, "* UPDATE 2 METER RF");
}

// The update stream that carries a text's change notes: 1 or 2 by channel
// (each channel's TX_IR_CUSTOM_GPS note rides the other's), 3 for the
// custom groups, 0 for none.
int updateFamily(const std::string &text)
{
    if (isMeterRate(text))
        return 0;
    if (text == "* UPDATE 1 TX_IR_CUSTOM_GPS *")
        return 2;
    if (text == "* UPDATE 2 TX_IR_CUSTOM_GPS *")
        return 1;
    if (VeskReplyText::StartsWith(text, "* UPDATE 1"))
        return 1;
    if (VeskReplyText::StartsWith(text, "* UPDATE 2"))
        return 2;
    if (VeskReplyText::StartsWith(text, "* UPDATE CUSTOM_GROUP"))
        return 3;
    return 0;
}

// The streams a departed controller may leave without subscribers, in the
// order their stop commands go out.
enum Stream { kNoStream = -1, kUpdate1 = 0, kUpdate2, kMeter1, kMeter2, kStreams };
const char *const kStopText[kStreams] = {"* UPDATE 1 DELETE *", "* UPDATE 2 DELETE *", "* METER 1 ALL STOP *",
                                         "* METER 2 ALL STOP *"};

Stream streamOf(const std::string &text)
{
    switch (updateFamily(text)) {
    case 1:
        return kUpdate1;
    case 2:
        return kUpdate2;
    default:
        break;
    }
    if (VeskReplyText::StartsWith(text, "* METER 1"))
        return kMeter1;
    if (VeskReplyText::StartsWith(text, "* METER 2"))
        return kMeter2;
    return kNoStream;
}

bool sameSubscriber(const PendingRequest &request, std::uint32_t handle, const DMPAddress &address,
                    const CSDTSessionID &session)
{
    return request.handle == handle && request.address == address &&
           request.session.GetLeader() == session.GetLeader();
}

// A lock try that failed; tries under 6 ms are expected to fail now and then.
void warnLockFailed(const char *operation, const char *side, int timeoutMs)
{
    if (timeoutMs >= 6)
        warn(kProxy + QStringLiteral("PropertyCommandPendingList ") + QString::fromLatin1(operation) +
             QStringLiteral(" failed to obtain ") + QString::fromLatin1(side) + QStringLiteral(" lock, timeout: ") +
             QString::number(timeoutMs));
}

struct Timeout
{
    PendingRequest request;
    bool get;
};

} // namespace

PropertyCommandPendingList::PropertyCommandPendingList(int lockTimeoutMs, int sweepTimeoutMs)
    : m_lockTimeoutMs(lockTimeoutMs), m_sweepTimeoutMs(sweepTimeoutMs)
{
}

bool PropertyCommandPendingList::TryReadLock(const char *operation, int timeoutMs)
{
    if (m_lock.tryLockForRead(timeoutMs))
        return true;
    warnLockFailed(operation, "READ", timeoutMs);
    return false;
}

bool PropertyCommandPendingList::TryWriteLock(const char *operation, int timeoutMs)
{
    if (!m_lock.tryLockForWrite(timeoutMs)) {
        warnLockFailed(operation, "WRITE", timeoutMs);
        return false;
    }
    return true;
}

void PropertyCommandPendingList::Unlock()
{
    m_lock.unlock();
}

bool PropertyCommandPendingList::PrepareCommandAndAddToList(
    const CSDTSessionID &session, std::uint32_t handle, const DMPAddress &address, std::uint8_t requestFlag,
    const PropertyRow &row, std::uint32_t rowType, std::uint32_t rowSize, std::uint32_t one, std::uint32_t veskId,
    const std::string &command, const std::uint8_t *value, std::uint32_t valueSize)
{
    const std::string operation = std::string(kPrefix) + "PrepareCommandAndAddToList";
    if (!TryWriteLock(operation.c_str(), m_lockTimeoutMs))
        return false;
    PendingRequest request;
    request.session = session;
    request.handle = handle;
    request.address = address;
    request.requestFlag = requestFlag;
    request.rowType = rowType;
    request.rowSize = rowSize;
    request.one = one;
    request.row = row;
    if (value && valueSize)
        request.value.assign(value, value + valueSize);
    request.veskId = veskId;

    Commands &commands = m_devices[veskId];
    const int family = updateFamily(command);
    bool running = false;
    if (family != 0) {
        for (const auto &entry : commands)
            running = running || updateFamily(entry.first) == family;
    }
    PendingCommand &requests = commands[command];
    bool filed = false;
    for (const PendingRequest &waiting : requests)
        filed = filed || sameSubscriber(waiting, handle, address, session);
    if (!filed)
        requests.push_back(std::move(request));
    Unlock();
    return running;
}

PendingCommand *PropertyCommandPendingList::FindPendingCommand(std::uint32_t veskId, std::string &key,
                                                               std::string *text)
{
    const auto device = m_devices.find(veskId);
    if (device == m_devices.end())
        return nullptr;
    Commands &commands = device->second;
    const bool flash = VeskReplyText::StartsWith(key, "* SET FLASH");
    const bool notes1 = VeskReplyText::StartsWith(key, "UPDATE 1");
    const bool notes2 = VeskReplyText::StartsWith(key, "UPDATE 2");
    const bool hardwareId = VeskReplyText::StartsWith(key, "* UPDATE HARDWARE_ID");
    // "* UPDATE CUSTOM_GROUP_Cn": the group's digit, answered by "* UPDATE 1 CUSTOM_GROUP_Cn".
    const char group =
        VeskReplyText::StartsWith(key, "* UPDATE CUSTOM_GROUP_C") && key.size() > 23 && key[23] >= '1' && key[23] <= '6'
            ? key[23]
            : '\0';
    // The entries are sorted, so those a rule accepts (a prefix, or one
    // other text) are searched for rather than walked past; the earliest of
    // them in that order is the one a walk would have met first.
    auto first = commands.find(key);
    const auto consider = [&commands, &first](Commands::iterator candidate) {
        if (candidate != commands.end() && (first == commands.end() || candidate->first < first->first))
            first = candidate;
    };
    const auto firstWithPrefix = [&commands](const std::string &prefix) {
        const auto candidate = commands.lower_bound(prefix);
        return candidate != commands.end() && VeskReplyText::StartsWith(candidate->first, prefix)
                   ? candidate
                   : commands.end();
    };
    if (flash)
        consider(firstWithPrefix("* SET FLASH"));
    if (notes1) {
        consider(firstWithPrefix("* UPDATE 1"));
        consider(commands.find("* UPDATE 2 TX_IR_CUSTOM_GPS *"));
    }
    if (notes2) {
        consider(firstWithPrefix("* UPDATE 2"));
        consider(commands.find("* UPDATE 1 TX_IR_CUSTOM_GPS *"));
    }
    if (group)
        consider(firstWithPrefix(std::string("* UPDATE 1 CUSTOM_GROUP_C") + group));
    if (hardwareId)
        consider(firstWithPrefix("* UPDATE HARDWARE_ID"));
    if (first == commands.end())
        return nullptr;
    if (first->first != key && flash)
        key = "* SET FLASH *";
    if (text)
        *text = first->first;
    return &first->second;
}

bool PropertyCommandPendingList::RemoveAnsweredRequest(std::uint32_t veskId, const std::string &text,
                                                       PendingCommand::iterator &position)
{
    const auto device = m_devices.find(veskId);
    if (device == m_devices.end())
        return false;
    const auto entry = device->second.find(text);
    if (entry == device->second.end())
        return false;
    position = entry->second.erase(position);
    if (!entry->second.empty())
        return false;
    device->second.erase(entry);
    return true;
}

bool PropertyCommandPendingList::RemoveCommandAndListIfRequired(std::uint32_t veskId, const std::string &rowName,
                                                                std::uint32_t handle, std::uint32_t kind,
                                                                const DMPAddress &address,
                                                                const CSDTSessionID &session)
{
    std::string text;
    if (kind == PropertyRow::kMeter)
        text = "* METER " + rowName + " *";
    else if (kind == PropertyRow::kUpdate)
        text = "* UPDATE " + rowName + " *";
    else
        return false;
    const std::string operation = std::string(kPrefix) + "RemoveCommandAndListIfRequired";
    if (!TryWriteLock(operation.c_str(), m_lockTimeoutMs))
        return false;
    bool stop = false;
    const auto device = m_devices.find(veskId);
    const auto entry = device == m_devices.end() ? Commands::iterator() : device->second.find(text);
    if (device != m_devices.end() && entry != device->second.end()) {
        entry->second.remove_if([&](const PendingRequest &request) {
            return sameSubscriber(request, handle, address, session);
        });
        if (entry->second.empty()) {
            device->second.erase(entry);
            if (kind == PropertyRow::kMeter) {
                const char *prefix = !rowName.empty() && rowName[0] == '1' ? "* METER 1" : "* METER 2";
                stop = true;
                for (const auto &other : device->second)
                    stop = stop && !VeskReplyText::StartsWith(other.first, prefix);
            } else if (const int family = updateFamily(text)) {
                stop = true;
                for (const auto &other : device->second)
                    stop = stop && updateFamily(other.first) != family;
            }
        }
    }
    Unlock();
    return stop;
}

void PropertyCommandPendingList::RemoveSubscriptionsOnAcnDeviceExpiry(IVeskBridge *bridge,
                                                                      const CSDTSessionID &session)
{
    const std::string operation = std::string(kPrefix) + "RemoveSubscriptionsOnAcnDeviceExpiry";
    if (!TryWriteLock(operation.c_str(), m_lockTimeoutMs))
        return;
    std::vector<std::pair<std::uint32_t, const char *>> stops;
    for (auto &device : m_devices) {
        bool erased[kStreams] = {};
        Commands &commands = device.second;
        for (auto entry = commands.begin(); entry != commands.end();) {
            if (!VeskReplyText::StartsWith(entry->first, "* UPDATE") &&
                !VeskReplyText::StartsWith(entry->first, "* METER")) {
                ++entry;
                continue;
            }
            entry->second.remove_if([&](const PendingRequest &request) {
                return request.session.GetLeader() == session.GetLeader();
            });
            if (!entry->second.empty()) {
                ++entry;
                continue;
            }
            const Stream stream = streamOf(entry->first);
            if (stream != kNoStream)
                erased[stream] = true;
            entry = commands.erase(entry);
        }
        for (const auto &entry : commands) {
            const Stream stream = streamOf(entry.first);
            if (stream != kNoStream)
                erased[stream] = false; // still needed by someone
        }
        for (int stream = 0; stream < kStreams; ++stream) {
            if (erased[stream])
                stops.emplace_back(device.first, kStopText[stream]);
        }
    }
    Unlock();
    // Sent with the list unlocked: the bridge's sending takes locks of its own.
    if (bridge) {
        for (const auto &stop : stops)
            bridge->SendAsciiCommand(stop.first, stop.second);
    }
}

void PropertyCommandPendingList::RemoveEntryFromOuterMap(std::uint32_t veskId)
{
    const std::string operation = std::string(kPrefix) + "RemoveEntryFromOuterMap";
    if (!TryWriteLock(operation.c_str(), m_lockTimeoutMs))
        return;
    m_devices.erase(veskId);
    Unlock();
}

void PropertyCommandPendingList::SweepCommandTimeouts(IDMP *dmp)
{
    if (!m_lock.tryLockForWrite(m_sweepTimeoutMs))
        return; // the next cycle tries again
    std::vector<Timeout> timeouts;
    for (auto device = m_devices.begin(); device != m_devices.end();) {
        Commands &commands = device->second;
        for (auto entry = commands.begin(); entry != commands.end();) {
            const bool get = VeskReplyText::StartsWith(entry->first, "* GET");
            if (get || VeskReplyText::StartsWith(entry->first, "* SET")) {
                for (auto request = entry->second.begin(); request != entry->second.end();) {
                    if (request->retries < kMaxRetries) {
                        ++request->retries;
                        ++request;
                        continue;
                    }
                    timeouts.push_back({std::move(*request), get});
                    request = entry->second.erase(request);
                }
            }
            entry = entry->second.empty() ? commands.erase(entry) : std::next(entry);
        }
        device = commands.empty() ? m_devices.erase(device) : std::next(device);
    }
    m_lock.unlock();

    // Answered with the list unlocked: the DMP queues the answers under its
    // own lock.
    for (const Timeout &timeout : timeouts) {
        const PendingRequest &request = timeout.request;
        warn(kError + QStringLiteral("COMMAND TIMEOUT: veskid: ") + hex(request.veskId) +
             QStringLiteral(" dmpaddr: ") + hex(request.address.address) + QStringLiteral(" vesk string: ") +
             QString::fromStdString(request.row.name));
        if (!timeout.get || !dmp)
            continue;
        if (request.session.GetLeader() == m_selfHandle) {
            debugLine(kProxy + QStringLiteral("own request timed out, not answered: ") +
                      QString::fromStdString(request.row.name));
            continue;
        }
        const bool reliable = request.requestFlag != 0;
        if (request.row.name.find("TX_TYPE") != std::string::npos) {
            const std::uint8_t unknown = 255;
            const DMPValueInfo info{request.rowType, request.rowSize, 1};
            dmp->GetPropertyReply(request.session, request.handle, request.address, 1, &unknown, &info, true,
                                  reliable);
        } else {
            const std::uint8_t reason = kDMPReasonDataError;
            dmp->GetPropertyFail(request.session, request.handle, request.address, 1, &reason, true, reliable);
        }
    }
}

void PropertyCommandPendingList::ReEnableMetering(std::uint32_t veskId, bool &channel1, bool &channel2)
{
    const std::string operation = std::string(kPrefix) + "ReEnableMetering";
    if (!TryReadLock(operation.c_str(), m_lockTimeoutMs))
        return;
    const auto device = m_devices.find(veskId);
    if (device != m_devices.end()) {
        for (const auto &entry : device->second) {
            if (VeskReplyText::StartsWith(entry.first, "* METER 1"))
                channel1 = true;
            if (VeskReplyText::StartsWith(entry.first, "* METER 2"))
                channel2 = true;
        }
    }
    Unlock();
}

bool PropertyCommandPendingList::IsMeteringEnabled(int channel, std::uint32_t veskId)
{
    const std::string operation = std::string(kPrefix) + "IsMeteringEnabled";
    if (!TryWriteLock(operation.c_str(), m_lockTimeoutMs))
        return false;
    const char *prefix = channel == 1 ? "* METER 1" : "* METER 2";
    bool enabled = false;
    const auto device = m_devices.find(veskId);
    if (device != m_devices.end()) {
        for (const auto &entry : device->second)
            enabled = enabled || VeskReplyText::StartsWith(entry.first, prefix);
    }
    Unlock();
    return enabled;
}

void PropertyCommandPendingList::NotifyMeteringThrottleSubscribers(IDMP *dmp, const CSDTSessionID &eventSession,
                                                                   std::uint32_t handle, std::uint32_t address,
                                                                   std::uint32_t size, const std::uint8_t *value)
{
    const char *prefix = nullptr;
    if (address == 0x02000020)
        prefix = "* UPDATE 1 METER RF";
    else if (address == 0x02010020)
        prefix = "* UPDATE 2 METER RF";
    if (!prefix || !dmp)
        return;
    const std::string operation = std::string(kPrefix) + "NotifyMeteringThrottleSubscribers";
    if (!TryReadLock(operation.c_str(), m_lockTimeoutMs))
        return;
    std::vector<PendingRequest> subscribers;
    for (const auto &device : m_devices) {
        for (const auto &entry : device.second) {
            if (!VeskReplyText::StartsWith(entry.first, prefix))
                continue;
            bool ours = false;
            for (const PendingRequest &request : entry.second)
                ours = ours || request.handle == handle;
            if (ours && subscribers.empty())
                subscribers.assign(entry.second.begin(), entry.second.end());
        }
    }
    Unlock();
    for (const PendingRequest &request : subscribers) {
        const DMPValueInfo info{request.rowType, request.rowSize, 1};
        dmp->Event(eventSession, request.session.GetLeader(), DMPAddress(address), size, value, &info, true, true);
    }
}

std::map<std::string, std::size_t> PropertyCommandPendingList::Entries(std::uint32_t veskId)
{
    std::map<std::string, std::size_t> entries;
    if (!TryReadLock("PropertyCommandPendingList::Entries", m_lockTimeoutMs))
        return entries;
    const auto device = m_devices.find(veskId);
    if (device != m_devices.end()) {
        for (const auto &entry : device->second)
            entries.emplace(entry.first, entry.second.size());
    }
    Unlock();
    return entries;
}

bool PropertyCommandPendingList::HasReceiver(std::uint32_t veskId)
{
    if (!TryReadLock("PropertyCommandPendingList::HasReceiver", m_lockTimeoutMs))
        return false;
    const bool has = m_devices.count(veskId) != 0;
    Unlock();
    return has;
}
