#include "bridge/CoreFrameHandler.h"

#include "bridge/BridgedReceivers.h"
#include "bridge/CPortableDeviceList.h"
#include "bridge/CoreLink.h"
#include "bridge/PropertyCommandPendingList.h"
#include "bridge/PropertyTable.h"
#include "bridge/ReceiverModel.h"
#include "bridge/support/RecordingDMP.h"
#include "common/MessageCapture.h"
#include "common/TestSupport.h"
#include "e2e/support/VeskFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kHandlerBridgeId = 0x153C4D5E;
constexpr std::uint32_t kOwnHandle = 0x80000001;
constexpr std::uint32_t kRx = 0x02123456;
constexpr std::uint32_t kRxHandle = 0x80000002;
constexpr std::int32_t kNetInterface = 1;

// The component's side of a reply, recorded.
class RecordingComponent : public IBridgeComponent
{
public:
    explicit RecordingComponent(IDMP &dmp) : m_dmp(dmp) {}

    IDMP *ComponentDMP() const override { return &m_dmp; }
    std::uint32_t OwnHandle() const override { return kOwnHandle; }
    void AddDiscoveredDevice(std::uint32_t veskId, const ReceiverModel &model) override
    {
        added.push_back(std::to_string(veskId) + " " + model.code);
    }
    void RemoveBridgedDevice(std::uint32_t handle, std::uint32_t veskId) override
    {
        removed.push_back(std::to_string(handle) + " " + std::to_string(veskId));
    }
    bool ProcessReplyForScanMessages(std::string_view text, std::string_view body,
                                     std::uint32_t veskId) override
    {
        scanned.push_back(std::to_string(veskId) + " " + std::string(text) + "|" +
                          std::string(body));
        return scanAnswer;
    }

    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::vector<std::string> scanned;
    bool scanAnswer = true;

private:
    IDMP &m_dmp;
};

class CoreFrameHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureCoreApplication();
        link.SetOwnVeskId(kHandlerBridgeId);
        link.SetFrameWriter([this](const BridgeFrame &frame) {
            if (frame.header.protId() == PROT_ASCII)
                texts.push_back(QString::number(frame.header.destId(), 16).toStdString() + " " +
                                frame.payload.toStdString());
        });
    }

    void List(const std::vector<std::uint32_t> &ids)
    {
        const QByteArray datagram = e2e::frames::clientListReply(
            kHandlerBridgeId, QVector<quint32>(ids.begin(), ids.end()));
        handler.ProcessDeviceList(VeskHeader::fromBytes(datagram), datagram);
    }
    void Text(std::uint32_t sender, const std::string &text)
    {
        const QByteArray datagram =
            BridgeFrames::Wire(BridgeFrames::AsciiCommand(sender, kHandlerBridgeId, text));
        handler.ProcessAsciiMsgReceived(VeskHeader::fromBytes(datagram), datagram);
    }
    // kRx bridged as an RX9A, as the component would have entered it.
    void BridgeRx()
    {
        const ReceiverModel *model = ReceiverModel::FromReply("REPORT MODEL_NAME RX9A");
        ASSERT_NE(model, nullptr);
        CID cid;
        model->Cid(kRx, cid);
        receivers.Add(kRx, kRxHandle, cid, *model);
        receivers.Roster().Bridged(kRx);
    }
    // Files a GET of address for kRx under session, as a request would.
    void FileGet(const CSDTSessionID &session, std::uint32_t handle, std::uint32_t address)
    {
        const PropertyRow *row = properties.FindPropertyRow(address, kRxHandle);
        ASSERT_NE(row, nullptr) << std::hex << address;
        ASSERT_EQ(
            properties.ConstructAsciiCommandPacket(address, kVeskGet, 0, nullptr, kRx, nullptr),
            0u);
        pending.PrepareCommandAndAddToList(session, handle, DMPAddress(address), 1, *row, row->type,
                                           row->size, 1, kRx, std::string(properties.Command()),
                                           nullptr, 0);
    }

    bridgetest::RecordingDMP dmp;
    RecordingComponent component{dmp};
    BridgedReceivers receivers;
    CoreLink link;
    PropertyCommandPendingList pending;
    CPortableDeviceList sessions;
    PropertyTable properties;
    CoreFrameHandler handler{component, receivers, link, pending, sessions, properties};
    std::vector<std::string> texts;
};

// Only a queried id's first MODEL_NAME report goes to the component;
// everything else from a receiver not bridged is warned and dropped.
TEST_F(CoreFrameHandlerTest, ListsAskForModelsAndOnlyTheFirstAnswerOfAQueryBridges)
{
    List({kRx, 0x02000001});
    EXPECT_EQ(texts, (std::vector<std::string>{"2123456 * GET MODEL_NAME *",
                                               "2000001 * GET MODEL_NAME *"}));
    Text(0x02000001, "* REPORT MODEL_NAME XY12 *");
    Text(kRx, "* REPORT MODEL_NAME RX9A *");
    EXPECT_EQ(component.added, std::vector<std::string>{std::to_string(kRx) + " RX9A"});

    testsupport::MessageCapture capture;
    Text(kRx, "* REPORT MODEL_NAME RX9A *");
    Text(0x02999999, "* SCAN DONE 1 *");
    EXPECT_EQ(component.added.size(), 1u) << "the query was answered";
    EXPECT_TRUE(component.scanned.empty());
    EXPECT_EQ(capture.warningLines(),
              (QStringList{
                  ">>>     PROXY: [ERROR] ProcessAsciiMsgReceived: Didn't find vesk ID 2123456",
                  ">>>     PROXY: [ERROR] ProcessAsciiMsgReceived: Didn't find vesk ID 2999999"}));
}

