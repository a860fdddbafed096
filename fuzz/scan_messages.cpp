// A receiver's SCAN and RFLEVEL texts into the bridge's RF scan, on a fake
// stack, with each channel set up in any state first. Bytes 0..16 set the
// scene: byte 0 bit 0 gives the receiver 125 kHz steps, bits 1-2 its bands
// (two, one wide, none reported); then per channel 8 bytes: state (free,
// reserved, scanning; bit 2: its reservation still unanswered), range
// start (2 bytes, 25 kHz steps above 470000), range length in steps (bit 7:
// end below start), step (0, 25, 125), sweeps, subscriber counts (two bits
// each: levels, status 0, 1, 2) and one spare. The rest is split at '\n':
// a line starting 0x01 is an action (byte 1: tick, scan set, release,
// reservation get, 701 ticks), any other line a receiver text. Checked:
// nothing crashes; no range command without steps or with start > end;
// progress <= 100; at most 64 commands kept and 32768 levels per channel;
// every level event has at most 51 values, of 2 bytes each, inside its
// channel's level addresses; no reservation is answered twice.

#include "fuzz/FuzzSupport.h"

#include "acn/component/testing/FakeComponentStack.h"
#include "acn/component/testing/SilentLog.h"
#include "bridge/BridgeFrames.h"
#include "bridge/CVeskAcnDevice.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t kBridgeId = 0x153C4D5E;
constexpr std::uint32_t kReceiver = 0x02123456;
constexpr std::uint32_t kReceiverHandle = 0x80000002;
constexpr std::int32_t kInterface = 1;
constexpr std::size_t kScene = 17;

class InspectedBridge : public CVeskAcnDevice
{
public:
    using CVeskAcnDevice::CVeskAcnDevice;
    using CVeskAcnDevice::Devices;
};

void Deliver(InspectedBridge &bridge, const BridgeFrame &frame)
{
    const QByteArray datagram = BridgeFrames::Wire(frame);
    bridge.ReceivePacket_interactor(VeskHeader::fromBytes(datagram), datagram);
}

void Text(InspectedBridge &bridge, std::string_view text)
{
    Deliver(bridge, BridgeFrames::AsciiCommand(kReceiver, kBridgeId, text));
}

struct Answers
{
    int owed[2] = {0, 0};     // reservations sent or set up unanswered
    int answered[2] = {0, 0}; // answered by receiver texts
};

// "* SCAN RANGE c step start end *": steps, and start not past end. Each
// reservation sent is owed one answer.
FUZZ_NO_COVERAGE void CheckSent(const BridgeFrame &frame, Answers &answers)
{
    const std::string text = frame.payload.toStdString();
    if (text == "* SCAN RESERVE 1 xyz *")
        ++answers.owed[0];
    else if (text == "* SCAN RESERVE 2 xyz *")
        ++answers.owed[1];
    if (text.rfind("* SCAN RANGE ", 0) != 0)
        return;
    unsigned channel = 0;
    unsigned long step = 0;
    unsigned long start = 0;
    unsigned long end = 0;
    FUZZ_CHECK(std::sscanf(text.c_str(), "* SCAN RANGE %u %lu %lu %lu *", &channel, &step, &start, &end) == 4);
    FUZZ_CHECK(step != 0 && start <= end);
}

