#include "bridge/BridgedReceivers.h"

#include "acn/base/LockRank.h"
#include "bridge/BridgeLog.h"
#include "bridge/ReceiverModel.h"
#include "bridge/VeskStreamCommands.h"

#include <cstring>

namespace {

using namespace BridgeLog;

void warnLockFailed(const char *operation, const char *mode, int timeoutMs)
{
    if (timeoutMs >= BridgedReceivers::kWarnFromMs)
        warn(kProxy + QStringLiteral("CVeskAcnDevice ") + QLatin1String(operation) +
             QStringLiteral(" failed to obtain ") + QLatin1String(mode) +
             QStringLiteral(" lock, timeout: ") + QString::number(timeoutMs));
}

} // namespace

std::uint32_t BridgedDevice::MeterRate(std::uint32_t address) const
{
    std::uint32_t rate = VeskStreamCommands::kDefaultMeterRateMs;
    const auto stored = storedValues.find(address);
    if (stored != storedValues.end() && stored->second.size() == sizeof rate)
        std::memcpy(&rate, stored->second.data(), sizeof rate);
    return rate;
}

bool BridgedReceivers::TryReadLock(const char *operation, int timeoutMs)
{
    // Checked before the wait, so an inversion asserts instead of waiting
    // out the time.
    LockRank::Acquired(LockRank::kDevices);
    if (m_lock.tryLockForRead(timeoutMs))
        return true;
    LockRank::Released(LockRank::kDevices);
    warnLockFailed(operation, "READ", timeoutMs);
    return false;
}

bool BridgedReceivers::TryWriteLock(const char *operation, int timeoutMs)
{
    LockRank::Acquired(LockRank::kDevices);
    if (m_lock.tryLockForWrite(timeoutMs))
        return true;
    LockRank::Released(LockRank::kDevices);
    warnLockFailed(operation, "WRITE", timeoutMs);
    return false;
}

void BridgedReceivers::Unlock()
{
    m_lock.unlock();
    LockRank::Released(LockRank::kDevices);
}

void BridgedReceivers::Relock()
{
    LockRank::Acquired(LockRank::kDevices);
    m_lock.lockForWrite();
}

BridgedDevice *BridgedReceivers::Find(std::uint32_t veskId)
{
    const auto device = m_devices.find(veskId);
    return device == m_devices.end() ? nullptr : &device->second;
}

const BridgedDevice *BridgedReceivers::Find(std::uint32_t veskId) const
{
    const auto device = m_devices.find(veskId);
    return device == m_devices.end() ? nullptr : &device->second;
}

bool BridgedReceivers::FindByHandle(std::uint32_t handle, std::uint32_t &veskId,
                                    BridgedDevice **entry)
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

bool BridgedReceivers::FindCollision(std::uint32_t veskId, const CID &cid,
                                     std::uint32_t &handle) const
{
    for (const auto &[id, device] : m_devices) {
        if (id == veskId || device.cid == cid) {
            handle = device.handle;
            return true;
        }
    }
    return false;
}

BridgedDevice &BridgedReceivers::Add(std::uint32_t veskId, std::uint32_t handle, const CID &cid,
                                     const ReceiverModel &model)
{
    BridgedDevice device;
    device.handle = handle;
    device.cid = cid;
    device.secondFamily = model.secondFamily;
    device.dualChannel = model.dualChannel;
    const std::uint32_t rate = VeskStreamCommands::kDefaultMeterRateMs;
    const auto *rateBytes = reinterpret_cast<const std::uint8_t *>(&rate);
    device.storedValues[VeskStreamCommands::kMeterRate1].assign(rateBytes, rateBytes + sizeof rate);
    device.storedValues[VeskStreamCommands::kMeterRate2].assign(rateBytes, rateBytes + sizeof rate);
    device.storedValues[VeskStreamCommands::kHardwareId].assign(1, 0);
    return m_devices.emplace(veskId, std::move(device)).first->second;
}

bool BridgedReceivers::IsDualChannel(std::uint32_t veskId) const
{
    const BridgedDevice *device = Find(veskId);
    return device && device->dualChannel;
}

std::uint32_t BridgedReceivers::MeterUnitsOf(std::uint32_t veskId, int channel) const
{
    const std::uint32_t address =
        channel == 1 ? VeskStreamCommands::kMeterRate1 : VeskStreamCommands::kMeterRate2;
    const BridgedDevice *device = Find(veskId);
    return VeskStreamCommands::MeterUnits(device ? device->MeterRate(address)
                                                 : VeskStreamCommands::kDefaultMeterRateMs);
}

bool BridgedReceivers::CheckPrimaryFrequencyLimits(std::uint32_t veskId,
                                                   std::uint32_t frequencyKHz) const
{
    const BridgedDevice *device = Find(veskId);
    if (!device)
        return false;
    const DeviceScanState &scan = device->scan;
    // Until the receiver has told its band, no frequency is known to be in it.
    const bool bandKnown =
        scan.GetBandLow1() || scan.GetBandHigh1() || scan.GetBandLow2() || scan.GetBandHigh2();
    if (!bandKnown || !scan.IsInBand(frequencyKHz)) {
        warn(kError + QStringLiteral("Attempt to set freq out of limits: ") +
             QString::number(frequencyKHz));
        return false;
    }
    if (frequencyKHz % 25 != 0) {
        warn(kError + QStringLiteral("Attempt to set freq with invalid setp size: ") +
             QString::number(frequencyKHz));
        return false;
    }
    return true;
}