TEST_F(CoreFrameHandlerTest, AReceiverMissingFromThreeListsIsTakenDownByTheComponent)
{
    ASSERT_NO_FATAL_FAILURE(BridgeRx());
    List({});
    List({});
    EXPECT_TRUE(component.removed.empty());
    List({});
    EXPECT_EQ(component.removed,
              std::vector<std::string>{std::to_string(kRxHandle) + " " + std::to_string(kRx)});
    EXPECT_FALSE(handler.IsOtherBridgeSeen());

    receivers.Roster().SetSlpRegistration(true);
    List({0x15000001});
    EXPECT_TRUE(handler.IsOtherBridgeSeen()) << "another bridge's id, registering by SLP";
}

// A bridged receiver's texts by kind: what goes to the scan, what is only
// acknowledged, what is refused whole.
TEST_F(CoreFrameHandlerTest, TextsGoWhereTheirKindSays)
{
    ASSERT_NO_FATAL_FAILURE(BridgeRx());
    const struct
    {
        const char *name;
        std::string text;
        bool scanAnswer;
        std::vector<std::string> scanned;
        std::vector<std::string> sent;
        QStringList warnings; // each the start of its line
    } cases[] = {
        {"a scan message",
         "* SCAN DONE 1 *",
         true,
         {std::to_string(kRx) + " * SCAN DONE 1 *|SCAN DONE 1 *"},
         {},
         {}},
        {"levels the scan cannot take",
         "* RFLEVEL 1 1 470000 -60 *",
         false,
         {std::to_string(kRx) + " * RFLEVEL 1 1 470000 -60 *|RFLEVEL 1 1 470000 -60 *"},
         {},
         {">>>     PROXY: [ERROR] ProcessAsciiMsgReceived: Call ProcessReplyForScanMessages() "
          "Failed (2123456) * "
          "RFLEVEL 1 1 470000 -60 *"}},
        {"a note nobody subscribed to",
         "* NOTE 7 1 MUTE ON *",
         true,
         {},
         {"2123456 * NOTED 7 *"},
         {">>>     PROXY: [ERROR] ProcessAsciiMsgReceived: Call SendReplyForUpdateCommands() "
          "Failed (2123456) * NOTE 7 "
          "1 MUTE ON *"}},
        {"a sample over the longest text",
         "* SAMPLE 1 ALL " + std::string(600, 'X') + " *",
         true,
         {},
         {},
         {">>>     PROXY: [ERROR] SendReplyForMeterCommands: AsciiMsgString too long !!!! * SAMPLE "
          "1 ALL XXX"}},
        {"a report nobody asked for", "* REPORT 1 MUTE ON *", true, {}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        component.scanned.clear();
        component.scanAnswer = c.scanAnswer;
        texts.clear();
        testsupport::MessageCapture capture;
        Text(kRx, c.text);
        EXPECT_EQ(component.scanned, c.scanned);
        EXPECT_EQ(texts, c.sent);
        const QStringList warnings = capture.warningLines();
        ASSERT_EQ(warnings.size(), c.warnings.size()) << warnings.join('|').toStdString();
        for (int i = 0; i < warnings.size(); ++i)
            EXPECT_TRUE(warnings[i].startsWith(c.warnings[i])) << warnings[i].toStdString();
        EXPECT_TRUE(dmp.calls().empty());
    }
}

// A report answers every GET filed for it: a controller's through DMP, the
// bridge's own (its band) into the receiver's record, to nobody.
TEST_F(CoreFrameHandlerTest, AReportAnswersControllersAndTheBridgesOwnQuestions)
{
    ASSERT_NO_FATAL_FAILURE(BridgeRx());
    const CSDTSessionID controller(0x1001, kNetInterface, 1, 4);
    const CSDTSessionID own(kOwnHandle, kNetInterface, 1, 0);
    FileGet(controller, kRxHandle, 0x02000104); // 1 MUTE
    FileGet(own, kRxHandle, CoreFrameHandler::kFreqBand);
    FileGet(controller, kRxHandle, CoreFrameHandler::kFreqBand);

    Text(kRx, "* REPORT 1 MUTE ON *");
    Text(kRx, "* REPORT FREQ_BAND K31 *");
    const std::vector<bridgetest::RecordingDMP::Call> calls = dmp.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, bridgetest::RecordingDMP::kReply);
    EXPECT_EQ(calls[0].address, 0x02000104u);
    EXPECT_EQ(calls[0].data, std::vector<std::uint8_t>{1});
    EXPECT_EQ(calls[1].kind, bridgetest::RecordingDMP::kReply);
    EXPECT_EQ(calls[1].address, CoreFrameHandler::kFreqBand);
    EXPECT_EQ(calls[1].session.GetLeader(), 0x1001u)
        << "the bridge's own question is answered to nobody";
    EXPECT_EQ(receivers.Find(kRx)->scan.GetFrequencyStep(), 125u)
        << "a K31 receiver scans in 125 kHz steps";

    Text(kRx, "* REPORT 1 MUTE OFF *");
    EXPECT_EQ(dmp.calls().size(), 2u) << "answered once";
}

} // namespace
