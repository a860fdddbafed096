// The device bridge's RF scan: a controller reserves a receiver channel,
// sets a range, starts sweeps and reads or subscribes to the RF levels; the
// receiver's "SCAN" and "RFLEVEL" texts drive the state back. Every path
// here runs under the device lock, taken by its caller or by itself.
#include "bridge/CVeskAcnDevice.h"

#include "bridge/BridgeLog.h"
#include "bridge/PrintableText.h"
#include "bridge/VeskReplyText.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

using namespace BridgeLog;

constexpr std::uint32_t kChannel2Bit = 0x00010000;
constexpr std::uint32_t kRangeStart = 0x02000900;
constexpr std::uint32_t kRangeEnd = 0x02000901;
constexpr std::uint32_t kRangeStep = 0x02000902;
constexpr std::uint32_t kStartScan = 0x02000903;
constexpr std::uint32_t kSweeps = 0x02000909;
constexpr std::uint32_t kRelease = 0x0200090E;
constexpr std::uint32_t kReservation = 0x0200090F;
constexpr std::uint32_t kLevelBase1 = 0x10000000;
constexpr std::uint32_t kLevelBase2 = 0x20000000;
constexpr std::uint32_t kWholeLevels1 = 0x1FFFFFFF;
constexpr std::uint32_t kWholeLevels2 = 0x2FFFFFFF;
constexpr std::uint32_t kLevelRaster = 25; // kHz between neighbouring level addresses
constexpr int kReserveTicks = 700;         // 35 s of 50 ms ticks
constexpr int kScanTickLockMs = 5;

bool IsLevelAddress(std::uint32_t address)
{
    return address >= kLevelBase1 && address <= 0x2FFFFFFFu;
}

// The channel addresses 0x020009xx name channel 2 by bit 16; the receiver
// constants (0x0107xxxx) have it set and belong to no channel.
bool IsChannelAddress(std::uint32_t address)
{
    return (address & 0xFFFEFF00u) == 0x02000900u;
}

int ChannelOf(std::uint32_t address)
{
    if (IsLevelAddress(address))
        return address >= kLevelBase2 ? 2 : 1;
    return IsChannelAddress(address) && (address & kChannel2Bit) ? 2 : 1;
}

// The channel-1 form of a channel address; other addresses as they are.
std::uint32_t ChannelOneForm(std::uint32_t address)
{
    return IsChannelAddress(address) ? address & ~kChannel2Bit : address;
}

// The channel's reservation address; it also names the channel to the scan
// record's accessors that take an address.
std::uint32_t ReservationOf(int channel)
{
    return kReservation | (channel == 2 ? kChannel2Bit : 0);
}

std::uint32_t LevelBase(int channel)
{
    return channel == 2 ? kLevelBase2 : kLevelBase1;
}

bool IsReserved(const DeviceScanState &scan, int channel)
{
    return scan.GetReservation(ReservationOf(channel)) == ScanChannel::kReserved;
}

// Scanning is a reservation with a running scan: a channel freed under a
// set flag (a NACK after the start, say) scans no more.
bool IsScanning(const DeviceScanState &scan, int channel)
{
    return IsReserved(scan, channel) && scan.GetScanFlag(ReservationOf(channel)) == 1;
}

// A reservation request is owed its answer while its value information is
// kept; answering and every freeing forget it, so a late or repeated
// receiver answer reaches nobody.
bool IsReserveOwed(const DeviceScanState &scan, int channel)
{
    return scan.GetReserveValueInfo(ReservationOf(channel)).size != 0;
}

void ForgetReserveRequest(DeviceScanState &scan, int channel)
{
    scan.SetReserveValueInfo(ReservationOf(channel), DMPUknown, 0, 0);
}

// What a controller's value says, read at its row's size; false for a value
// of another size.
bool ReadValue(std::uint32_t size, const std::uint8_t *data, const ScanPropertyRow &row, std::uint32_t &value)
{
    if (!data || size != row.size)
        return false;
    switch (size) {
    case 1:
        value = data[0];
        return true;
    case 4:
        std::memcpy(&value, data, 4);
        return true;
    default:
        return false;
    }
}

