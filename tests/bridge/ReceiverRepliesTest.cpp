#include "bridge/ReceiverReplies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ReceiverRepliesTest, KindByFirstWord)
{
    const struct
    {
        const char *body;
        ReceiverReplies::Kind kind;
    } cases[] = {
        {"REPORT 1 MUTE ON *", ReceiverReplies::kReport},
        {"NOTE 17 1 MUTE OFF *", ReceiverReplies::kNote},
        {"UPDATE 1 MUTE ON *", ReceiverReplies::kUpdate},
        {"SAMPLE 1 ALL RSSI 045 060 *", ReceiverReplies::kSample},
        {"RFLEVEL 3 470000 10 *", ReceiverReplies::kRfLevel},
        {"SCAN 1 DONE *", ReceiverReplies::kScan},
        {"NOTED 17 *", ReceiverReplies::kOther},
        {"REPORTS 1 MUTE *", ReceiverReplies::kOther},
        {"REPORT", ReceiverReplies::kReport},
        {"", ReceiverReplies::kOther},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReceiverReplies::KindOf(c.body), c.kind) << c.body;
}

TEST(ReceiverRepliesTest, UpdateKeyAndNoteAcknowledgement)
{
    const struct
    {
        const char *body;
        bool dualChannel;
        const char *key; // null: none
        const char *acknowledgement;
    } cases[] = {
        {"NOTE 17 1 MUTE OFF *", false, "* UPDATE 1 MUTE *", "* NOTED 17 *"},
        {"NOTE 4 2 AUDIO_GAIN -12 *", true, "* UPDATE 2 AUDIO_GAIN *", "* NOTED 4 *"},
        {"NOTE 9 CUSTOM_GROUP_C6 0A0B *", false, "* UPDATE CUSTOM_GROUP_C6 *", "* NOTED 9 *"},
        // The transmitter's channel crosses on a two-channel receiver only.
        {"NOTE 5 1 TX_IR_CUSTOM_GPS 1 *", true, "* UPDATE 2 TX_IR_CUSTOM_GPS *", "* NOTED 5 *"},
        {"NOTE 5 2 TX_IR_CUSTOM_GPS 1 *", true, "* UPDATE 1 TX_IR_CUSTOM_GPS *", "* NOTED 5 *"},
        {"NOTE 5 1 TX_IR_CUSTOM_GPS 1 *", false, "* UPDATE 1 TX_IR_CUSTOM_GPS *", "* NOTED 5 *"},
        {"NOTE 5 2 TX_IR_CUSTOM_GPS 1 *", false, nullptr, "* NOTED 5 *"},
        // Too short for a key: still acknowledged while it has an id.
        {"NOTE 17 1 *", false, nullptr, "* NOTED 17 *"},
        {"NOTE 17", false, nullptr, "* NOTED 17 *"},
        {"NOTE *", false, nullptr, ""},
        // The id is sent back: bytes no receiver writes are not.
        {"NOTE 1\x98\x01 1 MUTE OFF *", false, "* UPDATE 1 MUTE *", ""},
        {"NOTE", false, nullptr, ""},
        {"UPDATE 1 MUTE ON *", false, "UPDATE 1 MUTE ON *", ""},
        {"REPORT 1 FREQUENCY 530000 *", false, "* UPDATE 1 FREQUENCY *", ""},
        {"REPORT 1 *", false, nullptr, ""},
        {"SAMPLE 1 ALL RSSI 045 060 *", false, nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        std::string key = "stale";
        std::string acknowledgement = "stale";
        EXPECT_EQ(ReceiverReplies::UpdateKey(c.body, c.dualChannel, key, acknowledgement), c.key != nullptr);
        EXPECT_EQ(key, c.key ? c.key : "");
        EXPECT_EQ(acknowledgement, c.acknowledgement);
    }
}

TEST(ReceiverRepliesTest, ChanNameReportPaddedToTwelveFindsTheSet)
{
    const struct
    {
        const char *key;
        const char *retry; // null: none
    } cases[] = {
        {"* SET 1 CHAN_NAME Lead_Vox_12_ *", "* SET 1 CHAN_NAME Lead_Vox_12 *"},
        {"* SET 2 CHAN_NAME ABCDEFGHIJK_ *", "* SET 2 CHAN_NAME ABCDEFGHIJK *"},
        // Twelve characters without the padding: the exact echo confirms.
        {"* SET 1 CHAN_NAME ABCDEFGHIJKL *", nullptr},
        {"* SET 1 CHAN_NAME Lead_Vox *", nullptr},
        {"* SET 1 CHAN_NAME ABCDEFGHIJKLM_ *", nullptr},
        {"* SET 1 CHAN_NAME", nullptr},
        {"* SET 1 CHAN_NAM", nullptr},
        {"* SET 1 MUTE ABCDEFGHIJK_ *", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        std::string retry;
        EXPECT_EQ(ReceiverReplies::ChanNameRetryKey(c.key, retry), c.retry != nullptr);
        if (c.retry) {
            EXPECT_EQ(retry, c.retry);
        }
    }
}

TEST(ReceiverRepliesTest, FrequencyAndGroupReportsReachSubscribers)
{
    for (const char *key : {"* SET 1 FREQUENCY 530000 *", "* SET 2 FREQUENCY 530000 *", "* SET 1 GROUP_CHAN 1 2 *",
                            "* SET 2 GROUP_CHAN 1 2 *"})
        EXPECT_TRUE(ReceiverReplies::IsTunedElsewhere(key)) << key;
    for (const char *key : {"* SET 1 MUTE ON *", "* SET FREQUENCY *", "* SET 3 FREQUENCY 1 *", ""})
        EXPECT_FALSE(ReceiverReplies::IsTunedElsewhere(key)) << key;
}

TEST(ReceiverRepliesTest, SampleGroupsInTheReceiversOrder)
{
    using Groups = std::vector<std::pair<std::string, std::string>>;
    const struct
    {
        const char *name;
        std::string text;
        bool valid;
        Groups groups;
    } cases[] = {
        {"all five",
         "* SAMPLE 1 ALL ANTENNA A RSSI 045 060 TX_BAT 4 AUDIO_INDICATOR 12 TX_BAT_MINS 240 *",
         true,
         {{"* METER 1 ANTENNA *", "* SAMPLE 1 ANTENNA A *"},
          {"* METER 1 RSSI *", "* SAMPLE 1 RSSI 045 060 *"},
          {"* METER 1 TX_BAT *", "* SAMPLE 1 TX_BAT 4 *"},
          {"* METER 1 AUDIO_INDICATOR *", "* SAMPLE 1 AUDIO_INDICATOR 12 *"},
          {"* METER 1 TX_BAT_MINS *", "* SAMPLE 1 TX_BAT_MINS 240 *"}}},
        {"channel 2, groups left out",
         "* SAMPLE 2 ALL RSSI 045 060 AUDIO_INDICATOR 12 *",
         true,
         {{"* METER 2 RSSI *", "* SAMPLE 2 RSSI 045 060 *"},
          {"* METER 2 AUDIO_INDICATOR *", "* SAMPLE 2 AUDIO_INDICATOR 12 *"}}},
        {"any other channel character reads as 2", "* SAMPLE x ALL TX_BAT 4 *", true,
         {{"* METER 2 TX_BAT *", "* SAMPLE 2 TX_BAT 4 *"}}},
        {"out of order: the walk does not go back", "* SAMPLE 1 ALL RSSI 045 060 ANTENNA A *", true,
         {{"* METER 1 RSSI *", "* SAMPLE 1 RSSI 045 060 *"}}},
        {"values cut off end the walk", "* SAMPLE 1 ALL ANTENNA A RSSI 045", true,
         {{"* METER 1 ANTENNA *", "* SAMPLE 1 ANTENNA A *"}}},
        {"first group cut off", "* SAMPLE 1 ALL ANTENNA", true, {}},
        {"unknown group", "* SAMPLE 1 ALL VOLTAGE 5 RSSI 1 2 *", true, {}},
        {"no groups", "* SAMPLE 1 ALL *", true, {}},
        {"exactly up to the groups", "* SAMPLE 1 ALL ", true, {}},
        {"too short for the groups", "* SAMPLE 1 AL", false, {}},
        {"too short for the channel", "* SAMPLE", false, {}},
        {"no SAMPLE", "* REPORT 1 RSSI 045 060 *", false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ReceiverReplies::MeterSample> groups(1);
        EXPECT_EQ(ReceiverReplies::ParseSample(c.text, groups), c.valid);
        Groups got;
        for (const auto &group : groups)
            got.emplace_back(group.meterKey, group.sampleText);
        EXPECT_EQ(got, c.groups);
    }
}

TEST(ReceiverRepliesTest, OnlyRssiAndAudioIndicatorIgnoreTheChangeFilter)
{
    for (std::uint32_t address : {0x02000812u, 0x02000813u, 0x02010812u, 0x02010813u, 0x02000101u, 0x02010101u})
        EXPECT_TRUE(ReceiverReplies::SentWithEverySample(address)) << std::hex << address;
    for (std::uint32_t address : {0x02000815u, 0x02001100u, 0x0200110Au, 0x02010815u, 0x02000104u})
        EXPECT_FALSE(ReceiverReplies::SentWithEverySample(address)) << std::hex << address;
}

} // namespace
