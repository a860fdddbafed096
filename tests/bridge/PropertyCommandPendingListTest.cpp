#include "bridge/PropertyCommandPendingList.h"
#include "bridge/support/RecordingBridge.h"
#include "bridge/support/RecordingDMP.h"

#include "common/MessageCapture.h"
#include "common/PollUntil.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kReceiver = 0x02123456;
constexpr std::uint32_t kOther = 0x02654321;
constexpr std::uint32_t kHandle = 0x80000004;
// Short tries: the tests that hold the lock elsewhere should not wait 3 s.
constexpr int kTry = 50;

CSDTSessionID sessionOf(std::uint32_t leader)
{
    return CSDTSessionID(leader, 1, 1, 9);
}

// Files what a controller's request would: the row of the address, its
// command text.
class Filer
{
public:
    explicit Filer(PropertyCommandPendingList &list) : m_list(list) {}

    bool file(std::uint32_t leader, std::uint32_t address, const std::string &command,
              std::uint32_t veskId = kReceiver, std::uint8_t flag = 1)
    {
        const PropertyRow *row = m_table.FindPropertyRow(address, 0);
        PropertyRow copy = row ? *row : PropertyRow();
        const std::uint8_t value = 1;
        return m_list.PrepareCommandAndAddToList(sessionOf(leader), kHandle, DMPAddress(address), flag, copy, copy.type,
                                                 copy.size, 1, veskId, command, &value, 1);
    }

private:
    PropertyCommandPendingList &m_list;
    PropertyTable m_table;
};