// Takes a range setting (start, end, step or sweeps) a reserved channel
// was sent; false when the value does not fit the band or the range so far.
bool ApplyRangeSetting(DeviceScanState &scan, int channel, std::uint32_t base, std::uint32_t value)
{
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t step = 0;
    scan.GetRange(channel, start, end, step);
    const auto onRaster = [](std::uint32_t difference) { return difference % kLevelRaster == 0; };
    bool accepted = false;
    if (base == kRangeStart) {
        // Below the lowest level frequency the level address would wrap.
        accepted = end == 0 && value >= DeviceScanState::kLowestLevelKHz && scan.IsInBand(value) &&
                   (onRaster(value - scan.GetBandLow1()) || onRaster(value - scan.GetBandLow2()));
        if (accepted)
            scan.SetRangeStart(channel, value);
    } else if (base == kRangeEnd) {
        accepted = start != 0 && scan.IsInBand(start) && scan.IsInBand(value) &&
                   (onRaster(scan.GetBandHigh1() - value) || onRaster(scan.GetBandHigh2() - value));
        if (accepted)
            scan.SetRangeEnd(channel, value);
    } else if (base == kRangeStep) {
        accepted = scan.IsFrequencyStep(value) && start <= end;
        if (accepted)
            scan.SetRangeStep(channel, value);
    } else {
        const auto sweeps = std::int8_t(std::uint8_t(value));
        accepted = sweeps >= -1;
        if (accepted)
            scan.SetSweepsLeft(channel, sweeps);
    }
    return accepted;
}

// A receiver's text the scan cannot take: warned with the text, then dropped.
bool Bogus(const QString &what, std::string_view body)
{
    warn(kError + what + PrintableText(body));
    return false;
}

} // namespace

std::int32_t CVeskAcnDevice::ProcessGetRequestForRFScannedData(const BridgedDevice &device,
                                                               const DMPAddress &address, const ScanPropertyRow &row)
{
    // Unsigned 32-bit arithmetic, as the address space is defined.
    const std::uint32_t kHz = (address.address - row.address) * kLevelRaster + DeviceScanState::kLowestLevelKHz;
    std::int32_t level = DeviceScanState::kNoLevel;
    device.scan.GetLevel(row.address, kHz, level);
    return level;
}

