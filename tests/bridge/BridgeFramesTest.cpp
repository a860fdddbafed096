#include "bridge/BridgeFrames.h"

#include "common/MessageCapture.h"
#include "common/debug/DebugFlag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kBridge = 0x153C4D5E;
constexpr std::uint32_t kReceiver = 0x02123456;

QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Golden frames, header fields: destid, srcid, trid, protid, length, checksum.
TEST(BridgeFramesTest, BuildsTheWireBytesOfEveryFrame)
{
    const struct
    {
        const char *name;
        BridgeFrame frame;
        QByteArray wire;
    } cases[] = {
        {"device-list request", BridgeFrames::DeviceListRequest(kBridge),
         Hex("00000000 153c4d5e 0000 0000 0004 d53f"
             "02 00 00 00")},
        {"command 10", BridgeFrames::TerminateApp(kBridge),
         Hex("00000000 153c4d5e 0000 0000 0004 d53f"
             "0a 00 00 00")},
        {"link info", BridgeFrames::LinkInfo(kBridge),
         Hex("00000000 153c4d5e 0000 0001 0008 106e"
             "0001 0001 153c4d5e")},
        {"model query", BridgeFrames::AsciiCommand(kBridge, kReceiver, "* GET MODEL_NAME *"),
         Hex("02123456 153c4d5e 0000 0003 0012 0dda") + QByteArray("* GET MODEL_NAME *")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BridgeFrames::Wire(c.frame).toHex(' '), c.wire.toHex(' '));
    }
}

TEST(BridgeFramesTest, RebootFrameCarriesTheFixedDownloadPayload)
{
    // 0x30, 11, a = 1, b = 1, block length 22, CRC over the nine bytes
    // before it, then the block 00 07 and twenty zero bytes.
    const QByteArray payload = Hex("30 000b 0001 0001 0016 00f6 0007") + QByteArray(20, '\0');
    ASSERT_EQ(payload.size(), BridgeFrames::kRebootPayloadSize);

    const BridgeFrame reboot = BridgeFrames::Reboot(kBridge, kReceiver, 0xBEEF);
    EXPECT_EQ(reboot.payload.toHex(' '), payload.toHex(' '));
    EXPECT_EQ(reboot.header.protId(), PROT_DOWNLOAD);
    EXPECT_EQ(reboot.header.destId(), kReceiver);
    EXPECT_EQ(reboot.header.srcId(), kBridge);
    EXPECT_EQ(reboot.header.trId(), 0xBEEF);

    // The checksum follows the fields it covers, not a stored constant.
    const QByteArray other = BridgeFrames::MakeDownloadFrame(BridgeFrames::MakeRebootBlock(), 2, 1);
    EXPECT_NE(other.mid(9, 2), payload.mid(9, 2));
    EXPECT_EQ(other.mid(11), payload.mid(11));
}

TEST(BridgeFramesTest, DeviceListIdsAreBoundedByTheDatagram)
{
    const QByteArray head = Hex("00000000 02123456 0000 0000 0010 0000" // header (not read)
                                "0280 0300");                          // reply id, count 3
    const QByteArray threeIds = Hex("56341202 01000015 ffffff81");
    const struct
    {
        const char *name;
        QByteArray datagram;
        std::vector<std::uint32_t> ids;
    } cases[] = {
        {"three ids", head + threeIds, {0x02123456, 0x15000001, 0x81FFFFFF}},
        {"count field says 3, one id present", head + threeIds.left(4), {0x02123456}},
        {"a partial id is not read", head + threeIds.left(7), {0x02123456}},
        {"head only", head, {}},
        {"shorter than the head", head.left(19), {}},
        {"empty", QByteArray(), {}},
        {"count field 0, ids present", Hex("00000000 02123456 0000 0000 0008 0000 0280 0000 78563412"),
         {0x12345678}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BridgeFrames::DeviceListIds(c.datagram), c.ids);
    }
}

TEST(BridgeFramesTest, AsciiTextStopsAtNulAndAtTheDatagramEnd)
{
    const QByteArray header = Hex("153c4d5e 02123456 0000 0003 0000 0000");
    const struct
    {
        const char *name;
        QByteArray datagram;
        std::string text;
    } cases[] = {
        {"plain", header + "* REPORT 1 MUTE ON *", "* REPORT 1 MUTE ON *"},
        {"NUL ends the text", header + QByteArray("* REPORT *\0garbage", 18), "* REPORT *"},
        {"NUL first", header + QByteArray("\0* REPORT *", 11), ""},
        {"header only", header, ""},
        {"short datagram", header.left(5), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(BridgeFrames::AsciiText(c.datagram)), c.text);
    }
}

class RecordingHandler : public ICoreFrameHandler
{
public:
    void ProcessDeviceList(const VeskHeader &header, const QByteArray &) override
    {
        calls.push_back("list " + std::to_string(header.srcId()));
    }
    void ProcessAsciiMsgReceived(const VeskHeader &header, const QByteArray &) override
    {
        calls.push_back("ascii " + std::to_string(header.srcId()));
    }
    std::vector<std::string> calls;
};

TEST(BridgeFramesTest, DispatchesByProtocolAndIgnoresTheRest)
{
    vesk::setDebugEnabled(true);
    const struct
    {
        quint16 protId;
        std::vector<std::string> calls;
        QString debugLine; // empty: none
    } cases[] = {
        {PROT_COMMAND, {"list 7"}, {}},
        {PROT_LNKINFO, {}, {}},
        {PROT_ASCII, {"ascii 7"}, {}},
        {PROT_MODINFO, {}, "UNUSED Vesk Datagram Received from vesk server: PROT_MODINFO(ping)"},
        {PROT_DOWNLOAD, {}, "UNUSED Vesk Datagram Received from vesk server: PROT_DOWNLOAD"},
        {PROT_BINARY, {}, "UNUSED Vesk Datagram Received from vesk server: PROT_BINARY"},
        {7, {}, "UNUSED Vesk Datagram Received from vesk server: 7"},
        {0xFFFF, {}, "UNUSED Vesk Datagram Received from vesk server: 65535"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.protId);
        testsupport::MessageCapture capture;
        RecordingHandler handler;
        // The destid is not looked at: frames for anyone are dispatched.
        DispatchCoreFrame(VeskHeader(7, 0x12345678, c.protId), QByteArray(), handler);
        EXPECT_EQ(handler.calls, c.calls);
        if (c.debugLine.isEmpty()) {
            EXPECT_TRUE(capture.allLines().isEmpty()) << capture.allLines().join('|').toStdString();
        } else {
            ASSERT_EQ(capture.allLines().size(), 1);
            EXPECT_TRUE(capture.allLines().front().endsWith(c.debugLine))
                << capture.allLines().front().toStdString();
        }
    }
    vesk::setDebugEnabled(false);
    testsupport::MessageCapture quiet;
    RecordingHandler handler;
    DispatchCoreFrame(VeskHeader(7, 0, PROT_MODINFO), QByteArray(), handler);
    EXPECT_TRUE(quiet.allLines().isEmpty()) << "the unused-frame line is a debug line";
}

} // namespace
