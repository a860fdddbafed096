// Datagrams from the core's proxy link into the bridge component, on a fake
// stack. Byte 0: bit 0 starts with an RX9A receiver bridged and GETs, a SET
// and subscriptions pending; bit 1 fixes each datagram's header checksum
// (otherwise the link's check drops most of them). Then datagrams, each
// behind a 2-byte big-endian length. Checked: nothing crashes; every ASCII
// frame the bridge sends is printable, NUL-free and under 600 bytes; model
// queries are kept only for ids of the last three device lists and
// receivers only for ids once listed; no controller request is answered
// twice.

#include "fuzz/FuzzSupport.h"

#include "acn/base/CDLInterface.h"
#include "acn/component/testing/FakeComponentStack.h"
#include "bridge/BridgeFrames.h"
#include "bridge/CVeskAcnDevice.h"

#include <QtEndian>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kBridgeId = 0x153C4D5E;
constexpr std::uint32_t kReceiver = 0x02123456;
constexpr std::uint32_t kReceiverHandle = 0x80000002;
constexpr std::int32_t kInterface = 1;

// Gives the checks the bridge's bookkeeping.
class InspectedBridge : public CVeskAcnDevice
{
public:
    using CVeskAcnDevice::CVeskAcnDevice;
    using CVeskAcnDevice::Devices;
    using CVeskAcnDevice::Roster;
};

class SilentLog : public CDLInterface
{
public:
    void Log(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, const char *, ...) override
        __attribute__((format(printf, 6, 7)))
    {
    }
    void Stop() override {}
    void Output(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, const char *) override {}
    bool Start(std::int32_t, std::int32_t) override { return true; }
};

QByteArray Wire(std::uint32_t src, std::uint32_t dest, quint16 protId, const QByteArray &payload)
{
    return BridgeFrames::Wire(BridgeFrames::Frame(src, dest, protId, payload));
}

QByteArray DeviceList(const std::vector<std::uint32_t> &ids)
{
    QByteArray payload(4, '\0');
    for (const std::uint32_t id : ids) {
        char bytes[4];
        qToLittleEndian(id, bytes);
        payload.append(bytes, 4);
    }
    return Wire(0, kBridgeId, PROT_COMMAND, payload);
}

void CheckSent(const BridgeFrame &frame)
{
    if (frame.header.protId() != PROT_ASCII)
        return;
    FUZZ_CHECK(frame.payload.size() < 600);
    for (const char c : frame.payload)
        FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
}

FUZZ_NO_COVERAGE void CheckAnsweredOnce(const std::vector<std::string> &entries)
{
    std::map<std::string, int> answers;
    for (const std::string &entry : entries) {
        if (entry.rfind("dmp.GetPropertyReply ", 0) != 0 && entry.rfind("dmp.GetPropertyFail ", 0) != 0)
            continue;
        // "dmp.X leader:session handle address ...": one answer per request.
        const std::size_t first = entry.find(' ');
        std::size_t end = first;
        for (int field = 0; field < 3 && end != std::string::npos; ++field)
            end = entry.find(' ', end + 1);
        const std::string key = entry.substr(first, end == std::string::npos ? std::string::npos : end - first);
        // The bridge's band queries are its own; controllers are 0x100x.
        if (key.rfind(" 0x100", 0) == 0)
            FUZZ_CHECK(++answers[key] == 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzsupport::initQt();
    if (size < 1)
        return 0;
    const bool bridged = data[0] & 1;
    const bool fixChecksums = data[0] & 2;

    FakeComponentStack stack;
    SilentLog log;
    InspectedBridge bridge(&log);
    bridge.SetOwnVeskId(kBridgeId);
    bridge.SetBridgeInterface(kInterface);
    bridge.SetVersionText(QStringLiteral("1.0.0.20"));
    bridge.SetFrameWriter(CheckSent);
    const std::int32_t interfaces[] = {kInterface};
    FUZZ_CHECK(bridge.Start(CID(std::string_view("153C4D5E-0000-11DD-A000-02A7F1CCCCCC")),
                            DCID(std::string_view("CCDAB3D0-E139-11DF-925C-0015C5F3F612")), "ORBEK", "",
                            &stack.facade, interfaces, 1, 0));

    std::set<std::uint32_t> everListed;
    std::deque<std::set<std::uint32_t>> lastLists;
    const auto deliver = [&](const QByteArray &datagram) {
        const VeskHeader header = VeskHeader::fromBytes(datagram);
        if (datagram.size() < VeskHeader::kSize || !header.isValid())
            return; // the link drops it
        if (header.protId() == PROT_COMMAND) {
            const std::vector<std::uint32_t> ids = BridgeFrames::DeviceListIds(datagram);
            everListed.insert(ids.begin(), ids.end());
            lastLists.emplace_back(ids.begin(), ids.end());
            if (lastLists.size() > 3)
                lastLists.pop_front();
        }
        bridge.ReceivePacket_interactor(header, datagram);
    };

    if (bridged) {
        deliver(DeviceList({kReceiver}));
        deliver(Wire(kReceiver, kBridgeId, PROT_ASCII, "* REPORT MODEL_NAME RX9A *"));
        deliver(Wire(kReceiver, kBridgeId, PROT_ASCII, "* REPORT BANDLIMITS 470000 534000 534000 598000 *"));
        const CSDTSessionID first(0x1001, kInterface, 1, 4);
        const CSDTSessionID second(0x1002, kInterface, 1, 5);
        bridge.GetPropRequest(first, kReceiverHandle, DMPAddress(0x02000104), true);
        bridge.GetPropRequest(second, kReceiverHandle, DMPAddress(0x02000104), true);
        bridge.GetPropRequest(first, kReceiverHandle, DMPAddress(0x01070003), true);
        const std::uint8_t on = 1;
        bridge.SetPropRequest(first, kReceiverHandle, DMPAddress(0x02000104), 1, &on, true);
        bridge.SubscribeRequest(first, kReceiverHandle, DMPAddress(0x02000104));
        bridge.SubscribeRequest(second, kReceiverHandle, DMPAddress(0x02000812));
        bridge.SubscribeRequest(second, kReceiverHandle, DMPAddress(0x02000815));
        stack.journal.Take();
    }

    std::size_t position = 1;
    while (position + 2 <= size) {
        const std::size_t length = std::size_t(data[position]) << 8 | data[position + 1];
        position += 2;
        const std::size_t taken = std::min(length, size - position);
        QByteArray datagram(reinterpret_cast<const char *>(data + position), int(taken));
        position += taken;
        if (fixChecksums && datagram.size() >= VeskHeader::kSize) {
            VeskHeader header = VeskHeader::fromBytes(datagram);
            header.updateChecksum();
            datagram.replace(0, VeskHeader::kSize, header.toByteArray());
        }
        deliver(datagram);

        std::set<std::uint32_t> recent;
        for (const auto &list : lastLists)
            recent.insert(list.begin(), list.end());
        for (const auto &[id, countdown] : bridge.Roster().ModelQueries()) {
            (void)countdown;
            FUZZ_CHECK(recent.count(id) != 0);
        }
        for (const auto &[id, device] : bridge.Devices()) {
            (void)device;
            FUZZ_CHECK(everListed.count(id) != 0);
        }
    }
    CheckAnsweredOnce(stack.journal.Take());
    bridge.Stop();
    return 0;
}