void CVeskAcnDevice::ProcessGetRequestsForScanData(const CSDTSessionID &session, std::uint32_t handle,
                                                   const DMPAddress &address, bool reliable,
                                                   const ScanPropertyRow &row)
{
    IDMP *dmp = DMP();
    std::uint32_t veskId = 0;
    BridgedDevice *device = nullptr;
    std::uint8_t reason = kDMPReasonSuccess;
    std::uint32_t value = 0;
    const int channel = ChannelOf(row.address);
    const std::uint32_t base = ChannelOneForm(row.address);
    if (!FindDeviceByHandle(handle, veskId, &device)) {
        reason = kDMPReasonUnspecified;
    } else if (IsLevelAddress(row.address)) {
        value = std::uint32_t(ProcessGetRequestForRFScannedData(*device, address, row));
    } else if (base == kReservation) {
        DeviceScanState &scan = device->scan;
        if (scan.GetReservation(row.address) != ScanChannel::kFree) {
            reason = kDMPReasonDataError;
        } else {
            // Answered by the receiver's RESERVE message, or never: the
            // reservation then lapses in the tick.
            scan.Reserve(row.address, ScanChannel::kReserved);
            scan.SetStatusValue(channel, 0, 0, this);
            scan.SetStatusValue(channel, 1, 0, this);
            scan.SetStatusValue(channel, 2, 1, this);
            scan.SetCountdown(row.address, kReserveTicks);
            scan.SetScanFlag(row.address, 0);
            scan.SetReserveRequest(row.address, session, handle);
            scan.SetReserveValueInfo(row.address, row.type, row.size, 1);
            SendScanReserve(channel, veskId, scan);
            scan.SetSweepsLeft(channel, 1);
            return;
        }
    } else {
        switch (base) {
        case 0x01070200:
            value = 0;
            break;
        case 0x01070201:
            value = DeviceScanState::kLowestLevelKHz;
            break;
        case 0x01070202:
            value = kLevelRaster;
            break;
        case 0x01070210:
            value = 1;
            break;
        case 0x02000910:
        case 0x02000911:
            value = std::uint32_t(device->scan.GetStatusValue(channel, 0));
            break;
        case 0x02000920:
        case 0x02000921:
            value = std::uint32_t(device->scan.GetStatusValue(channel, 1));
            break;
        case 0x02000931:
            value = std::uint32_t(device->scan.GetStatusValue(channel, 2));
            break;
        default:
            reason = kDMPReasonNotReadable;
            break;
        }
    }
    if (!dmp)
        return;
    if (reason != kDMPReasonSuccess) {
        dmp->GetPropertyFail(session, handle, address, 1, &reason, true, true);
        return;
    }
    // The low bytes of the number in host order, as every value the bridge
    // hands to DMP.
    std::uint8_t bytes[4];
    if (row.size == 1) {
        bytes[0] = std::uint8_t(value);
    } else if (row.size == 2) {
        const auto narrow = std::uint16_t(value);
        std::memcpy(bytes, &narrow, 2);
    } else {
        std::memcpy(bytes, &value, 4);
    }
    const DMPValueInfo info{row.type, row.size, 1};
    if (const std::uint32_t result = dmp->GetPropertyReply(session, handle, address, row.size, bytes, &info, true,
                                                           reliable))
        warn(kError + QStringLiteral("Failed to send scan response, DMPError: ") + QString::number(result));
}

void CVeskAcnDevice::ProcessSetRequestsForScanData(const CSDTSessionID &session, std::uint32_t handle,
                                                   const DMPAddress &address, std::uint32_t size,
                                                   const std::uint8_t *data, bool reliable, const ScanPropertyRow &row)
{
    (void)reliable; // fails go reliably, as every scan answer
    std::uint32_t veskId = 0;
    BridgedDevice *device = nullptr;
    std::uint8_t reason = kDMPReasonSuccess;
    bool reset = false;
    const int channel = ChannelOf(row.address);
    const std::uint32_t base = ChannelOneForm(row.address);
    std::uint32_t value = 0;
    if (!FindDeviceByHandle(handle, veskId, &device)) {
        warn(kError + QStringLiteral("ProcessSetRequestsForScanData: The set request has been addressed to "
                                     "unknown/undiscovered device"));
        reason = kDMPReasonUnspecified;
    } else if (row.access != 2) {
        reason = kDMPReasonNotWritable;
    } else if (!ReadValue(size, data, row, value)) {
        reason = kDMPReasonDataError;
    } else {
        DeviceScanState &scan = device->scan;
        const bool reserved = IsReserved(scan, channel);
        const bool scanning = IsScanning(scan, channel);
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        std::uint32_t step = 0;
        scan.GetRange(channel, start, end, step);
        switch (base) {
        case kRangeStart:
        case kRangeEnd:
        case kRangeStep:
        case kSweeps:
            // Settings wait for a reservation and hold still while it scans.
            if (!reserved || scanning)
                return;
            if (!ApplyRangeSetting(scan, channel, base, value)) {
                reason = kDMPReasonDataError;
                reset = true;
            }
            break;
        case kStartScan:
            if (value != 0 || !reserved || scanning) {
                reason = kDMPReasonDataError;
            } else if (start > end || !scan.IsFrequencyStep(step)) {
                reason = kDMPReasonDataError;
                reset = true;
            } else {
                scan.SetCountdown(row.address, kReserveTicks);
                scan.SetScanFlag(row.address, 1);
                GenerateScanRangeMessage(channel, veskId, scan);
            }
            break;
        case kRelease:
            reason = ReleaseScanChannel(channel, value, veskId, scan);
            break;
        default:
            reason = kDMPReasonNotWritable;
            break;
        }
    }
    if (reason == kDMPReasonSuccess)
        return;
    if (IDMP *dmp = DMP())
        dmp->SetPropertyFail(session, handle, address, 1, &reason, true, true);
    if (!reset)
        return;
    // A refused setting gives the channel up; the receiver was told nothing yet.
    DeviceScanState &scan = device->scan;
    scan.SetRange(channel, 0, 0, 0);
    scan.SetStatusValue(channel, 0, 0, this);
    scan.SetStatusValue(channel, 1, 3, this);
    scan.ResetSlice(channel);
    scan.Reserve(row.address, ScanChannel::kFree);
    ForgetReserveRequest(scan, channel);
}

