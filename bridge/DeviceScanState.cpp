#include "bridge/DeviceScanState.h"

#include "bridge/BridgeLog.h"
#include "bridge/IVeskBridge.h"
#include "bridge/PendingRequest.h"
#include "bridge/PropertyTable.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

// The status properties of channel 1; channel 2's have bit 16 set.
constexpr std::uint32_t kStatusProperty[3] = {0x02000910, 0x02000920, 0x02000931};

std::uint32_t statusProperty(int channel, int index)
{
    return kStatusProperty[index] | (channel == 2 ? 0x00010000u : 0u);
}

bool holds(std::uint32_t low, std::uint32_t high, std::uint32_t kHz)
{
    return !(low == 0 && high == 0) && low <= kHz && kHz <= high;
}

} // namespace

bool DeviceScanState::IsInBand(std::uint32_t kHz) const
{
    return holds(m_bandLow1, m_bandHigh1, kHz) || holds(m_bandLow2, m_bandHigh2, kHz);
}

ScanChannel *DeviceScanState::ChannelNumber(int channel)
{
    return channel == 1 || channel == 2 ? &m_channels[std::size_t(channel - 1)] : nullptr;
}

const ScanChannel *DeviceScanState::ChannelNumber(int channel) const
{
    return channel == 1 || channel == 2 ? &m_channels[std::size_t(channel - 1)] : nullptr;
}

void DeviceScanState::Reserve(std::uint32_t address, std::uint32_t value)
{
    ScanChannel &channel = ChannelAt(address);
    channel.reservation = value;
    channel.measured = 0;
}

void DeviceScanState::ResetMeasured(int channel)
{
    if (ScanChannel *c = ChannelNumber(channel))
        c->measured = 0;
}

std::int8_t DeviceScanState::GetSweepsLeft(int channel) const
{
    const ScanChannel *c = ChannelNumber(channel);
    return c ? c->sweepsLeft : 0;
}

void DeviceScanState::SetSweepsLeft(int channel, std::int8_t sweeps)
{
    if (ScanChannel *c = ChannelNumber(channel))
        c->sweepsLeft = sweeps;
}

void DeviceScanState::SetRange(int channel, std::uint32_t start, std::uint32_t end, std::uint32_t step)
{
    if (ScanChannel *c = ChannelNumber(channel)) {
        c->rangeStart = start;
        c->rangeEnd = end;
        c->rangeStep = step;
    }
}

bool DeviceScanState::GetRange(int channel, std::uint32_t &start, std::uint32_t &end, std::uint32_t &step) const
{
    const ScanChannel *c = ChannelNumber(channel);
    if (!c)
        return false;
    start = c->rangeStart;
    end = c->rangeEnd;
    step = c->rangeStep;
    return true;
}

void DeviceScanState::SetRangeStart(int channel, std::uint32_t kHz)
{
    if (ScanChannel *c = ChannelNumber(channel))
        c->rangeStart = kHz;
}

void DeviceScanState::SetRangeEnd(int channel, std::uint32_t kHz)
{
    if (ScanChannel *c = ChannelNumber(channel))
        c->rangeEnd = kHz;
}

void DeviceScanState::SetRangeStep(int channel, std::uint32_t kHz)
{
    if (ScanChannel *c = ChannelNumber(channel))
        c->rangeStep = kHz;
}

bool DeviceScanState::GetSlice(int channel, std::uint32_t &start, std::uint32_t &end) const
{
    const ScanChannel *c = ChannelNumber(channel);
    if (!c)
        return false;
    start = c->sliceStart;
    end = c->sliceEnd;
    return true;
}

void DeviceScanState::ResetSlice(int channel)
{
    if (ScanChannel *c = ChannelNumber(channel))
        c->sliceStart = c->sliceEnd = 0;
}

