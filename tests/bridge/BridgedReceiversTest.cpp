#include "bridge/BridgedReceivers.h"

#include "bridge/ReceiverModel.h"
#include "bridge/VeskStreamCommands.h"
#include "common/MessageCapture.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const ReceiverModel &Model(const char *reply)
{
    const ReceiverModel *model = ReceiverModel::FromReply(reply);
    EXPECT_NE(model, nullptr) << reply;
    return *model;
}

// Enters veskId as an RX9A (two channels) under its own CID.
BridgedDevice &Bridge(BridgedReceivers &receivers, std::uint32_t veskId, std::uint32_t handle)
{
    const ReceiverModel &model = Model("REPORT MODEL_NAME RX9A");
    CID cid;
    model.Cid(veskId, cid);
    return receivers.Add(veskId, handle, cid, model);
}

std::vector<std::uint8_t> Bytes(std::uint32_t value)
{
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&value);
    return std::vector<std::uint8_t>(bytes, bytes + sizeof value);
}

TEST(BridgedReceiversTest, AReceiverEntersWithItsOwnValuesAtTheirDefaults)
{
    BridgedReceivers receivers;
    const ReceiverModel &secondFamily = Model("REPORT MODEL_NAME RX7B");
    CID cid;
    secondFamily.Cid(0x02000001, cid);
    BridgedDevice &device = receivers.Add(0x02000001, 0x80000005, cid, secondFamily);
    EXPECT_EQ(device.handle, 0x80000005u);
    EXPECT_TRUE(device.cid == cid);
    EXPECT_EQ(device.secondFamily, secondFamily.secondFamily);
    EXPECT_EQ(device.dualChannel, secondFamily.dualChannel);
    EXPECT_EQ(device.storedValues.at(VeskStreamCommands::kMeterRate1), Bytes(300));
    EXPECT_EQ(device.storedValues.at(VeskStreamCommands::kMeterRate2), Bytes(300));
    EXPECT_EQ(device.storedValues.at(VeskStreamCommands::kHardwareId),
              std::vector<std::uint8_t>{0});
    EXPECT_EQ(receivers.Count(), 1u);

    std::uint32_t veskId = 0;
    BridgedDevice *found = nullptr;
    ASSERT_TRUE(receivers.FindByHandle(0x80000005, veskId, &found));
    EXPECT_EQ(veskId, 0x02000001u);
    EXPECT_EQ(found, &device);
    EXPECT_FALSE(receivers.FindByHandle(0x80000006, veskId));
    EXPECT_EQ(receivers.Find(0x02000001), &device);
    EXPECT_EQ(receivers.Find(0x02000002), nullptr);

    receivers.Erase(0x02000001);
    EXPECT_EQ(receivers.Count(), 0u);
    EXPECT_FALSE(receivers.FindByHandle(0x80000005, veskId));
}

// Ids that differ only in their top byte make the same CID.
TEST(BridgedReceiversTest, AnIdOrCidInUseIsACollision)
{
    BridgedReceivers receivers;
    Bridge(receivers, 0xFF123456, 0x80000002);
    const struct
    {
        const char *name;
        std::uint32_t veskId;
        bool collides;
    } cases[] = {
        {"the same id", 0xFF123456, true},
        {"the same CID under another top byte", 0x02123456, true},
        {"another receiver", 0x02123457, false},
    };
    const ReceiverModel &model = Model("REPORT MODEL_NAME RX9A");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CID cid;
        model.Cid(c.veskId, cid);
        std::uint32_t handle = 0;
        EXPECT_EQ(receivers.FindCollision(c.veskId, cid, handle), c.collides);
        EXPECT_EQ(handle, c.collides ? 0x80000002u : 0u);
    }
}