// A controller's release of a channel: a running scan is stopped at the
// receiver, a reservation alone is given up here. The reason to refuse
// with, 0 for none.
std::uint8_t CVeskAcnDevice::ReleaseScanChannel(int channel, std::uint32_t value, std::uint32_t veskId,
                                                DeviceScanState &scan)
{
    const bool reserved = IsReserved(scan, channel);
    if (value != 0)
        return reserved ? kDMPReasonDataError : kDMPReasonSuccess;
    if (IsScanning(scan, channel)) {
        // The receiver ends the reservation with its IDLE message, or the
        // countdown does.
        StopScan(channel, veskId, scan);
        return kDMPReasonSuccess;
    }
    if (reserved) {
        scan.SetStatusValue(channel, 0, 0, this);
        scan.SetStatusValue(channel, 1, 2, this);
        scan.SetStatusValue(channel, 2, 0, this);
        scan.ResetSlice(channel);
        scan.SetRange(channel, 0, 0, 0);
        scan.Reserve(ReservationOf(channel), ScanChannel::kFree);
        ForgetReserveRequest(scan, channel);
        return kDMPReasonSuccess;
    }
    scan.SetRange(channel, 0, 0, 0);
    scan.ResetSlice(channel);
    return kDMPReasonDataError;
}

void CVeskAcnDevice::ProcessSubscribeUnsubscribeRequestsForScanData(const CSDTSessionID &session,
                                                                    std::uint32_t handle, const DMPAddress &address,
                                                                    const ScanPropertyRow &row, VeskCommandKind kind)
{
    if (!TryWriteLock("CVeskAcnDevice::ProcessSubscribeUnsubscribeRequestsForScanData", kLockTimeoutMs))
        return;
    std::uint32_t veskId = 0;
    BridgedDevice *device = nullptr;
    if (!FindDeviceByHandle(handle, veskId, &device)) {
        UnlockDevices();
        return;
    }
    const int channel = ChannelOf(row.address);
    std::list<ScanSubscriber> *subscribers = nullptr;
    switch (ChannelOneForm(address.address)) {
    case 0x02000910:
    case 0x02000911:
        subscribers = device->scan.GetStatusSubscribers(channel, 0);
        break;
    case 0x02000920:
    case 0x02000921:
        subscribers = device->scan.GetStatusSubscribers(channel, 1);
        break;
    case 0x02000931:
        subscribers = device->scan.GetStatusSubscribers(channel, 2);
        break;
    default:
        break;
    }
    if (address.address == kWholeLevels1 || address.address == kWholeLevels2)
        subscribers = device->scan.GetLevelSubscribers(channel);
    bool accept = false;
    if (subscribers) {
        const auto same = std::find_if(subscribers->begin(), subscribers->end(), [&](const ScanSubscriber &entry) {
            return entry.address == address && entry.handle == handle && entry.session == session;
        });
        if (kind == kVeskSubscribe) {
            if (same == subscribers->end())
                subscribers->push_back(ScanSubscriber{session, handle, address});
            accept = true;
        } else if (same != subscribers->end()) {
            subscribers->erase(same);
        }
    }
    // The answer goes out after the lock: DMP's worker may be waiting for it.
    CSDTSessionID eventSession;
    const bool haveEventSession = accept && m_deviceSessions.GetEventSession(handle, eventSession);
    UnlockDevices();
    IDMP *dmp = DMP();
    if (!subscribers) {
        const std::uint8_t reason = kDMPReasonSubscriptionRefused;
        if (dmp)
            dmp->RejectSubscription(session, handle, address, 1, &reason, true);
    } else if (accept) {
        if (!haveEventSession)
            warn(kError + QStringLiteral("ProcessSubscribeUnsubscribeRequestsForScanData: Event Session not found"));
        else
            AcceptWhenJoined(eventSession, session, address);
    }
}

