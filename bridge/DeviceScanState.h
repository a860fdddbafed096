#pragma once

#include "acn/base/CSDTSessionID.h"
#include "acn/dmp/DMPAddress.h"
#include "acn/dmp/DMPTypes.h"

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>

class IVeskBridge;

// A controller subscribed to a scan property of a receiver.
struct ScanSubscriber
{
    CSDTSessionID session; // of the subscription; its leader is the subscriber
    std::uint32_t handle = 0; // the receiver's component
    DMPAddress address;       // as subscribed
};

// Where the last level of a channel was stored: a receiver reports rising
// frequencies, so the next one is usually the entry after it. A copy
// starts without one, as its position belongs to the map it came from.
struct LevelHint
{
    using Position = std::map<std::uint32_t, std::int32_t>::iterator;
    LevelHint() = default;
    LevelHint(const LevelHint &) {}
    LevelHint &operator=(const LevelHint &)
    {
        valid = false;
        return *this;
    }
    Position at;
    bool valid = false;
};

// The RF-scan state of one receiver channel.
struct ScanChannel
{
    static constexpr std::uint32_t kFree = 0;
    static constexpr std::uint32_t kReserved = 255;

    std::uint32_t reservation = kFree;
    std::list<ScanSubscriber> statusSubscribers; // status 0, the progress
    std::list<ScanSubscriber> thirdSubscribers;  // status 2
    std::list<ScanSubscriber> secondSubscribers; // status 1
    std::list<ScanSubscriber> levelSubscribers;
    std::uint32_t rangeStart = 0; // kHz
    std::uint32_t rangeEnd = 0;
    std::uint32_t rangeStep = 25;
    std::uint8_t status0 = 0;
    std::uint8_t status2 = 0;
    std::uint32_t status1 = 0;
    std::uint32_t sliceStart = 0; // both 0: no slice under way
    std::uint32_t sliceEnd = 0;
    std::array<std::int16_t, 100> sliceLevels{}; // a slice uses at most 51
    std::map<std::uint32_t, std::int32_t> levels; // kHz -> level, negated
    LevelHint levelHint;
    std::uint32_t measured = 0; // frequencies reported in this sweep
    std::uint32_t countdown = 0; // 50 ms ticks until an idle reservation lapses
    std::uint8_t scanFlag = 0;   // 1 while a range scan runs
    std::int8_t sweepsLeft = 0;  // -1: endless
    // The reservation request whose answer is owed: each channel keeps its
    // own, so both channels can wait for their receiver at once.
    CSDTSessionID reserveSession;
    std::uint32_t reserveHandle = 0;
    DMPValueInfo reserveValueInfo{DMPUknown, 0, 0};
    std::uint32_t refusedLevels = 0; // levels not stored, for the warning's rate
};

// Everything the bridge keeps for one receiver's RF scan. No lock of its
// own: the bridge calls it under its device lock. A channel is chosen by a
// DMP address (bit 16 set, or an RF level from 0x20000000: channel 2) or by
// its number, 1 or 2; any other number names no channel, and the operation
// does nothing.
class DeviceScanState
{
public:
    // Slices span at most this many steps.
    static constexpr std::uint32_t kSliceSteps = 50;
    // Newest scan commands kept unacknowledged; older ones are dropped.
    static constexpr std::size_t kMaxSentCommands = 64;
    // Levels kept per channel, all at or above the lowest scanned frequency.
    static constexpr std::size_t kMaxLevels = 32768;
    static constexpr std::uint32_t kLowestLevelKHz = 470000;
    // What GetLevel gives for a frequency never measured.
    static constexpr std::int32_t kNoLevel = 0x8000;

    void SetFrequencyStep(std::uint32_t step) { m_frequencyStep = step; }
    std::uint32_t GetFrequencyStep() const { return m_frequencyStep; }
    bool IsFrequencyStep(std::uint32_t step) const { return m_frequencyStep == step; }

    void SetBandLow1(std::uint32_t kHz) { m_bandLow1 = kHz; }
    void SetBandHigh1(std::uint32_t kHz) { m_bandHigh1 = kHz; }
    void SetBandLow2(std::uint32_t kHz) { m_bandLow2 = kHz; }
    void SetBandHigh2(std::uint32_t kHz) { m_bandHigh2 = kHz; }
    std::uint32_t GetBandLow1() const { return m_bandLow1; }
    std::uint32_t GetBandHigh1() const { return m_bandHigh1; }
    std::uint32_t GetBandLow2() const { return m_bandLow2; }
    std::uint32_t GetBandHigh2() const { return m_bandHigh2; }
    // Bounds included; a range whose limits are both 0 is not yet known and
    // holds nothing.
    bool IsInBand(std::uint32_t kHz) const;
    std::uint8_t GetBandFlag() const { return m_bandFlag; }
    void SetBandFlag(std::uint8_t flag) { m_bandFlag = flag; }