TEST(PropertyCommandPendingListTest, FilingTellsWhetherTheUpdateStreamRuns)
{
    const struct
    {
        const char *name;
        std::vector<std::pair<std::uint32_t, const char *>> before; // (address, text)
        std::uint32_t address;
        const char *text;
        bool running;
    } cases[] = {
        {"first of a receiver", {}, 0x02000104, "* UPDATE 1 MUTE *", false},
        {"family 1 runs", {{0x02000104, "* UPDATE 1 MUTE *"}}, 0x02000102, "* UPDATE 1 AUDIO_GAIN *", true},
        {"the same text", {{0x02000104, "* UPDATE 1 MUTE *"}}, 0x02000104, "* UPDATE 1 MUTE *", true},
        {"the other channel", {{0x02000104, "* UPDATE 1 MUTE *"}}, 0x02010104, "* UPDATE 2 MUTE *", false},
        {"GPS rides the other stream", {{0x02000104, "* UPDATE 1 MUTE *"}}, 0x02001215,
         "* UPDATE 1 TX_IR_CUSTOM_GPS *", false},
        {"GPS with stream 2", {{0x02010104, "* UPDATE 2 MUTE *"}}, 0x02001215, "* UPDATE 1 TX_IR_CUSTOM_GPS *", true},
        {"a meter rate is no stream", {{0x02010020, "* UPDATE 2 METER RF ALL *"}}, 0x02001215,
         "* UPDATE 1 TX_IR_CUSTOM_GPS *", false},
        {"nor does it join one", {{0x02000104, "* UPDATE 1 MUTE *"}}, 0x02000020, "* UPDATE 1 METER RF ALL *", false},
        {"custom groups", {{0x01071100, "* UPDATE CUSTOM_GROUP_C1 *"}}, 0x01071200, "* UPDATE CUSTOM_GROUP_C2 *",
         true},
        {"meters are always sent", {{0x02000812, "* METER 1 RSSI *"}}, 0x02000812, "* METER 1 RSSI *", false},
        {"so are GETs", {{0x02000104, "* GET 1 MUTE *"}}, 0x02000104, "* GET 1 MUTE *", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PropertyCommandPendingList list(kTry, 5);
        Filer filer(list);
        for (const auto &before : c.before)
            filer.file(0x11, before.first, before.second);
        EXPECT_EQ(filer.file(0x12, c.address, c.text), c.running);
    }
}

TEST(PropertyCommandPendingListTest, OneReplyAnswersEveryControllerOnce)
{
    PropertyCommandPendingList list(kTry, 5);
    Filer filer(list);
    filer.file(0x11, 0x02000104, "* GET 1 MUTE *");
    filer.file(0x12, 0x02000104, "* GET 1 MUTE *");
    filer.file(0x12, 0x02000104, "* GET 1 MUTE *"); // the same request again: filed once
    filer.file(0x12, 0x02000104, "* GET 1 MUTE *", kOther);
    EXPECT_EQ(list.Entries(kReceiver), (std::map<std::string, std::size_t>{{"* GET 1 MUTE *", 2}}));

    ASSERT_TRUE(list.TryWriteLock("test", kTry));
    std::string key = "* GET 1 MUTE *";
    std::string text;
    PendingCommand *command = list.FindPendingCommand(kReceiver, key, &text);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(text, "* GET 1 MUTE *");
    std::vector<std::uint32_t> answered;
    bool gone = false;
    for (auto position = command->begin(); !gone;) {
        answered.push_back(position->session.GetLeader());
        gone = list.RemoveAnsweredRequest(kReceiver, text, position);
    }
    list.Unlock();
    EXPECT_EQ(answered, (std::vector<std::uint32_t>{0x11, 0x12}));
    EXPECT_TRUE(list.Entries(kReceiver).empty());
    EXPECT_EQ(list.Entries(kOther).size(), 1u) << "another receiver's request stays";
}

TEST(PropertyCommandPendingListTest, RepliesFindTheirEntries)
{
    const struct
    {
        const char *name;
        std::vector<const char *> filed;
        std::string key;
        const char *found; // "" for none
        const char *keyAfter;
    } cases[] = {
        {"equal text", {"* GET 1 MUTE *", "* GET 2 MUTE *"}, "* GET 2 MUTE *", "* GET 2 MUTE *", nullptr},
        {"nothing equal", {"* GET 1 MUTE *"}, "* GET 1 SQUELCH *", "", nullptr},
        {"flash rewritten", {"* SET FLASH *"}, "* SET FLASH 1 *", "* SET FLASH *", "* SET FLASH *"},
        {"channel 1 notes", {"* UPDATE 1 AUDIO_GAIN *", "* UPDATE 1 MUTE *"}, "UPDATE 1 MUTE ON",
         "* UPDATE 1 AUDIO_GAIN *", nullptr},
        {"channel 1 notes carry channel 2's GPS", {"* UPDATE 2 TX_IR_CUSTOM_GPS *"}, "UPDATE 1 TX_IR_CUSTOM_GPS ON",
         "* UPDATE 2 TX_IR_CUSTOM_GPS *", nullptr},
        {"channel 2 notes carry channel 1's GPS", {"* UPDATE 1 TX_IR_CUSTOM_GPS *"}, "UPDATE 2 TX_IR_CUSTOM_GPS ON",
         "* UPDATE 1 TX_IR_CUSTOM_GPS *", nullptr},
        {"channel 2 notes skip channel 1", {"* UPDATE 1 MUTE *"}, "UPDATE 2 MUTE ON", "", nullptr},
        {"custom group", {"* UPDATE 1 CUSTOM_GROUP_C1 *", "* UPDATE 1 CUSTOM_GROUP_C2 *"},
         "* UPDATE CUSTOM_GROUP_C2 1 2 *", "* UPDATE 1 CUSTOM_GROUP_C2 *", nullptr},
        {"hardware id", {"* UPDATE HARDWARE_ID *"}, "* UPDATE HARDWARE_ID 3 *", "* UPDATE HARDWARE_ID *", nullptr},
        {"no receiver", {}, "* GET 1 MUTE *", "", nullptr},
        // Where several entries answer, the first in text order does.
        {"flash: an earlier flash entry before the equal one", {"* SET FLASH 1 *", "* SET FLASH *"},
         "* SET FLASH 1 *", "* SET FLASH *", "* SET FLASH *"},
        {"flash: the equal entry first", {"* SET FLASH 1 *", "* SET FLASH 2 *"}, "* SET FLASH 1 *",
         "* SET FLASH 1 *", nullptr},
        {"flash: any entry that starts so", {"* SET FLASHY *", "* SET 1 MUTE *"}, "* SET FLASH 1 *",
         "* SET FLASHY *", "* SET FLASH *"},
        {"flash: none", {"* SET 1 MUTE *", "* SET FLAS *"}, "* SET FLASH 1 *", "", nullptr},
        {"channel 1 notes: own channel before the other's GPS", {"* UPDATE 2 TX_IR_CUSTOM_GPS *", "* UPDATE 1 ZZZ *"},
         "UPDATE 1 MUTE ON", "* UPDATE 1 ZZZ *", nullptr},
        {"channel 2 notes: the other's GPS before own channel", {"* UPDATE 2 MUTE *", "* UPDATE 1 TX_IR_CUSTOM_GPS *"},
         "UPDATE 2 MUTE ON", "* UPDATE 1 TX_IR_CUSTOM_GPS *", nullptr},
        {"channel 2 notes: a channel entry before the equal one", {"UPDATE 2 MUTE ON", "* UPDATE 2 MUTE *"}, "UPDATE 2 MUTE ON",
         "* UPDATE 2 MUTE *", nullptr},
        {"custom group: only its own digit", {"* UPDATE 1 CUSTOM_GROUP_C1 *", "* UPDATE 1 CUSTOM_GROUP_C3 *"},
         "* UPDATE CUSTOM_GROUP_C2 1 2 *", "", nullptr},
        {"custom group: out of range is only equal text", {"* UPDATE 1 CUSTOM_GROUP_C7 *"},
         "* UPDATE CUSTOM_GROUP_C7 1 2 *", "", nullptr},
        {"custom group: a longer text of the digit", {"* UPDATE 1 CUSTOM_GROUP_C2", "* UPDATE 1 CUSTOM_GROUP_C"},
         "* UPDATE CUSTOM_GROUP_C2 1 2 *", "* UPDATE 1 CUSTOM_GROUP_C2", nullptr},
        {"hardware id: the first of two", {"* UPDATE HARDWARE_ID 9 *", "* UPDATE HARDWARE_ID *"},
         "* UPDATE HARDWARE_ID 3 *", "* UPDATE HARDWARE_ID *", nullptr},
        {"a prefix alone answers no plain key", {"* GET 1 MUTE *"}, "* GET 1", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PropertyCommandPendingList list(kTry, 5);
        Filer filer(list);
        for (const char *text : c.filed)
            filer.file(0x11, 0x02000104, text);
        std::string key = c.key;
        std::string text;
        ASSERT_TRUE(list.TryReadLock("test", kTry));
        PendingCommand *found = list.FindPendingCommand(kReceiver, key, &text);
        list.Unlock();
        EXPECT_EQ(found != nullptr, *c.found != '\0');
        if (found) {
            EXPECT_EQ(text, c.found);
        }
        EXPECT_EQ(key, c.keyAfter ? std::string(c.keyAfter) : c.key);
    }
}

TEST(PropertyCommandPendingListTest, TheLastSubscriberOfAStreamStopsIt)
{
    const struct
    {
        const char *name;
        std::vector<std::pair<std::uint32_t, const char *>> others; // another controller's
        std::uint32_t address;
        const char *rowName;
        std::uint32_t kind;
        bool stop;
    } cases[] = {
        {"alone", {}, 0x02000104, "1 MUTE", PropertyRow::kUpdate, true},
        {"family 1 still runs", {{0x02000102, "* UPDATE 1 AUDIO_GAIN *"}}, 0x02000104, "1 MUTE", PropertyRow::kUpdate,
         false},
        {"channel 2 does not keep channel 1", {{0x02010102, "* UPDATE 2 AUDIO_GAIN *"}}, 0x02000104, "1 MUTE",
         PropertyRow::kUpdate, true},
        {"channel 2's GPS keeps channel 1", {{0x02011215, "* UPDATE 2 TX_IR_CUSTOM_GPS *"}}, 0x02000104, "1 MUTE",
         PropertyRow::kUpdate, false},
        {"channel 1's GPS does not", {{0x02001215, "* UPDATE 1 TX_IR_CUSTOM_GPS *"}}, 0x02000104, "1 MUTE",
         PropertyRow::kUpdate, true},
        {"a meter rate keeps nothing", {{0x02000020, "* UPDATE 1 METER RF ALL *"}}, 0x02000104, "1 MUTE",
         PropertyRow::kUpdate, true},
        {"nor does it stop one", {}, 0x02000020, "1 METER RF ALL", PropertyRow::kUpdate, false},
        {"the same text, another controller", {{0x02000104, "* UPDATE 1 MUTE *"}}, 0x02000104, "1 MUTE",
         PropertyRow::kUpdate, false},
        {"meter alone", {}, 0x02000812, "1 RSSI", PropertyRow::kMeter, true},
        {"meter of the same channel", {{0x02001100, "* METER 1 TX_BAT *"}}, 0x02000812, "1 RSSI",
         PropertyRow::kMeter, false},
        {"meter of the other channel", {{0x02011100, "* METER 2 TX_BAT *"}}, 0x02000812, "1 RSSI",
         PropertyRow::kMeter, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PropertyCommandPendingList list(kTry, 5);
        Filer filer(list);
        const std::string text =
            std::string(c.kind == PropertyRow::kMeter ? "* METER " : "* UPDATE ") + c.rowName + " *";
        filer.file(0x11, c.address, text);
        for (const auto &other : c.others)
            filer.file(0x12, other.first, other.second);
        EXPECT_FALSE(list.RemoveCommandAndListIfRequired(kReceiver, c.rowName, kHandle, c.kind,
                                                         DMPAddress(c.address + 1), sessionOf(0x11)))
            << "another address is another subscription";
        EXPECT_EQ(list.RemoveCommandAndListIfRequired(kReceiver, c.rowName, kHandle, c.kind, DMPAddress(c.address),
                                                      sessionOf(0x11)),
                  c.stop);
        EXPECT_EQ(list.Entries(kReceiver).size(), c.others.size());
    }
}

TEST(PropertyCommandPendingListTest, ADepartedControllersStreamsAreStoppedInOrder)
{
    bridgetest::RecordingBridge bridge;
    PropertyCommandPendingList list(kTry, 5);
    Filer filer(list);
    // Filed in an order other than the stop order.
    filer.file(0x11, 0x02010101, "* METER 2 AUDIO_INDICATOR *");
    filer.file(0x11, 0x02000812, "* METER 1 RSSI *");
    filer.file(0x11, 0x02010104, "* UPDATE 2 MUTE *");
    filer.file(0x11, 0x02000104, "* UPDATE 1 MUTE *");
    filer.file(0x11, 0x02000020, "* UPDATE 1 METER RF ALL *");
    filer.file(0x11, 0x02000104, "* GET 1 MUTE *");
    // The other receiver: the controller's meter goes, another's update stays.
    filer.file(0x11, 0x02000101, "* METER 1 AUDIO_INDICATOR *", kOther);
    filer.file(0x11, 0x02000104, "* UPDATE 1 MUTE *", kOther);
    filer.file(0x12, 0x02000104, "* UPDATE 1 MUTE *", kOther);
    filer.file(0x12, 0x02000102, "* UPDATE 1 AUDIO_GAIN *", 0x02999999);

    list.RemoveSubscriptionsOnAcnDeviceExpiry(&bridge, sessionOf(0x11));
    std::vector<std::pair<std::uint32_t, std::string>> sent;
    for (const auto &ascii : bridge.asciiSent())
        sent.emplace_back(ascii.veskId, ascii.text);
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint32_t, std::string>>{{kReceiver, "* UPDATE 1 DELETE *"},
                                                                         {kReceiver, "* UPDATE 2 DELETE *"},
                                                                         {kReceiver, "* METER 1 ALL STOP *"},
                                                                         {kReceiver, "* METER 2 ALL STOP *"},
                                                                         {kOther, "* METER 1 ALL STOP *"}}));
    EXPECT_EQ(list.Entries(kReceiver), (std::map<std::string, std::size_t>{{"* GET 1 MUTE *", 1}}))
        << "requests are no subscriptions";
    EXPECT_EQ(list.Entries(kOther), (std::map<std::string, std::size_t>{{"* UPDATE 1 MUTE *", 1}}));
}

TEST(PropertyCommandPendingListTest, UnansweredGetsAndSetsTimeOutAtTheNinthSweep)
{
    testsupport::MessageCapture capture;
    bridgetest::RecordingDMP dmp;
    PropertyCommandPendingList list(kTry, 5);
    list.SetSelfHandle(0x80000001);
    Filer filer(list);
    filer.file(0x11, 0x02000104, "* GET 1 MUTE *", kReceiver, 0);
    filer.file(0x11, 0x02011106, "* GET 2 TX_TYPE *", kReceiver, 1);
    filer.file(0x11, 0x02000104, "* SET 1 MUTE ON *");
    filer.file(0x80000001, 0x01000000, "* GET MODEL_NAME *");
    filer.file(0x11, 0x02000104, "* UPDATE 1 MUTE *");

    for (int sweep = 1; sweep <= 8; ++sweep)
        list.SweepCommandTimeouts(&dmp);
    EXPECT_TRUE(dmp.calls().empty());
    EXPECT_TRUE(capture.warningLines().isEmpty());
    EXPECT_EQ(list.Entries(kReceiver).size(), 5u);

    list.SweepCommandTimeouts(&dmp);
    const auto calls = dmp.calls();
    ASSERT_EQ(calls.size(), 2u) << "no answer for a SET or the bridge's own GET";
    EXPECT_EQ(calls[0].kind, bridgetest::RecordingDMP::kGetFail);
    EXPECT_EQ(calls[0].address, 0x02000104u);
    EXPECT_EQ(calls[0].data, std::vector<std::uint8_t>{5});
    EXPECT_EQ(calls[0].session.GetLeader(), 0x11u);
    EXPECT_EQ(calls[0].handle, kHandle);
    EXPECT_TRUE(calls[0].flush);
    EXPECT_FALSE(calls[0].reliable) << "as the request came";
    EXPECT_EQ(calls[1].kind, bridgetest::RecordingDMP::kReply);
    EXPECT_EQ(calls[1].address, 0x02011106u);
    EXPECT_EQ(calls[1].data, std::vector<std::uint8_t>{255});
    EXPECT_EQ(calls[1].info.dataType, std::uint32_t(DMPu1int));
    EXPECT_TRUE(calls[1].reliable);
    EXPECT_TRUE(capture.contains(
        ">>>     PROXY: [ERROR] COMMAND TIMEOUT: veskid: 2123456 dmpaddr: 2000104 vesk string: 1 MUTE"));
    EXPECT_EQ(capture.warningLines().size(), 4);
    EXPECT_EQ(list.Entries(kReceiver), (std::map<std::string, std::size_t>{{"* UPDATE 1 MUTE *", 1}}));

    for (int sweep = 0; sweep < 20; ++sweep)
        list.SweepCommandTimeouts(&dmp);
    EXPECT_EQ(list.Entries(kReceiver).size(), 1u) << "subscriptions never time out";
}

TEST(PropertyCommandPendingListTest, TimeoutsFallBetweenTwoAndTwoAndAQuarterSeconds)
{
    using namespace std::chrono;
    testsupport::MessageCapture capture;
    platform::ManualClock clock;
    bridgetest::RecordingDMP dmp;
    PropertyCommandPendingList list(kTry, 5);
    Filer filer(list);
    const auto start = clock.now();
    const std::vector<int> offsets = {0, 1, 249};
    std::map<std::uint32_t, platform::MonotonicClock::time_point> filedAt;
    std::map<std::uint32_t, milliseconds> waited;
    // Sweeps at 0, 250, 500 ... ms; the requests are filed after the first.
    auto nextSweep = start;
    for (int ms = 0; ms <= 4000; ++ms) {
        if (clock.now() >= nextSweep) {
            const std::size_t before = dmp.calls().size();
            list.SweepCommandTimeouts(&dmp);
            const auto calls = dmp.calls();
            for (std::size_t i = before; i < calls.size(); ++i) {
                const std::uint32_t leader = calls[i].session.GetLeader();
                waited[leader] = duration_cast<milliseconds>(clock.now() - filedAt[leader]);
            }
            nextSweep += milliseconds(250);
        }
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            if (ms == offsets[i]) {
                const std::uint32_t leader = 0x20 + std::uint32_t(i);
                filer.file(leader, 0x02000104, "* GET 1 MUTE *");
                filedAt[leader] = clock.now();
            }
        }
        clock.advance(milliseconds(1));
    }
    ASSERT_EQ(waited.size(), offsets.size());
    for (const auto &w : waited) {
        SCOPED_TRACE(w.first);
        EXPECT_GE(w.second, milliseconds(2000));
        EXPECT_LE(w.second, milliseconds(2250));
    }
}