void CVeskAcnDevice::SendScanReserve(int channel, std::uint32_t veskId, DeviceScanState &scan)
{
    const std::string text = "* SCAN RESERVE " + std::to_string(channel) + " xyz *";
    scan.AddSentScanCommand(text);
    SendAsciiCommand(veskId, text);
    debugLine(kProxy + QStringLiteral("scan reserve request :: ") + QString::fromStdString(text));
}

void CVeskAcnDevice::SendScanRelease(int channel, std::uint32_t veskId, DeviceScanState &scan)
{
    const std::string text = "* SCAN RELEASE " + std::to_string(channel) + " *";
    scan.AddSentScanCommand(text);
    SendAsciiCommand(veskId, text);
}

// Asks the receiver to end the channel's scan and clears its range and
// progress; what becomes of the reservation is the caller's to say.
void CVeskAcnDevice::StopScan(int channel, std::uint32_t veskId, DeviceScanState &scan)
{
    SendScanRelease(channel, veskId, scan);
    scan.SetStatusValue(channel, 0, 0, this);
    scan.SetStatusValue(channel, 1, 2, this);
    scan.ResetSlice(channel);
    scan.SetRange(channel, 0, 0, 0);
    scan.SetScanFlag(ReservationOf(channel), 0);
}

bool CVeskAcnDevice::GenerateScanRangeMessage(int channel, std::uint32_t veskId, DeviceScanState &scan)
{
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t step = 0;
    if (!scan.GetRange(channel, start, end, step)) {
        warn(kError + QStringLiteral("Channel Data Error Channel :: ") + QString::number(channel) +
             QStringLiteral(" in function CVeskAcnDevice::GenerateScanRangeMessage"));
        return false;
    }
    // A range cleared by a release or a refusal has no steps: asking the
    // receiver to sweep it would only make it divide by zero.
    if (step == 0 || start > end)
        return false;
    scan.NextSlice(channel);
    const std::string text = "* SCAN RANGE " + std::to_string(channel) + " " + std::to_string(step) + " " +
                             std::to_string(start) + " " + std::to_string(end) + " *";
    scan.AddSentScanCommand(text);
    SendAsciiCommand(veskId, text);
    return true;
}

void CVeskAcnDevice::ScanTick()
{
    if (!TryWriteLock("CVeskAcnDevice::ScanTick", kScanTickLockMs))
        return;
    for (auto &[veskId, device] : m_receivers.All()) {
        (void)veskId;
        DeviceScanState &scan = device.scan;
        for (int channel = 1; channel <= 2; ++channel) {
            const std::uint32_t address = ReservationOf(channel);
            if (!IsReserved(scan, channel))
                continue;
            if (const std::uint32_t countdown = scan.GetCountdown(address)) {
                scan.SetCountdown(address, countdown - 1);
            } else if (!IsScanning(scan, channel)) {
                scan.Reserve(address, ScanChannel::kFree);
                scan.SetRange(channel, 0, 0, 0);
                scan.SetStatusValue(channel, 0, 0, this);
                scan.SetStatusValue(channel, 1, 3, this);
                ForgetReserveRequest(scan, channel);
            }
        }
    }
    UnlockDevices();
}

