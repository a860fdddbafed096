#include "bridge/CoreLink.h"

#include "bridge/VeskInteractor.h"
#include "bridge/support/RecordingBridge.h"
#include "common/LoopbackUdp.h"
#include "common/MessageCapture.h"
#include "common/PollUntil.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kOwnVeskId = 0x153C4D5E;
constexpr std::uint32_t kReceiverId = 0x02123456;

QByteArray LinkBytes(const std::string &bytes)
{
    return QByteArray(bytes.data(), int(bytes.size()));
}

TEST(CoreLinkTest, FramesCarryTheBridgesIdAndTheirDestination)
{
    testsupport::ensureCoreApplication();
    CoreLink link;
    link.SetOwnVeskId(kOwnVeskId);
    std::vector<BridgeFrame> sent;
    link.SetFrameWriter([&sent](const BridgeFrame &frame) { sent.push_back(frame); });
    link.SendLinkInfo();
    link.RequestDeviceList();
    link.SendAsciiCommand(kReceiverId, "* GET MODEL_NAME *");
    link.SendReboot(kReceiverId);
    {
        testsupport::MessageCapture capture;
        link.TerminateApp();
        EXPECT_TRUE(capture.contains(">>>     PROXY: CVeskAcnDevice::TerminateApp !!!"));
    }
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(BridgeFrames::Wire(sent[0]).toHex(' '),
              "00 00 00 00 15 3c 4d 5e 00 00 00 01 00 08 10 6e 00 01 00 01 15 3c 4d 5e");
    EXPECT_EQ(BridgeFrames::Wire(sent[1]).toHex(' '),
              "00 00 00 00 15 3c 4d 5e 00 00 00 00 00 04 d5 3f 02 00 00 00");
    EXPECT_EQ(BridgeFrames::Wire(sent[2]).left(16).toHex(' '),
              "02 12 34 56 15 3c 4d 5e 00 00 00 03 00 12 0d da");
    EXPECT_EQ(sent[3].header.protId(), PROT_DOWNLOAD);
    EXPECT_EQ(sent[3].header.destId(), kReceiverId);
    EXPECT_EQ(sent[3].payload,
              BridgeFrames::MakeDownloadFrame(BridgeFrames::MakeRebootBlock(), 1, 1));
    EXPECT_EQ(sent[4].payload.toHex(' '), "0a 00 00 00");
}

// Without a writer the frames go over a link of the link's own to the core
// on 127.0.0.1, and the core's frames come back to the bridge.
TEST(CoreLinkTest, OpenConnectsToTheCoresProxyPort)
{
    testsupport::ensureCoreApplication();
    udptest::LoopbackSocket core;
    ASSERT_TRUE(core.Ok());
    bridgetest::RecordingBridge bridge;
    CoreLink link;
    link.SetOwnVeskId(kOwnVeskId);
    link.SetProxyPort(core.Port());
    link.Open(&bridge);
    ASSERT_NE(link.Interactor(), nullptr);
    VeskInteractor *opened = link.Interactor();
    link.Open(&bridge);
    EXPECT_EQ(link.Interactor(), opened) << "a second open keeps the link";

    link.SendLinkInfo();
    std::string bytes;
    std::uint16_t from = 0;
    ASSERT_TRUE(testsupport::pollUntil([&] { return core.Poll(&bytes, &from); }, 5s))
        << "the core heard nothing";
    EXPECT_EQ(LinkBytes(bytes), BridgeFrames::Wire(BridgeFrames::LinkInfo(kOwnVeskId)));

    const QByteArray reply =
        BridgeFrames::Wire(BridgeFrames::AsciiCommand(kReceiverId, kOwnVeskId, "* NOTE 1 *"));
    ASSERT_TRUE(core.SendTo(from, reply.toStdString()));
    ASSERT_TRUE(testsupport::pollUntil([&] { return bridge.received(reply); }, 5s))
        << "the bridge heard nothing";

    link.Close();
    EXPECT_EQ(link.Interactor(), nullptr);
}

TEST(CoreLinkTest, AWriterTakesTheFramesAndNoLinkIsOpened)
{
    testsupport::ensureCoreApplication();
    bridgetest::RecordingBridge bridge;
    CoreLink link;
    std::vector<BridgeFrame> sent;
    link.SetFrameWriter([&sent](const BridgeFrame &frame) { sent.push_back(frame); });
    link.Open(&bridge);
    EXPECT_EQ(link.Interactor(), nullptr);
    link.SendAsciiCommand(kReceiverId, "* GET 1 MUTE *");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.protId(), PROT_ASCII);
    EXPECT_EQ(sent[0].payload, QByteArray("* GET 1 MUTE *"));

    // Nowhere to go: lost without a word.
    CoreLink closed;
    testsupport::MessageCapture capture;
    closed.SendLinkInfo();
    EXPECT_TRUE(capture.allLines().isEmpty());
}

} // namespace