// The journal's "dmp.X session handle address ... data=hex ..." lines.
FUZZ_NO_COVERAGE void CheckJournal(const std::vector<std::string> &entries, bool fromReceiver, Answers &answers)
{
    for (const std::string &entry : entries) {
        const bool event = entry.rfind("dmp.Event ", 0) == 0;
        const bool reply = entry.rfind("dmp.GetPropertyReply ", 0) == 0 || entry.rfind("dmp.GetPropertyFail ", 0) == 0;
        if (!event && !reply)
            continue;
        std::size_t at = 0;
        for (int field = 0; field < 3; ++field)
            at = entry.find(' ', at) + 1;
        const std::string address = entry.substr(at, entry.find(' ', at) - at);
        if (reply) {
            const int channel = address == "0x200090f" ? 0 : address == "0x201090f" ? 1 : -1;
            if (channel >= 0 && fromReceiver)
                FUZZ_CHECK(++answers.answered[channel] <= answers.owed[channel]);
            continue;
        }
        const std::size_t plus = address.find('+');
        if (plus == std::string::npos)
            continue; // a status event
        const unsigned long first = std::strtoul(address.c_str(), nullptr, 16);
        const unsigned long count = std::strtoul(address.c_str() + address.find('x', plus) + 1, nullptr, 10);
        FUZZ_CHECK(count >= 1 && count <= 51);
        FUZZ_CHECK(first >= 0x10000000ul && first <= 0x2FFFFFFFul);
        const unsigned long base = first >= 0x20000000ul ? 0x20000000ul : 0x10000000ul;
        const unsigned long increment = std::strtoul(address.c_str() + plus + 1, nullptr, 10);
        FUZZ_CHECK(first + increment * (count - 1) <= base + 0x0FFFFFFFul);
        const std::size_t data = entry.find(" data=") + 6;
        FUZZ_CHECK(entry.find(' ', data) - data == 4 * count);
    }
}

void SetUpChannel(DeviceScanState &scan, int channel, const std::uint8_t *bytes, Answers &answers)
{
    const std::uint32_t reservation = channel == 2 ? 0x0201090F : 0x0200090F;
    const int state = bytes[0] % 3;
    const std::uint32_t start = 470000 + 25 * ((std::uint32_t(bytes[1]) << 8) | bytes[2]);
    const std::uint32_t steps = bytes[3] & 0x7F;
    const std::uint32_t step = bytes[4] % 3 == 0 ? 0 : bytes[4] % 3 == 1 ? 25 : 125;
    const std::uint32_t end = (bytes[3] & 0x80) ? start - 25 : start + steps * (step ? step : 25);
    scan.SetRange(channel, start, end, step);
    scan.SetSweepsLeft(channel, std::int8_t(bytes[5]));
    if (state != 0) {
        scan.Reserve(reservation, ScanChannel::kReserved);
        scan.SetScanFlag(reservation, state == 2 ? 1 : 0);
        scan.SetCountdown(reservation, 700);
        scan.SetReserveRequest(reservation, CSDTSessionID(0x1001, kInterface, 1, 4), kReceiverHandle);
        if (bytes[0] & 4) {
            scan.SetReserveValueInfo(reservation, DMPu1int, 1, 1);
            ++answers.owed[channel - 1];
        }
    }
    const auto subscribe = [&](std::list<ScanSubscriber> *list, int count, std::uint32_t address) {
        for (int i = 0; list && i < count; ++i)
            list->push_back(ScanSubscriber{CSDTSessionID(0x1001 + std::uint32_t(i), kInterface, 1, std::uint16_t(4 + i)),
                                           kReceiverHandle, DMPAddress(address)});
    };
    const std::uint32_t channelBit = channel == 2 ? 0x00010000 : 0;
    subscribe(scan.GetLevelSubscribers(channel), (bytes[6] & 3) % 3, channel == 2 ? 0x2FFFFFFF : 0x1FFFFFFF);
    subscribe(scan.GetStatusSubscribers(channel, 0), (bytes[6] >> 2) & 3, 0x02000911 | channelBit);
    subscribe(scan.GetStatusSubscribers(channel, 1), (bytes[6] >> 4) & 3, 0x02000921 | channelBit);
    subscribe(scan.GetStatusSubscribers(channel, 2), (bytes[6] >> 6) & 3, 0x02000931 | channelBit);
}