void CVeskAcnDevice::StopContinousScan(std::uint32_t handle, const CSDTSessionID &session)
{
    if (!TryWriteLock("CVeskAcnDevice::StopContinousScan", kLockTimeoutMs))
        return;
    std::uint32_t veskId = 0;
    BridgedDevice *device = nullptr;
    if (FindDeviceByHandle(handle, veskId, &device)) {
        DeviceScanState &scan = device->scan;
        for (int channel = 1; channel <= 2; ++channel) {
            const std::uint32_t address = ReservationOf(channel);
            CSDTSessionID requester;
            std::uint32_t requesterHandle = 0;
            scan.GetReserveRequest(address, requester, requesterHandle);
            if (!IsReserved(scan, channel) || requester.GetLeader() != session.GetLeader())
                continue;
            StopScan(channel, veskId, scan);
            scan.Reserve(address, ScanChannel::kFree);
            ForgetReserveRequest(scan, channel);
        }
    }
    UnlockDevices();
}

bool CVeskAcnDevice::ProcessReplyForScanMessages(std::string_view text, std::string_view body, std::uint32_t veskId)
{
    (void)text;
    BridgedDevice *found = m_receivers.Find(veskId);
    if (!found) {
        warn(kError + QStringLiteral("ProcessReplyForScanMessages: didn't find ") + hex(veskId) +
             QStringLiteral(" why was this sent ???"));
        return false;
    }
    BridgedDevice &device = *found;
    DeviceScanState &scan = device.scan;
    if (VeskReplyText::StartsWith(body, "RFLEVEL"))
        return ParseRfLevelReply(device, body.substr(std::min<std::size_t>(8, body.size())));
    if (!VeskReplyText::StartsWith(body, "SCAN "))
        return Bogus(QStringLiteral("ProcessReplyForScanMessages: bogus message: "), body);

    // Each keyword with its blank, so that RESERVED is not taken for RESERVE.
    static constexpr std::string_view kKeywords[] = {"RESERVE ", "DONE ",  "RESERVED ",
                                                     "RELEASED ", "IDLE ", "STARTED "};
    const std::string_view afterScan = body.substr(5);
    std::string_view keyword;
    for (const std::string_view candidate : kKeywords) {
        if (VeskReplyText::StartsWith(afterScan, candidate)) {
            keyword = candidate;
            break;
        }
    }
    if (keyword.empty())
        return Bogus(QStringLiteral("ProcessReplyForScanMessages: bogus message: "), body);
    const std::string_view afterKeyword = afterScan.substr(keyword.size());
    const char digit = afterKeyword.empty() ? '\0' : afterKeyword.front();
    const int channel = digit == '1' ? 1 : digit == '2' ? 2 : 0;
    const std::uint32_t reservation = ReservationOf(channel);

    if (keyword == "RESERVE ")
        return ProcessScanReserveAnswer(scan, channel, afterKeyword, body);
    if (!channel) {
        warn(kError + QStringLiteral("Invalid Reply received (bad channel) ") + PrintableText(body));
        // A channel reported reserved needs nothing of the bridge.
        return keyword == "RESERVED ";
    }
    if (keyword == "DONE ") {
        ProcessScanDone(scan, channel, veskId);
        return true;
    }
    if (keyword == "RESERVED ") {
        if (scan.GetReservation(reservation) == ScanChannel::kFree)
            scan.SetStatusValue(channel, 2, 1, this);
        return true;
    }
    if (keyword == "RELEASED ") {
        const std::string key = "* SCAN RELEASE " + std::to_string(channel) + " *";
        std::deque<std::string> &sent = scan.GetSentScanCommands();
        const auto last = std::find_if(sent.rbegin(), sent.rend(),
                                       [&](const std::string &entry) { return VeskReplyText::StartsWith(entry, key); });
        scan.SetStatusValue(channel, 0, 0, this);
        if (last != sent.rend())
            sent.erase(std::next(last).base());
        else
            scan.SetStatusValue(channel, 1, 2, this);
        return true;
    }
    if (keyword == "IDLE ") {
        scan.SetRange(channel, 0, 0, 0);
        scan.ResetSlice(channel);
        scan.Reserve(reservation, ScanChannel::kFree);
        ForgetReserveRequest(scan, channel);
        scan.SetStatusValue(channel, 2, 0, this);
        m_frames.RestartMetering(veskId, channel);
        return true;
    }
    scan.SetStatusValue(channel, 0, 0, this); // STARTED
    return true;
}