    std::uint32_t GetReservation(std::uint32_t address) const { return ChannelAt(address).reservation; }
    // Also starts the count of measured frequencies afresh.
    void Reserve(std::uint32_t address, std::uint32_t value);
    void ResetMeasured(int channel);
    std::uint32_t GetCountdown(std::uint32_t address) const { return ChannelAt(address).countdown; }
    void SetCountdown(std::uint32_t address, std::uint32_t ticks) { ChannelAt(address).countdown = ticks; }
    std::uint8_t GetScanFlag(std::uint32_t address) const { return ChannelAt(address).scanFlag; }
    void SetScanFlag(std::uint32_t address, std::uint8_t flag) { ChannelAt(address).scanFlag = flag; }
    std::int8_t GetSweepsLeft(int channel) const;
    void SetSweepsLeft(int channel, std::int8_t sweeps);

    void SetRange(int channel, std::uint32_t start, std::uint32_t end, std::uint32_t step);
    // False for a channel number that names none.
    bool GetRange(int channel, std::uint32_t &start, std::uint32_t &end, std::uint32_t &step) const;
    void SetRangeStart(int channel, std::uint32_t kHz);
    void SetRangeEnd(int channel, std::uint32_t kHz);
    void SetRangeStep(int channel, std::uint32_t kHz);

    bool GetSlice(int channel, std::uint32_t &start, std::uint32_t &end) const;
    void ResetSlice(int channel);
    // The next slice of at most kSliceSteps steps, or 0, 0 once the range
    // is through; a range without steps (step 0, end before start) has none.
    void NextSlice(int channel);
    // Null for a channel number that names none.
    std::array<std::int16_t, 100> *GetSliceLevels(int channel);
    std::list<ScanSubscriber> *GetLevelSubscribers(int channel);
    // index 0, 1 or 2.
    std::list<ScanSubscriber> *GetStatusSubscribers(int channel, int index);
    // status1 gives its low 8 bits; -1 for another index or channel.
    int GetStatusValue(int channel, int index) const;

    // kNoLevel when the frequency was never measured.
    void GetLevel(std::uint32_t address, std::uint32_t kHz, std::int32_t &level) const;
    // Stores the level negated; false, with a warning now and then, for a
    // frequency below kLowestLevelKHz or a new one past kMaxLevels.
    bool StoreLevel(std::uint32_t address, std::uint32_t kHz, std::int32_t level);

    void SetReserveRequest(std::uint32_t address, const CSDTSessionID &session, std::uint32_t handle);
    void GetReserveRequest(std::uint32_t address, CSDTSessionID &session, std::uint32_t &handle) const;
    void SetReserveValueInfo(std::uint32_t address, std::uint32_t dataType, std::uint32_t size,
                             std::uint8_t oneForAll);
    DMPValueInfo GetReserveValueInfo(std::uint32_t address) const { return ChannelAt(address).reserveValueInfo; }

    // Keeps the newest kMaxSentCommands.
    void AddSentScanCommand(const std::string &command);
    std::deque<std::string> &GetSentScanCommands() { return m_sentScanCommands; }

    // Stores a status value and tells its subscribers when it changed; for
    // index 0, 255 means 0.
    void SetStatusValue(int channel, int index, std::uint32_t value, IVeskBridge *bridge);
    // Counts measured frequencies and reports the progress in percent.
    void AddMeasured(std::uint32_t count, int channel, IVeskBridge *bridge);
    // The receiver has gone: the subscribers of a reserved channel learn that
    // its scan stopped (0, 2, 0); stored values stay.
    void NotifyReleased(IVeskBridge *bridge);

    // The whole record of a channel for reading: 2 the second, else the first.
    const ScanChannel &Channel(int channel) const { return m_channels[channel == 2 ? 1 : 0]; }

private:
    // The level ranges name their channel in the top nibble.
    static std::size_t IndexOf(std::uint32_t address)
    {
        const std::uint32_t range = address >> 28;
        return range == 1 || range == 2 ? range - 1 : (address >> 16) & 1;
    }
    ScanChannel &ChannelAt(std::uint32_t address) { return m_channels[IndexOf(address)]; }
    const ScanChannel &ChannelAt(std::uint32_t address) const { return m_channels[IndexOf(address)]; }
    ScanChannel *ChannelNumber(int channel);
    const ScanChannel *ChannelNumber(int channel) const;
    void Notify(const std::list<ScanSubscriber> &subscribers, std::uint32_t property, std::uint32_t value,
                IVeskBridge *bridge) const;

    std::uint32_t m_frequencyStep = 25;
    std::array<ScanChannel, 2> m_channels;
    std::uint8_t m_bandFlag = 0;
    std::uint32_t m_bandLow1 = 0;
    std::uint32_t m_bandHigh1 = 0;
    std::uint32_t m_bandLow2 = 0;
    std::uint32_t m_bandHigh2 = 0;
    std::deque<std::string> m_sentScanCommands;
};