// Holds the list's write lock on a thread of its own until released.
class LockHolder
{
public:
    explicit LockHolder(PropertyCommandPendingList &list)
        : m_thread([this, &list] {
              if (!list.TryWriteLock("holder", 1000))
                  return;
              m_held = true;
              m_release.get_future().wait_for(std::chrono::seconds(30));
              list.Unlock();
          })
    {
        testsupport::pollUntil([this] { return m_held.load(); }, std::chrono::seconds(5));
    }
    ~LockHolder()
    {
        m_release.set_value();
        m_thread.join();
    }
    bool held() const { return m_held; }

private:
    std::atomic<bool> m_held{false};
    std::promise<void> m_release;
    std::thread m_thread;
};

TEST(PropertyCommandPendingListTest, ABusyLockChangesNothingAndSaysSo)
{
    bridgetest::RecordingBridge bridge;
    bridgetest::RecordingDMP dmp;
    PropertyCommandPendingList list(kTry, 5);
    Filer filer(list);
    filer.file(0x11, 0x02000104, "* GET 1 MUTE *");
    filer.file(0x11, 0x02000104, "* UPDATE 1 MUTE *");

    testsupport::MessageCapture capture;
    {
        LockHolder holder(list);
        ASSERT_TRUE(holder.held());
        for (int sweep = 0; sweep < 9; ++sweep)
            list.SweepCommandTimeouts(&dmp);
        EXPECT_TRUE(capture.warningLines().isEmpty()) << "the sweep fails silently";
        EXPECT_FALSE(filer.file(0x12, 0x02000102, "* UPDATE 1 AUDIO_GAIN *"));
        EXPECT_FALSE(list.RemoveCommandAndListIfRequired(kReceiver, "1 MUTE", kHandle, PropertyRow::kUpdate,
                                                         DMPAddress(0x02000104), sessionOf(0x11)));
        list.RemoveSubscriptionsOnAcnDeviceExpiry(&bridge, sessionOf(0x11));
        EXPECT_FALSE(list.IsMeteringEnabled(1, kReceiver));
    }
    const QString prefix = QStringLiteral(">>>     PROXY: PropertyCommandPendingList PropertyCommandPendingList::");
    EXPECT_EQ(capture.warningLines(),
              QStringList({prefix + "PrepareCommandAndAddToList failed to obtain WRITE lock, timeout: 50",
                           prefix + "RemoveCommandAndListIfRequired failed to obtain WRITE lock, timeout: 50",
                           prefix + "RemoveSubscriptionsOnAcnDeviceExpiry failed to obtain WRITE lock, timeout: 50",
                           prefix + "IsMeteringEnabled failed to obtain WRITE lock, timeout: 50"}));
    EXPECT_TRUE(bridge.asciiSent().empty());
    EXPECT_EQ(list.Entries(kReceiver),
              (std::map<std::string, std::size_t>{{"* GET 1 MUTE *", 1}, {"* UPDATE 1 MUTE *", 1}}));
    for (int sweep = 0; sweep < 8; ++sweep)
        list.SweepCommandTimeouts(&dmp);
    EXPECT_TRUE(dmp.calls().empty()) << "busy sweeps counted nothing";
    list.SweepCommandTimeouts(&dmp);
    EXPECT_EQ(dmp.calls().size(), 1u);
}