void Act(InspectedBridge &bridge, std::string_view line)
{
    static constexpr std::uint32_t kSettable[] = {0x02000900, 0x02000901, 0x02000902, 0x02000903,
                                                  0x02000909, 0x0200090E, 0x02010900, 0x02010901,
                                                  0x02010902, 0x02010903, 0x02010909, 0x0201090E};
    const CSDTSessionID controller(0x1001, kInterface, 1, 4);
    const std::uint8_t what = line.size() > 1 ? std::uint8_t(line[1]) : 0;
    const std::uint8_t which = line.size() > 2 ? std::uint8_t(line[2]) : 0;
    switch (what % 5) {
    case 0:
        bridge.ScanTick();
        break;
    case 1: {
        const std::uint32_t address = kSettable[which % (sizeof kSettable / sizeof kSettable[0])];
        std::uint8_t value[4] = {};
        for (std::size_t i = 0; i < 4 && 3 + i < line.size(); ++i)
            value[i] = std::uint8_t(line[3 + i]);
        const std::uint32_t size = PropertyTable::FindScanPropertyRow(address)->size;
        bridge.SetPropRequest(controller, kReceiverHandle, DMPAddress(address), size, value, true);
        break;
    }
    case 2: {
        const std::uint8_t zero = 0;
        bridge.SetPropRequest(controller, kReceiverHandle, DMPAddress(which & 1 ? 0x0201090E : 0x0200090E), 1, &zero,
                              true);
        break;
    }
    case 3:
        bridge.GetPropRequest(controller, kReceiverHandle, DMPAddress(which & 1 ? 0x0201090F : 0x0200090F), true);
        break;
    default:
        for (int tick = 0; tick < 701; ++tick)
            bridge.ScanTick();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzsupport::initQt();
    if (size < kScene)
        return 0;

    FakeComponentStack stack;
    SilentLog log;
    InspectedBridge bridge(&log);
    bridge.SetOwnVeskId(kBridgeId);
    bridge.SetBridgeInterface(kInterface);
    Answers answers;
    bridge.SetFrameWriter([&answers](const BridgeFrame &frame) { CheckSent(frame, answers); });
    const std::int32_t interfaces[] = {kInterface};
    FUZZ_CHECK(bridge.Start(CID(std::string_view("153C4D5E-0000-11DD-A000-02A7F1CCCCCC")),
                            DCID(std::string_view("CCDAB3D0-E139-11DF-925C-0015C5F3F612")), "ORBEK", "",
                            &stack.facade, interfaces, 1, 0));
    QByteArray list(4, '\0');
    char id[4];
    qToLittleEndian(kReceiver, id);
    list.append(id, 4);
    Deliver(bridge, BridgeFrames::Frame(0, kBridgeId, PROT_COMMAND, list));
    Text(bridge, "* REPORT MODEL_NAME RX9A *");
    Text(bridge, (data[0] & 1) ? "* REPORT FREQ_BAND K31 *" : "* REPORT FREQ_BAND G50 *");
    const int bands = (data[0] >> 1) & 3;
    if (bands == 0)
        Text(bridge, "* REPORT BANDLIMITS 470000 534000 534000 598000 *");
    else if (bands == 1)
        Text(bridge, "* REPORT BANDLIMITS 470000 960000 0 0 *");
    FUZZ_CHECK(bridge.Devices().count(kReceiver) == 1);

    DeviceScanState &scan = bridge.Devices().at(kReceiver).scan;
    SetUpChannel(scan, 1, data + 1, answers);
    SetUpChannel(scan, 2, data + 9, answers);
    stack.journal.Take();

    std::string_view rest(reinterpret_cast<const char *>(data) + kScene, size - kScene);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const bool action = !line.empty() && line[0] == '\x01';
        if (action)
            Act(bridge, line);
        else
            Text(bridge, line);
        CheckJournal(stack.journal.Take(), !action, answers);
        FUZZ_CHECK(scan.GetSentScanCommands().size() <= DeviceScanState::kMaxSentCommands);
        for (int channel = 1; channel <= 2; ++channel) {
            FUZZ_CHECK(scan.GetStatusValue(channel, 0) <= 100);
            FUZZ_CHECK(scan.Channel(channel).levels.size() <= DeviceScanState::kMaxLevels);
        }
    }
    bridge.Stop();
    return 0;
}