TEST(BridgedReceiversTest, MeterUnitsComeFromTheKeptRate)
{
    BridgedReceivers receivers;
    BridgedDevice &device = Bridge(receivers, 0x02000001, 0x80000002);
    const std::uint32_t defaultUnits = VeskStreamCommands::MeterUnits(300);
    EXPECT_EQ(receivers.MeterUnitsOf(0x02000009, 1), defaultUnits) << "a receiver not bridged";
    EXPECT_EQ(receivers.MeterUnitsOf(0x02000001, 2), defaultUnits);

    device.storedValues[VeskStreamCommands::kMeterRate2] = Bytes(90);
    EXPECT_EQ(receivers.MeterUnitsOf(0x02000001, 2), VeskStreamCommands::MeterUnits(90));
    EXPECT_EQ(receivers.MeterUnitsOf(0x02000001, 1), defaultUnits) << "channel 1 keeps its own";
    EXPECT_EQ(device.MeterRate(VeskStreamCommands::kMeterRate2), 90u);

    // A value of another size is no rate.
    device.storedValues[VeskStreamCommands::kMeterRate1] = {1, 2};
    EXPECT_EQ(device.MeterRate(VeskStreamCommands::kMeterRate1), 300u);
    EXPECT_EQ(receivers.MeterUnitsOf(0x02000001, 1), defaultUnits);
}

TEST(BridgedReceiversTest, PrimaryFrequenciesMustLieInABandOnTheRaster)
{
    BridgedReceivers receivers;
    BridgedDevice &banded = Bridge(receivers, 0x02000001, 0x80000002);
    banded.scan.SetBandLow1(470000);
    banded.scan.SetBandHigh1(534000);
    banded.scan.SetBandLow2(560000);
    banded.scan.SetBandHigh2(598000);
    Bridge(receivers, 0x02000002, 0x80000003); // has not told its band
    const struct
    {
        const char *name;
        std::uint32_t veskId;
        std::uint32_t kHz;
        bool accepted;
        const char *warning; // null: none
    } cases[] = {
        {"first band", 0x02000001, 470000, true, nullptr},
        {"second band's top", 0x02000001, 598000, true, nullptr},
        {"between the bands", 0x02000001, 550000, false,
         "Attempt to set freq out of limits: 550000"},
        {"above", 0x02000001, 600000, false, "Attempt to set freq out of limits: 600000"},
        {"off the raster", 0x02000001, 520010, false,
         "Attempt to set freq with invalid setp size: 520010"},
        {"band not told", 0x02000002, 520000, false, "Attempt to set freq out of limits: 520000"},
        {"receiver not bridged", 0x02000003, 520000, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::MessageCapture capture;
        EXPECT_EQ(receivers.CheckPrimaryFrequencyLimits(c.veskId, c.kHz), c.accepted);
        EXPECT_EQ(capture.warningLines(), c.warning ? QStringList{">>>     PROXY: [ERROR] " +
                                                                  QString::fromLatin1(c.warning)}
                                                    : QStringList{});
    }
}

TEST(BridgedReceiversTest, TheLockIsRecursiveAndOnlyLongFailedTriesWarn)
{
    BridgedReceivers receivers;
    ASSERT_TRUE(receivers.TryWriteLock("outer", 10));
    ASSERT_TRUE(receivers.TryWriteLock("inner", 10)) << "the holder may take it again";
    receivers.Unlock();
    receivers.Unlock();

    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        ASSERT_TRUE(receivers.TryReadLock("holder", 1000));
        held = true;
        while (!release)
            std::this_thread::yield();
        receivers.Unlock();
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.load(); }, std::chrono::seconds(5)));
    testsupport::MessageCapture capture;
    EXPECT_FALSE(receivers.TryWriteLock("tick", BridgedReceivers::kWarnFromMs - 1));
    EXPECT_TRUE(capture.allLines().isEmpty()) << capture.allLines().join('|').toStdString();
    EXPECT_FALSE(receivers.TryWriteLock("request", BridgedReceivers::kWarnFromMs));
    EXPECT_EQ(capture.warningLines(),
              QStringList{
                  ">>>     PROXY: CVeskAcnDevice request failed to obtain WRITE lock, timeout: 6"});
    EXPECT_TRUE(receivers.TryReadLock("reader", 10)) << "readers share it";
    receivers.Unlock();
    release = true;
    holder.join();
    EXPECT_TRUE(receivers.TryWriteLock("after", 10));
    receivers.Unlock();
}

} // namespace