TEST(PropertyCommandPendingListTest, MeteringAndItsRate)
{
    bridgetest::RecordingDMP dmp;
    PropertyCommandPendingList list(kTry, 5);
    Filer filer(list);
    filer.file(0x11, 0x02010812, "* METER 2 RSSI *");
    filer.file(0x11, 0x02000020, "* UPDATE 1 METER RF ALL *");
    filer.file(0x12, 0x02000020, "* UPDATE 1 METER RF ALL *");
    bool one = false;
    bool two = false;
    list.ReEnableMetering(kReceiver, one, two);
    EXPECT_FALSE(one);
    EXPECT_TRUE(two);
    EXPECT_FALSE(list.IsMeteringEnabled(1, kReceiver));
    EXPECT_TRUE(list.IsMeteringEnabled(2, kReceiver));
    EXPECT_FALSE(list.IsMeteringEnabled(2, kOther));

    const std::uint32_t rate = 30;
    const CSDTSessionID events(0x80000004, 1, 1, 3);
    list.NotifyMeteringThrottleSubscribers(&dmp, events, kHandle, 0x02000020, 4,
                                           reinterpret_cast<const std::uint8_t *>(&rate));
    list.NotifyMeteringThrottleSubscribers(&dmp, events, kHandle, 0x02010020, 4,
                                           reinterpret_cast<const std::uint8_t *>(&rate));
    list.NotifyMeteringThrottleSubscribers(&dmp, events, 0x80000009, 0x02000020, 4,
                                           reinterpret_cast<const std::uint8_t *>(&rate));
    const auto calls = dmp.calls();
    ASSERT_EQ(calls.size(), 2u) << "channel 1's subscribers of this receiver only";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, bridgetest::RecordingDMP::kEvent);
        EXPECT_EQ(calls[i].session, events);
        EXPECT_EQ(calls[i].handle, 0x11u + i);
        EXPECT_EQ(calls[i].address, 0x02000020u);
        EXPECT_EQ(calls[i].data.size(), 4u);
        EXPECT_TRUE(calls[i].flush);
        EXPECT_TRUE(calls[i].reliable);
    }
}

TEST(PropertyCommandPendingListTest, AGoneReceiverTakesItsEntries)
{
    PropertyCommandPendingList list(kTry, 5);
    Filer filer(list);
    filer.file(0x11, 0x02000104, "* UPDATE 1 MUTE *");
    filer.file(0x11, 0x02000104, "* UPDATE 1 MUTE *", kOther);
    list.RemoveEntryFromOuterMap(kReceiver);
    EXPECT_FALSE(list.HasReceiver(kReceiver));
    EXPECT_TRUE(list.HasReceiver(kOther));
}

} // namespace

namespace {

// Qt 5's recursive lock would make the writer wait for itself.
TEST(PropertyCommandPendingListDeathTest, AWriterAskingForTheReadSideIsCaught)
{
    testsupport::MessageCapture capture;
    PropertyCommandPendingList list(kTry, 5);
    ASSERT_TRUE(list.TryWriteLock("test", kTry));
    EXPECT_DEBUG_DEATH(list.TryReadLock("test", kTry), "");
    list.Unlock();
}

} // namespace
