#include "server/usb/UsbAgentFixture.h"

#include "server/usb/USBClientWin.h"
#include "server/usb/USBWriter.h"

#include <QCoreApplication>
#include <QtEndian>
#include <QThread>

#include <cstdlib>
#include <map>

using testsupport::hex;
using testsupport::toHex;
using testsupport::waitUntil;

namespace usbtest {
namespace {

// The link-information frames of the id table.
const char kTwoIds[] =
    "ff ff ff ff 00 ab cd 01 00 00 00 01 00 0c 06 9c 00 01 00 02 00 ab cd 01 00 ab cd 02";
const char kOneId[] = "ff ff ff ff 00 ab cd 01 00 00 00 01 00 08 c5 9d 00 01 00 01 00 ab cd 01";
const char kCountPastEnd[] =
    "ff ff ff ff 00 ab cd 01 00 00 00 01 00 0c 06 9c 00 01 00 03 00 ab cd 01 00 ab cd 02";
const char kZeroAndBroadcast[] = "ff ff ff ff 00 ab cd 01 00 00 00 01 00 10 cf 9d 00 01 00 03"
                                 " 00 ab cd 01 00 00 00 00 ff ff ff ff";
const char kSrcIdZero[] =
    "00 00 00 10 00 00 00 00 00 00 00 03 00 0c 3b f0 2a 20 52 45 50 4f 52 54 20 58 20 2a";

int countCalls(const fakeusb::FakeUsb &fake, const std::string &prefix)
{
    return int(fake.callsStartingWith(prefix).size());
}

using UsbAgentOpenTest = UsbAgentFixture;

TEST_F(UsbAgentOpenTest, OpensOnlyTheReceiversOfTheConfiguredVendor)
{
    m_fake.addDevice(kBus, 5, kVendorId, 1);
    m_fake.addDevice(kBus, 6, 0x1234, 1);     // another maker's device
    m_fake.addDevice(kBus, 7, kVendorId, 2);  // the maker's, but not a receiver
    startAgent();

    EXPECT_EQ(m_agent->clientNames(), QStringList{QStringLiteral("001/005")});
    EXPECT_EQ(m_capture->count(QStringLiteral("Found a RX9A receiver: 001/005")), 1);
    EXPECT_EQ(m_capture->count(QStringLiteral("Windows USB client created")), 1);
    EXPECT_EQ(m_fake.callsStartingWith("usb_set_configuration 001/005"),
              std::vector<std::string>{"usb_set_configuration 001/005 1 result=0"});
    EXPECT_EQ(m_fake.callsStartingWith("usb_claim_interface 001/005"),
              std::vector<std::string>{"usb_claim_interface 001/005 0 result=0"});
    EXPECT_EQ(countCalls(m_fake, "usb_open 001/006"), 0);
    EXPECT_EQ(countCalls(m_fake, "usb_open 001/007"), 0);
    EXPECT_FALSE(m_capture->allLines().join('\n').contains(QStringLiteral("001/006")));

    // A second arrival finds it open already.
    m_source->arrive();
    EXPECT_EQ(m_capture->count(QStringLiteral("Already known receiver, carrying on ")), 1);
    EXPECT_EQ(countCalls(m_fake, "usb_open 001/005"), 1);
}

struct OpenFailure
{
    const char *name;
    const char *inject;
    const char *message;
    bool closes;
};

void PrintTo(const OpenFailure &c, std::ostream *out)
{
    *out << c.name;
}

class UsbAgentOpenFailureTest : public UsbAgentFixture,
                                public ::testing::WithParamInterface<OpenFailure>
{
};

TEST_P(UsbAgentOpenFailureTest, IsLoggedAndRetriedAtTheNextArrival)
{
    const OpenFailure &c = GetParam();
    m_fake.addDevice(kBus, 5, kVendorId, 1);
    m_fake.failNext(c.inject, kBus, 5);
    startAgent();

    EXPECT_EQ(m_capture->count(QString::fromLatin1(c.message)), 1) << c.name;
    EXPECT_TRUE(m_agent->clientNames().isEmpty()) << c.name;
    EXPECT_EQ(m_capture->count(QStringLiteral("Windows USB client created")), 0) << c.name;
    EXPECT_EQ(countCalls(m_fake, "usb_close 001/005"), c.closes ? 1 : 0) << c.name;
    EXPECT_EQ(m_fake.openHandles(), 0) << c.name;

    m_source->arrive();
    EXPECT_EQ(m_agent->clientNames(), QStringList{QStringLiteral("001/005")}) << c.name;
    EXPECT_EQ(m_capture->count(QStringLiteral("Windows USB client created")), 1) << c.name;
    EXPECT_EQ(m_capture->count(QString::fromLatin1(c.message)), 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, UsbAgentOpenFailureTest,
    ::testing::Values(OpenFailure{"open", "open", "error: device not found!", false},
                      OpenFailure{"config", "config", "error: setting config 1 failed", true},
                      OpenFailure{"claim", "claim", "error: claiming interface 0 failed", true}),
    [](const auto &info) { return std::string(info.param.name); });

using UsbAgentReadTest = UsbAgentFixture;

TEST_F(UsbAgentReadTest, FramesReachTheCoreUnchangedAndInOrder)
{
    startAgent();
    plugReceiver(5);
    const std::vector<QByteArray> frames = {frameFor(0x10, 16), frameFor(0x10, 150),
                                            frameFor(0x11, 1024), hex(kSrcIdZero).replace(7, 1, "\x05", 1)};
    for (const QByteArray &frame : frames)
        m_fake.queueFrame(kBus, 5, frame.toStdString());
    ASSERT_TRUE(waitForCoreFrames(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(toHex(m_coreFrames[i]), toHex(frames[i])) << "frame " << i;

    // Idle reads time out again and again without a word.
    ASSERT_TRUE(waitUntil([&] {
        return countCalls(m_fake, "usb_bulk_read 001/005 ep=0x81 size=1024 timeout=5000 "
                                  "result=-110") >= 3;
    }));
    for (const std::string &call : m_fake.callsStartingWith("usb_bulk_read"))
        EXPECT_EQ(call.rfind("usb_bulk_read 001/005 ep=0x81 size=1024 timeout=5000 ", 0), 0u)
            << call;
    EXPECT_EQ(m_capture->count(QStringLiteral("error: bulk read failed")), 0);
}

TEST_F(UsbAgentReadTest, EachReceiversFramesKeepTheirOrderAroundItsLinkInformation)
{
    // Plain frames go to the core from the receivers' own reader threads, a
    // link-information frame by way of this (the main) thread, which learns
    // its ids first. Nothing a receiver read after one may overtake it,
    // although this thread does not look at its events until every frame
    // is queued; another receiver's frames do not wait for it.
    startAgent();
    plugReceiver(5);
    plugReceiver(6);
    constexpr int kAfter = 50;
    const auto receiverOf = [](const QByteArray &frame) {
        const quint32 destId = qFromBigEndian<quint32>(frame.constData());
        const quint32 srcId = qFromBigEndian<quint32>(frame.constData() + 4);
        return int((destId == SocketHandler::kBroadcastId ? srcId : destId) & 0xff);
    };
    std::map<int, std::vector<QByteArray>> queued;
    for (int devnum : {5, 6}) {
        const quint32 own = 0xabcd00u + quint32(devnum);
        queued[devnum].push_back(frameFor(own, 20));
        queued[devnum].push_back(linkInfo(own, {own}));
        for (int i = 0; i < kAfter; ++i)
            queued[devnum].push_back(frameFor(own, 21 + i));
    }
    for (size_t i = 0; i < queued[5].size(); ++i) {
        for (int devnum : {5, 6})
            m_fake.queueFrame(kBus, devnum, queued[devnum][i].toStdString());
    }
    ASSERT_TRUE(waitForCoreFrames(queued[5].size() + queued[6].size()));
    std::map<int, std::vector<QByteArray>> arrived;
    for (const QByteArray &frame : coreFrames())
        arrived[receiverOf(frame)].push_back(frame);
    for (int devnum : {5, 6}) {
        ASSERT_EQ(arrived[devnum].size(), queued[devnum].size()) << devName(devnum);
        for (size_t i = 0; i < queued[devnum].size(); ++i)
            EXPECT_EQ(toHex(arrived[devnum][i]), toHex(queued[devnum][i])) << devName(devnum) << " frame " << i;
        EXPECT_EQ(idsOf(QString::fromStdString(devName(devnum))),
                  QStringList{QStringLiteral("0x%1").arg(0xabcd00 + devnum, 0, 16)})
            << devName(devnum);
    }
}

TEST_F(UsbAgentReadTest, FailedReadClosesTheClientAndARescanReopensIt)
{
    startAgent();
    plugReceiver(5);
    announce(5, {0xabcd01});

    // Gone and back at the same place without any device notification: only
    // the failed read tells.
    m_fake.removeDevice(kBus, 5);
    m_fake.addDevice(kBus, 5, kVendorId, 1);
    ASSERT_TRUE(waitUntil([&] { return m_capture->count(QStringLiteral("error: bulk read failed")) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return m_handler->ids().isEmpty(); }));
    EXPECT_TRUE(m_capture->contains(QStringLiteral("Unregister: 0xabcd01")));

    ASSERT_TRUE(waitUntil(
        [&] { return m_capture->count(QStringLiteral("Windows USB client created")) == 2; },
        std::chrono::seconds(5)));
    EXPECT_EQ(m_agent->clientNames(), QStringList{QStringLiteral("001/005")});
    EXPECT_EQ(countCalls(m_fake, "usb_close 001/005"), 1);
    receiverSends(5, frameFor(0x10, 20));
}

struct IdStep
{
    const char *name;
    QByteArray frame;
    bool forwarded;
    QStringList ids;
    QStringList newLines;
};

using UsbAgentIdTest = UsbAgentFixture;

TEST_F(UsbAgentIdTest, LinkInformationFramesSetTheReceiversIds)
{
    startAgent();
    plugReceiver(5);
    const QString register1 = QStringLiteral("Register: 0xabcd01");
    const QString register2 = QStringLiteral("Register: 0xabcd02");
    const std::vector<IdStep> steps = {
        {"two ids", hex(kTwoIds), true, {"0xabcd01", "0xabcd02"}, {register1, register2}},
        {"one id left", hex(kOneId), true, {"0xabcd01"}, {}},
        {"count past the end", hex(kCountPastEnd), true, {"0xabcd01", "0xabcd02"}, {register2}},
        {"0 and broadcast never", hex(kZeroAndBroadcast), true, {"0xabcd01"}, {}},
        {"srcid 0", hex(kSrcIdZero), false, {"0xabcd01"}, {}},
        {"srcid 0 link information", linkInfo(0, {0x55}), false, {"0xabcd01"}, {}},
        {"under 16 bytes", hex(kTwoIds).left(15), false, {"0xabcd01"}, {}},
        {"header only", hex(kTwoIds).left(16), true, {"0xabcd01"}, {}},
        {"count without ids", hex(kTwoIds).left(20), true, {}, {}},
    };
    for (const IdStep &step : steps) {
        m_capture->clear();
        receiverSends(5, step.frame, step.forwarded);
        EXPECT_EQ(idsOf(QStringLiteral("001/005")), step.ids) << step.name;
        QStringList registers;
        for (const QString &line : m_capture->debugLines()) {
            if (line.startsWith(QStringLiteral("Register:")))
                registers.append(line);
        }
        EXPECT_EQ(registers, step.newLines) << step.name;
    }
}

struct PieceCase
{
    const char *name;
    int size;
    std::vector<int> pieces;
};

using UsbAgentWriteTest = UsbAgentFixture;

TEST_F(UsbAgentWriteTest, FramesGoOutInPiecesOfAtMost64Bytes)
{
    startAgent();
    plugReceiver(5);
    announce(5, {0x00abcd01, 0x00abcd02});
    const std::vector<PieceCase> cases = {
        {"150 bytes", 150, {64, 64, 22}},
        {"64 bytes", 64, {64}},
        {"65 bytes", 65, {64, 1}},
        {"16 bytes", 16, {16}},
        {"1024 bytes", 1024, std::vector<int>(16, 64)},
    };
    for (const PieceCase &c : cases) {
        const size_t before = writePieces(5).size();
        const QByteArray frame = frameFor(0x00ABCD02, c.size);
        sendFromCore(frame);
        ASSERT_TRUE(waitUntil([&] { return writePieces(5).size() >= before + c.pieces.size(); }))
            << c.name;
        const std::vector<std::string> all = writePieces(5);
        std::vector<int> sizes;
        QByteArray joined;
        for (size_t i = before; i < all.size(); ++i) {
            sizes.push_back(int(all[i].size()));
            joined.append(all[i].data(), int(all[i].size()));
        }
        EXPECT_EQ(sizes, c.pieces) << c.name;
        EXPECT_EQ(toHex(joined), toHex(frame)) << c.name;
    }
    for (const std::string &call : m_fake.callsStartingWith("usb_bulk_write"))
        EXPECT_NE(call.find(" ep=0x02 "), std::string::npos) << call;
    for (const std::string &call : m_fake.callsStartingWith("usb_bulk_write"))
        EXPECT_NE(call.find(" timeout=5000 "), std::string::npos) << call;
}

TEST_F(UsbAgentWriteTest, UnknownShortAndFailedFramesAreLost)
{
    startAgent();
    plugReceiver(5);
    announce(5, {0x00abcd02});

    sendFromCore(frameFor(0x99, 20));
    ASSERT_TRUE(waitUntil([&] {
        return m_capture->contains(
            QStringLiteral("Vesk sent us packets for a device we don't know: 0x99"));
    }));
    EXPECT_TRUE(m_capture->warningLines().contains(
        QStringLiteral("Vesk sent us packets for a device we don't know: 0x99")));

    sendFromCore(frameFor(0x00ABCD02, 150).left(15));

    // The first piece fails: the rest of that frame is not sent; the next
    // frame goes out whole.
    m_fake.failNext("write", kBus, 5);
    sendFromCore(frameFor(0x00ABCD02, 150));
    ASSERT_TRUE(waitUntil(
        [&] { return m_capture->warningLines().contains(QStringLiteral("Error writing to client")); }));
    const QByteArray next = frameFor(0x00ABCD02, 100);
    sendFromCore(next);
    ASSERT_TRUE(waitUntil([&] { return writtenTo(5).size() >= next.size(); }));
    EXPECT_EQ(toHex(writtenTo(5)), toHex(next)) << "only the next frame, whole";
    EXPECT_EQ(countCalls(m_fake, "usb_bulk_write 001/005 ep=0x02 size=64 timeout=5000 result=-1"), 1);
    EXPECT_EQ(m_capture->warningLines().count(QStringLiteral("Error writing to client")), 1);
}

TEST_F(UsbAgentWriteTest, BroadcastGoesOncePerRegisteredId)
{
    startAgent();
    plugReceiver(5);
    plugReceiver(6);
    plugReceiver(7);
    announce(5, {1, 2});
    announce(6, {3});

    const QByteArray frame = frameFor(0xFFFFFFFF, 40);
    sendFromCore(frame);
    ASSERT_TRUE(waitUntil([&] { return writtenTo(5).size() >= 2 * frame.size(); }));
    ASSERT_TRUE(waitUntil([&] { return writtenTo(6).size() >= frame.size(); }));
    // A frame to B after the broadcast: once it is written, the broadcast
    // is done with everywhere it was queued.
    sendFromCore(frameFor(3, 16));
    ASSERT_TRUE(waitUntil([&] { return writtenTo(6).size() >= frame.size() + 16; }));
    EXPECT_EQ(toHex(writtenTo(5)), toHex(frame + frame));
    EXPECT_EQ(toHex(writtenTo(6)), toHex(frame + frameFor(3, 16)));
    EXPECT_TRUE(writtenTo(7).isEmpty());
}

TEST_F(UsbAgentWriteTest, ABurstQueuedAtOnceArrivesWholeAndInOrder)
{
    startAgent();
    plugReceiver(5);
    announce(5, {0xa});

    // Sent before the agent's thread gets to read: the socket holds them
    // all at once, more than two batches' worth of reads, so that the reads
    // go on after a full batch and the last one is short. Sizes differ from
    // one frame to the next, so that a frame lost, doubled or out of place
    // shows.
    constexpr int kFrames = 130;
    QByteArray expected;
    for (int i = 0; i < kFrames; ++i) {
        const QByteArray frame = frameFor(0xa, 16 + i % 37);
        sendFromCore(frame);
        expected += frame;
    }
    ASSERT_TRUE(waitUntil([&] { return writtenTo(5).size() >= expected.size(); }));
    // And the socket still wakes the agent for what comes after.
    const QByteArray marker = frameFor(0xa, 99);
    sendFromCore(marker);
    ASSERT_TRUE(waitUntil([&] { return writtenTo(5).size() >= expected.size() + marker.size(); }));
    EXPECT_EQ(toHex(writtenTo(5)), toHex(expected + marker));
}

using UsbAgentBlockingTest = UsbAgentFixture;

TEST_F(UsbAgentBlockingTest, AHeldReceiverHoldsUpNoOtherAndKeepsItsOrder)
{
    startAgent();
    plugReceiver(5);
    plugReceiver(6);
    announce(5, {0xa});
    announce(6, {0xb});

    m_fake.holdWrites(kBus, 5, true);
    const QByteArray first = frameFor(0xa, 100);
    const QByteArray second = frameFor(0xa, 30);
    sendFromCore(first);
    sendFromCore(second);
    ASSERT_TRUE(waitUntil([&] { return m_fake.writesInFlight() == 1; }));

    const QByteArray toB = frameFor(0xb, 70);
    sendFromCore(toB);
    ASSERT_TRUE(waitUntil([&] { return writtenTo(6).size() == toB.size(); }));
    receiverSends(6, frameFor(0x10, 24));
    EXPECT_TRUE(writtenTo(5).isEmpty());

    m_fake.holdWrites(kBus, 5, false);
    ASSERT_TRUE(waitUntil([&] { return writtenTo(5).size() == first.size() + second.size(); }));
    EXPECT_EQ(toHex(writtenTo(5)), toHex(first + second));
    EXPECT_EQ(toHex(writtenTo(6)), toHex(toB));
}

TEST_F(UsbAgentBlockingTest, AFullQueueLosesOnlyTheFramesThatDoNotFit)
{
    startAgent();
    plugReceiver(5);
    announce(5, {0xa});

    // Sizes that differ from one frame to the next, so that a frame lost,
    // doubled or out of place shows in what the receiver gets.
    auto frame = [](int i) { return frameFor(0xa, 16 + i % 37); };
    m_fake.holdWrites(kBus, 5, true);
    // Read together, so that the writer takes both at once and holds the
    // second while the first is written: it still counts against the limit.
    QByteArray expected = frame(0) + frame(1);
    sendFromCore(frame(0));
    sendFromCore(frame(1));
    ASSERT_TRUE(waitUntil([&] { return m_fake.writesInFlight() == 1; }));

    // The frame being written does not count: the queue takes the limit.
    constexpr int kLimit = 256;
    ASSERT_EQ(USBWriter::kQueueLimit, kLimit);
    for (int i = 2; i < kLimit; ++i) {
        m_handler->processFrame(frame(i));
        expected += frame(i);
    }
    EXPECT_EQ(m_capture->warningLines().count(QStringLiteral("Error writing to client")), 0);
    // Read together from the socket: the first still fits, the others are
    // lost, each with its warning.
    for (int i = kLimit; i < kLimit + 5; ++i)
        sendFromCore(frame(i));
    expected += frame(kLimit);
    ASSERT_TRUE(waitUntil([&] {
        return m_capture->warningLines().count(QStringLiteral("Error writing to client")) >= 4;
    }));

    m_fake.holdWrites(kBus, 5, false);
    ASSERT_TRUE(waitUntil([&] { return writtenTo(5).size() >= expected.size(); }));
    // A marker after them: once it is there, nothing else is on its way.
    const QByteArray marker = frameFor(0xa, 99);
    sendFromCore(marker);
    ASSERT_TRUE(waitUntil([&] { return writtenTo(5).size() >= expected.size() + marker.size(); }));
    EXPECT_EQ(toHex(writtenTo(5)), toHex(expected + marker));
    EXPECT_EQ(m_capture->warningLines().count(QStringLiteral("Error writing to client")), 4);
}

using UsbAgentRemovalTest = UsbAgentFixture;

TEST_F(UsbAgentRemovalTest, RemovalUnregistersAndReplugOpensAnew)
{
    startAgent();
    plugReceiver(5);
    plugReceiver(6);
    announce(5, {0xabcd01});
    announce(6, {0xabcd09});

    // A frame the reader has read but the main thread has not handled yet
    // when the removal comes: it must not reach the core nor register ids.
    const QByteArray late = linkInfo(0xabcd01, {0xabcd03});
    const std::string lateRead =
        "usb_bulk_read 001/005 ep=0x81 size=1024 timeout=5000 result=" + std::to_string(late.size());
    const int readsBefore = countCalls(m_fake, lateRead);
    m_fake.queueFrame(kBus, 5, late.toStdString());
    const auto readDone = [&] { return countCalls(m_fake, lateRead) == readsBefore + 1; };
    for (int i = 0; i < 5000 && !readDone(); ++i)
        QThread::msleep(1); // no event processing here, on purpose
    ASSERT_TRUE(readDone());

    m_capture->clear();
    m_fake.removeDevice(kBus, 5);
    m_source->remove();
    const QStringList lines = m_capture->debugLines();
    const int removed = lines.indexOf(QStringLiteral("DEVICE REMOVED"));
    const int unregister = lines.indexOf(QStringLiteral("Unregister: 0xabcd01"));
    const int done = lines.indexOf(QStringLiteral("Unregister done"));
    EXPECT_TRUE(removed >= 0 && unregister > removed && done > unregister) << lines.join('|').toStdString();
    EXPECT_EQ(m_agent->clientNames(), QStringList{QStringLiteral("001/006")});

    ASSERT_TRUE(waitUntil([&] { return countCalls(m_fake, "usb_close 001/005") == 1; }));
    EXPECT_EQ(m_fake.callsStartingWith("usb_release_interface 001/005"),
              std::vector<std::string>{"usb_release_interface 001/005 0"});
    const size_t forwarded = m_coreFrames.size();
    receiverSends(6, frameFor(0x10, 20));
    EXPECT_EQ(m_coreFrames.size(), forwarded + 1) << "the late frame was forwarded";
    EXPECT_EQ(m_handler->ids().keys(), QList<quint32>{0xabcd09});

    // Plugged in again: a new device number, maybe the freed record.
    plugReceiver(8);
    announce(8, {0xabcd01});
    EXPECT_EQ(idsOf(QStringLiteral("001/008")), QStringList{QStringLiteral("0xabcd01")});
}

using UsbAgentResumeTest = UsbAgentFixture;

TEST_F(UsbAgentResumeTest, ResumeRestartsEveryReaderWithoutWaiting)
{
    startAgent();
    plugReceiver(5);
    plugReceiver(6);
    // Reads that stay blocked for the whole time-out: only a frame ends them early.
    m_fake.setReadBlockCapMs(0);
    USBClientWin *a = m_agent->client(QStringLiteral("001/005"));
    USBClientWin *b = m_agent->client(QStringLiteral("001/006"));
    ASSERT_TRUE(waitUntil([&] { return m_fake.readsInFlight() == 2; }));

    m_gapMs += 5000; // the machine slept five seconds
    // The detector ticks every 2 s; the main thread goes on while the old
    // reads are still blocked.
    ASSERT_TRUE(waitUntil([&] { return a->readerRestarting() && b->readerRestarting(); }));
    EXPECT_EQ(m_fake.readsInFlight(), 2);
    EXPECT_EQ(a->readersStarted(), 1);

    // The old reader ends with its read; the new one reads on the same handle.
    receiverSends(5, frameFor(0x10, 20));
    ASSERT_TRUE(waitUntil([&] { return a->readersStarted() == 2; }));
    receiverSends(5, frameFor(0x10, 21));
    receiverSends(6, frameFor(0x10, 22));
    ASSERT_TRUE(waitUntil([&] { return b->readersStarted() == 2; }));
    receiverSends(6, frameFor(0x10, 23));
    EXPECT_EQ(countCalls(m_fake, "usb_open"), 2);
    m_fake.setReadBlockCapMs(50);
}

using UsbAgentLibraryTest = UsbAgentFixture;

TEST_F(UsbAgentLibraryTest, WithoutTheLibraryNothingIsScanned)
{
    m_fake.addDevice(kBus, 5, kVendorId, 1);
    setenv("VESK_USB_LIBRARY", "/nonexistent", 1);
    startAgent();
    unsetenv("VESK_USB_LIBRARY");
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_agent->libraryLoaded());
    EXPECT_EQ(m_capture->count(
                  QStringLiteral("USB Dll not available, USB communication not possible")),
              1);
    EXPECT_TRUE(m_fake.calls().empty());
    EXPECT_TRUE(m_agent->clientNames().isEmpty());
}

TEST_F(UsbAgentLibraryTest, VendorIdZeroTurnsUsbOff)
{
    m_fake.addDevice(kBus, 5, kVendorId, 1);
    startAgent(0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_agent->libraryLoaded());
    ASSERT_EQ(m_capture->warningLines().size(), 1);
    EXPECT_TRUE(m_capture->warningLines().front().contains(QStringLiteral("\"USB vendor id\"")));
    EXPECT_TRUE(m_fake.calls().empty());
}

TEST_F(UsbAgentLibraryTest, ShutdownClosesEveryHandleWithNoReadInFlight)
{
    startAgent();
    plugReceiver(5);
    plugReceiver(6);
    announce(5, {0x21});
    m_fake.setReadBlockCapMs(300);
    ASSERT_TRUE(waitUntil([&] { return m_fake.readsInFlight() == 2; }));
    m_agent->shutdown();
    EXPECT_EQ(m_fake.readsInFlight(), 0);
    EXPECT_EQ(m_fake.openHandles(), 0);
    EXPECT_EQ(countCalls(m_fake, "usb_close"), 2);
    EXPECT_TRUE(m_handler->ids().isEmpty());
    EXPECT_EQ(m_capture->count(QStringLiteral("Windows USB Agent exiting")), 1);
    EXPECT_FALSE(m_agent->agentThreadAttached()) << "shutdown joins the agent thread";
}

} // namespace
} // namespace usbtest