void DeviceScanState::NextSlice(int channel)
{
    ScanChannel *c = ChannelNumber(channel);
    if (!c)
        return;
    // In 64 bits: a slice end near the top of the range must not wrap.
    const std::uint64_t step = c->rangeStep;
    const std::uint64_t end = c->rangeEnd;
    std::uint64_t start = c->rangeStart;
    const bool through = c->sliceEnd == c->rangeEnd;
    if (c->sliceStart != 0 || c->sliceEnd != 0)
        start = std::uint64_t(c->sliceEnd) + step;
    // No steps, no slices; and a range that is no whole number of steps, or
    // that shrank under the slice, ends with the last step inside it.
    if (step == 0 || end < c->rangeStart || ((c->sliceStart != 0 || c->sliceEnd != 0) && through) ||
        start > end) {
        c->sliceStart = c->sliceEnd = 0;
        return;
    }
    const std::uint64_t sliceEnd = (end - start) / step >= kSliceSteps ? start + kSliceSteps * step : end;
    c->sliceStart = std::uint32_t(start);
    c->sliceEnd = std::uint32_t(std::min(sliceEnd, end));
}

std::array<std::int16_t, 100> *DeviceScanState::GetSliceLevels(int channel)
{
    ScanChannel *c = ChannelNumber(channel);
    return c ? &c->sliceLevels : nullptr;
}

std::list<ScanSubscriber> *DeviceScanState::GetLevelSubscribers(int channel)
{
    ScanChannel *c = ChannelNumber(channel);
    return c ? &c->levelSubscribers : nullptr;
}

std::list<ScanSubscriber> *DeviceScanState::GetStatusSubscribers(int channel, int index)
{
    ScanChannel *c = ChannelNumber(channel);
    if (!c)
        return nullptr;
    switch (index) {
    case 0:
        return &c->statusSubscribers;
    case 1:
        return &c->secondSubscribers;
    case 2:
        return &c->thirdSubscribers;
    default:
        return nullptr;
    }
}

int DeviceScanState::GetStatusValue(int channel, int index) const
{
    const ScanChannel *c = ChannelNumber(channel);
    if (!c)
        return -1;
    switch (index) {
    case 0:
        return c->status0;
    case 1:
        return int(c->status1 & 0xFF);
    case 2:
        return c->status2;
    default:
        return -1;
    }
}

void DeviceScanState::GetLevel(std::uint32_t address, std::uint32_t kHz, std::int32_t &level) const
{
    const auto &levels = ChannelAt(address).levels;
    const auto found = levels.find(kHz);
    level = found == levels.end() ? kNoLevel : found->second;
}

bool DeviceScanState::StoreLevel(std::uint32_t address, std::uint32_t kHz, std::int32_t level)
{
    ScanChannel &channel = ChannelAt(address);
    const std::int32_t negated = std::int32_t(0u - std::uint32_t(level));
    LevelHint &hint = channel.levelHint;
    // A sweep stores some 20,000 levels in rising order; a search of the
    // whole map for each would cost more than everything else they need.
    auto found = channel.levels.end();
    if (hint.valid) {
        const auto next = std::next(hint.at);
        if (next != channel.levels.end() && next->first == kHz)
            found = next;
        else if (hint.at->first == kHz)
            found = hint.at;
    }
    if (found == channel.levels.end())
        found = channel.levels.find(kHz);
    if (found != channel.levels.end()) {
        found->second = negated;
        hint.at = found;
        hint.valid = true;
        return true;
    }
    if (kHz < kLowestLevelKHz || channel.levels.size() >= kMaxLevels) {
        // A receiver that reports junk frequencies must not grow the map
        // without end, nor flood the log.
        if (channel.refusedLevels++ % 1024 == 0)
            BridgeLog::warn(BridgeLog::kError + QStringLiteral("StoreLevel: RF level refused for ") +
                            QString::number(kHz) + QStringLiteral(" kHz, channel ") +
                            QString::number(&channel == &m_channels[0] ? 1 : 2));
        return false;
    }
    hint.at = channel.levels.emplace_hint(hint.valid ? std::next(hint.at) : channel.levels.end(), kHz, negated);
    hint.valid = true;
    return true;
}

void DeviceScanState::SetReserveRequest(std::uint32_t address, const CSDTSessionID &session, std::uint32_t handle)
{
    ScanChannel &channel = ChannelAt(address);
    channel.reserveSession = session;
    channel.reserveHandle = handle;
}