// A receiver's answer to "* SCAN RESERVE": the controller that asked is
// answered, and the command it answers leaves the list of those sent.
bool CVeskAcnDevice::ProcessScanReserveAnswer(DeviceScanState &scan, int channel, std::string_view afterKeyword,
                                              std::string_view body)
{
    if (!channel)
        return Bogus(QStringLiteral("ProcessReplyForScanMessages: Invalid Reply received :: "), body);
    const std::uint32_t reservation = ReservationOf(channel);
    const std::string_view answer = afterKeyword.substr(std::min<std::size_t>(2, afterKeyword.size()));
    const bool ack = VeskReplyText::StartsWith(answer, "ACK ");
    if (!ack && !VeskReplyText::StartsWith(answer, "NACK "))
        return Bogus(QStringLiteral("ProcessReplyForScanMessages: bogus message: (not ACK or NACK) "), body);
    // The key is the reservation command the answer echoes.
    const std::string key =
        "* SCAN RESERVE " + std::to_string(channel) + " " + std::string(answer.substr(ack ? 4 : 5));
    // Only an owed request is answered, once; an answer for a channel
    // freed since (expiry, release) would report what no longer holds.
    if (IsReserved(scan, channel) && IsReserveOwed(scan, channel)) {
        CSDTSessionID session;
        std::uint32_t handle = 0;
        scan.GetReserveRequest(reservation, session, handle);
        const DMPValueInfo info = scan.GetReserveValueInfo(reservation);
        ForgetReserveRequest(scan, channel);
        IDMP *dmp = DMP();
        if (ack) {
            const std::uint8_t granted = 0;
            if (dmp)
                dmp->GetPropertyReply(session, handle, DMPAddress(reservation), info.size, &granted, &info, true,
                                      true);
        } else {
            scan.SetRange(channel, 0, 0, 0);
            scan.SetStatusValue(channel, 0, 0, this);
            scan.SetStatusValue(channel, 1, 3, this);
            scan.Reserve(reservation, ScanChannel::kFree);
            const std::uint8_t reason = kDMPReasonDataError;
            if (dmp)
                dmp->GetPropertyFail(session, handle, DMPAddress(reservation), 1, &reason, true, true);
        }
    }
    std::deque<std::string> &sent = scan.GetSentScanCommands();
    const auto last = std::find(sent.rbegin(), sent.rend(), key);
    if (last != sent.rend())
        sent.erase(std::next(last).base());
    return true;
}

// A receiver's "* SCAN DONE": the next sweep of a running scan, or the
// end of its sweeps.
void CVeskAcnDevice::ProcessScanDone(DeviceScanState &scan, int channel, std::uint32_t veskId)
{
    // Only a running scan has a next sweep; after a release or a refusal
    // the range is cleared and must not go out again.
    if (!IsScanning(scan, channel))
        return;
    const int sweeps = scan.GetSweepsLeft(channel);
    if (sweeps > 0) {
        scan.SetSweepsLeft(channel, std::int8_t(sweeps - 1));
        scan.ResetMeasured(channel);
        if (sweeps - 1 > 0) {
            GenerateScanRangeMessage(channel, veskId, scan);
            return;
        }
    } else if (sweeps == -1) {
        scan.ResetMeasured(channel);
        GenerateScanRangeMessage(channel, veskId, scan);
        return;
    }
    scan.SetStatusValue(channel, 1, 1, this);
    // One release for each range command the receiver was sent.
    const std::string prefix = "* SCAN RANGE " + std::to_string(channel) + " ";
    std::deque<std::string> &sent = scan.GetSentScanCommands();
    auto last = sent.end();
    std::size_t releases = 0;
    for (auto entry = sent.begin(); entry != sent.end(); ++entry) {
        if (VeskReplyText::StartsWith(*entry, prefix)) {
            last = entry;
            ++releases;
        }
    }
    if (last != sent.end())
        sent.erase(last);
    // The releases join the list the loop above read.
    while (releases-- > 0)
        SendScanRelease(channel, veskId, scan);
}

