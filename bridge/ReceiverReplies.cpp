#include "bridge/ReceiverReplies.h"

#include "bridge/VeskReplyText.h"

#include <algorithm>

namespace {

bool TokenAt(std::string_view text, std::size_t index, std::string_view &token)
{
    return VeskReplyText::Token(text, index, ReceiverReplies::kDelimiters, token);
}

struct MeterGroup
{
    std::string_view name;
    std::size_t values;
};

const MeterGroup kMeterGroups[] = {
    {"ANTENNA", 1}, {"RSSI", 2}, {"TX_BAT", 1}, {"AUDIO_INDICATOR", 1}, {"TX_BAT_MINS", 1},
};

} // namespace

ReceiverReplies::Kind ReceiverReplies::KindOf(std::string_view body)
{
    const std::string_view word = body.substr(0, body.find(' '));
    if (word == "REPORT")
        return kReport;
    if (word == "NOTE")
        return kNote;
    if (word == "UPDATE")
        return kUpdate;
    if (word == "SAMPLE")
        return kSample;
    if (word == "RFLEVEL")
        return kRfLevel;
    if (word == "SCAN")
        return kScan;
    return kOther;
}

bool ReceiverReplies::UpdateKey(std::string_view body, bool dualChannel, std::string &key,
                                std::string &acknowledgement)
{
    key.clear();
    acknowledgement.clear();
    switch (KindOf(body)) {
    case kUpdate:
        key.assign(body);
        return true;
    case kReport: {
        std::string_view channel;
        std::string_view name;
        if (!TokenAt(body, 1, channel) || !TokenAt(body, 2, name))
            return false;
        key = "* UPDATE " + std::string(channel) + " " + std::string(name) + " *";
        return true;
    }
    case kNote: {
        // The id goes back to the receiver: only one a receiver could have
        // written is acknowledged.
        std::string_view id;
        if (TokenAt(body, 1, id) &&
            std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c <= '~'; }))
            acknowledgement = "* NOTED " + std::string(id) + " *";
        std::string_view third;
        std::string_view fourth;
        if (!TokenAt(body, 2, third) || !TokenAt(body, 3, fourth))
            return false;
        if (VeskReplyText::StartsWith(third, "CUSTOM_GROUP")) {
            key = "* UPDATE " + std::string(third) + " *";
            return true;
        }
        if (fourth != "TX_IR_CUSTOM_GPS") {
            key = "* UPDATE " + std::string(third) + " " + std::string(fourth) + " *";
            return true;
        }
        if (third == "1")
            key = dualChannel ? "* UPDATE 2 TX_IR_CUSTOM_GPS *" : "* UPDATE 1 TX_IR_CUSTOM_GPS *";
        else if (third == "2" && dualChannel)
            key = "* UPDATE 1 TX_IR_CUSTOM_GPS *";
        return !key.empty();
    }
    default:
        return false;
    }
}

bool ReceiverReplies::ChanNameRetryKey(std::string_view key, std::string &retry)
{
    static constexpr std::string_view kName = "CHAN_NAME";
    // Twelve name characters, " *".
    static constexpr std::size_t kPaddedRemainder = 14;
    static constexpr std::size_t kLastNameCharacter = 11;
    const std::size_t found = key.find(kName);
    if (found == std::string_view::npos)
        return false;
    const std::size_t start = found + kName.size() + 1;
    if (start > key.size())
        return false;
    const std::string_view remainder = key.substr(start);
    if (remainder.size() != kPaddedRemainder || remainder[kLastNameCharacter] != '_')
        return false;
    retry.assign(key.substr(0, start + kLastNameCharacter));
    retry.append(" *");
    return true;
}

bool ReceiverReplies::IsTunedElsewhere(std::string_view key)
{
    return VeskReplyText::StartsWith(key, "* SET 1 FREQUENCY") || VeskReplyText::StartsWith(key, "* SET 2 FREQUENCY") ||
           VeskReplyText::StartsWith(key, "* SET 1 GROUP_CHAN") || VeskReplyText::StartsWith(key, "* SET 2 GROUP_CHAN");
}

bool ReceiverReplies::ParseSample(std::string_view text, std::vector<MeterSample> &groups)
{
    // "SAMPLE c ALL ": the channel 7 characters in, the groups from 13 on.
    static constexpr std::size_t kChannelOffset = 7;
    static constexpr std::size_t kGroupsOffset = 13;
    groups.clear();
    const std::size_t found = text.find("SAMPLE");
    if (found == std::string_view::npos || found + kGroupsOffset > text.size())
        return false;
    const char channel = text[found + kChannelOffset] == '1' ? '1' : '2';
    const std::string_view rest = text.substr(found + kGroupsOffset);

    std::size_t position = 0;
    std::string_view token;
    for (const MeterGroup &group : kMeterGroups) {
        if (!TokenAt(rest, position, token))
            break;
        if (token != group.name)
            continue;
        MeterSample sample;
        sample.meterKey = std::string("* METER ") + channel + " " + std::string(group.name) + " *";
        sample.sampleText = std::string("* SAMPLE ") + channel + " " + std::string(group.name);
        bool complete = true;
        for (std::size_t i = 1; i <= group.values; ++i) {
            std::string_view value;
            if (!TokenAt(rest, position + i, value)) {
                complete = false;
                break;
            }
            sample.sampleText += ' ';
            sample.sampleText.append(value);
        }
        if (!complete)
            break;
        sample.sampleText += " *";
        groups.push_back(std::move(sample));
        position += 1 + group.values;
    }
    return true;
}

bool ReceiverReplies::SentWithEverySample(std::uint32_t address)
{
    switch (address) {
    case 0x02000812:
    case 0x02000813:
    case 0x02010812:
    case 0x02010813:
    case 0x02000101:
    case 0x02010101:
        return true;
    default:
        return false;
    }
}