void DeviceScanState::GetReserveRequest(std::uint32_t address, CSDTSessionID &session, std::uint32_t &handle) const
{
    const ScanChannel &channel = ChannelAt(address);
    session = channel.reserveSession;
    handle = channel.reserveHandle;
}

void DeviceScanState::SetReserveValueInfo(std::uint32_t address, std::uint32_t dataType, std::uint32_t size,
                                          std::uint8_t oneForAll)
{
    ChannelAt(address).reserveValueInfo = DMPValueInfo{dataType, size, oneForAll};
}

void DeviceScanState::AddSentScanCommand(const std::string &command)
{
    m_sentScanCommands.push_back(command);
    while (m_sentScanCommands.size() > kMaxSentCommands)
        m_sentScanCommands.pop_front();
}

void DeviceScanState::Notify(const std::list<ScanSubscriber> &subscribers, std::uint32_t property,
                             std::uint32_t value, IVeskBridge *bridge) const
{
    const ScanPropertyRow *row = PropertyTable::FindScanPropertyRow(property);
    if (!row || !bridge)
        return;
    for (const ScanSubscriber &subscriber : subscribers) {
        PendingRequest event;
        event.session = subscriber.session;
        event.handle = subscriber.handle;
        event.address = subscriber.address;
        event.rowType = row->type;
        event.rowSize = row->size;
        // In host order, as every value inside the bridge.
        event.value.resize(row->size);
        if (row->size == 1) {
            const auto narrow = std::uint8_t(value);
            std::memcpy(event.value.data(), &narrow, 1);
        } else if (row->size == 2) {
            const auto narrow = std::uint16_t(value);
            std::memcpy(event.value.data(), &narrow, 2);
        } else if (row->size == 4) {
            std::memcpy(event.value.data(), &value, 4);
        }
        bridge->GenerateEvent(event);
    }
}

void DeviceScanState::SetStatusValue(int channel, int index, std::uint32_t value, IVeskBridge *bridge)
{
    ScanChannel *c = ChannelNumber(channel);
    if (!c || index < 0 || index > 2)
        return;
    if (index == 0 && value == 255)
        value = 0;
    const std::list<ScanSubscriber> *subscribers = nullptr;
    switch (index) {
    case 0:
        if (c->status0 == std::uint8_t(value))
            return;
        c->status0 = std::uint8_t(value);
        subscribers = &c->statusSubscribers;
        break;
    case 1:
        if (c->status1 == value)
            return;
        c->status1 = value;
        subscribers = &c->secondSubscribers;
        break;
    default:
        if (c->status2 == std::uint8_t(value))
            return;
        c->status2 = std::uint8_t(value);
        subscribers = &c->thirdSubscribers;
        break;
    }
    Notify(*subscribers, statusProperty(channel, index), value, bridge);
}

void DeviceScanState::AddMeasured(std::uint32_t count, int channel, IVeskBridge *bridge)
{
    ScanChannel *c = ChannelNumber(channel);
    if (!c)
        return;
    const std::uint64_t measured = std::uint64_t(c->measured) + count;
    c->measured = std::uint32_t(std::min<std::uint64_t>(measured, std::numeric_limits<std::uint32_t>::max()));
    std::uint64_t progress = 0;
    if (c->rangeEnd >= c->rangeStart && c->rangeStep != 0) {
        const std::uint64_t frequencies = (c->rangeEnd - c->rangeStart) / c->rangeStep + 1;
        progress = std::min<std::uint64_t>(std::uint64_t(c->measured) * 100 / frequencies, 100);
    }
    SetStatusValue(channel, 0, std::uint32_t(progress), bridge);
}

void DeviceScanState::NotifyReleased(IVeskBridge *bridge)
{
    for (int channel = 1; channel <= 2; ++channel) {
        const ScanChannel &c = m_channels[std::size_t(channel - 1)];
        if (c.reservation != ScanChannel::kReserved)
            continue;
        Notify(c.statusSubscribers, statusProperty(channel, 0), 0, bridge);
        Notify(c.secondSubscribers, statusProperty(channel, 1), 2, bridge);
        Notify(c.thirdSubscribers, statusProperty(channel, 2), 0, bridge);
    }
}