bool CVeskAcnDevice::ParseRfLevelReply(BridgedDevice &device, std::string_view rest)
{
    char digit = '\0';
    const RfLevelText::Outcome outcome = RfLevelText::Parse(rest, digit, m_rfLevelPairs);
    const int channel = digit == '1' ? 1 : digit == '2' ? 2 : 0;
    DeviceScanState &scan = device.scan;
    if (!channel || !IsScanning(scan, channel) || outcome == RfLevelText::kMalformed)
        return false;
    if (outcome == RfLevelText::kMismatch)
        return true;
    scan.AddMeasured(std::uint32_t(m_rfLevelPairs.size()), channel, this);
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t step = 0;
    scan.GetRange(channel, start, end, step);
    for (const RfLevelText::Pair &pair : m_rfLevelPairs) {
        // Only the running range: the record's cap is for its frequencies,
        // not for whatever else the receiver reports.
        if (pair.kHz < start || pair.kHz > end)
            continue;
        scan.StoreLevel(LevelBase(channel), pair.kHz, std::int32_t(pair.level));
        StoreRssiValue(device, pair.kHz, pair.level, channel);
    }
    return true;
}

void CVeskAcnDevice::StoreRssiValue(BridgedDevice &device, std::uint32_t kHz, std::uint32_t level, int channel)
{
    DeviceScanState &scan = device.scan;
    const std::list<ScanSubscriber> *subscribers = scan.GetLevelSubscribers(channel);
    std::array<std::int16_t, 100> *sliceSlots = scan.GetSliceLevels(channel);
    std::uint32_t sliceStart = 0;
    std::uint32_t sliceEnd = 0;
    const std::uint32_t step = scan.GetFrequencyStep();
    if (!subscribers || subscribers->empty() || !sliceSlots || step == 0 || !scan.GetSlice(channel, sliceStart, sliceEnd))
        return;
    if (kHz < sliceStart || kHz > sliceEnd)
        return;
    const std::size_t slot = (kHz - sliceStart) / step;
    if (slot >= sliceSlots->size())
        return;
    (*sliceSlots)[slot] = std::int16_t(std::uint16_t(0u - level));
    if (kHz != sliceEnd)
        return;
    SendRssiEvent(device, *subscribers, channel, *sliceSlots, sliceStart, sliceEnd);
    scan.NextSlice(channel);
}

void CVeskAcnDevice::SendRssiEvent(BridgedDevice &device, const std::list<ScanSubscriber> &subscribers, int channel,
                                   const std::array<std::int16_t, 100> &levels, std::uint32_t sliceStart,
                                   std::uint32_t sliceEnd)
{
    const std::uint32_t step = device.scan.GetFrequencyStep();
    if (step == 0 || sliceEnd < sliceStart || sliceStart < DeviceScanState::kLowestLevelKHz)
        return;
    const std::uint32_t count = (sliceEnd - sliceStart) / step + 1;
    if (count > levels.size())
        return;
    DMPAddress address;
    address.SetRange(LevelBase(channel) + (sliceStart - DeviceScanState::kLowestLevelKHz) / kLevelRaster,
                     step / kLevelRaster, count, 0, 0, DMPAddress::kRangeArray);
    const DMPValueInfo info{DMPu2int, 2, 1};
    IDMP *dmp = DMP();
    for (const ScanSubscriber &subscriber : subscribers) {
        CSDTSessionID eventSession;
        if (!dmp || !m_deviceSessions.GetEventSession(subscriber.handle, eventSession)) {
            warn(kError + QStringLiteral("GenerateEvent: Not Able to generate RSSI event for ACN Device"));
            continue;
        }
        dmp->Event(eventSession, subscriber.session.GetLeader(), address, count * 2,
                   reinterpret_cast<const std::uint8_t *>(levels.data()), &info, true, true);
    }
}
