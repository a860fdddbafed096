#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reading what a receiver says about its properties: which subscriptions a
// NOTE, UPDATE or REPORT concerns, which meter streams a SAMPLE feeds, and
// the SET a CHAN_NAME report confirms. Every reader checks each position
// and token it takes against the text it was given, so a short or cut text
// yields no key rather than a guess.
class ReceiverReplies
{
public:
    // Longer texts are dropped: a receiver's reply never needs more.
    static constexpr std::size_t kMaxText = 599;
    // Values end at these, besides the blank that ends the first word.
    static constexpr std::string_view kDelimiters = " ,.-*";

    enum Kind { kReport, kNote, kUpdate, kSample, kRfLevel, kScan, kOther };
    // By the first word of body (the text after "* ").
    static Kind KindOf(std::string_view body);

    // The key of the subscriptions a NOTE, UPDATE or REPORT body concerns,
    // and for a NOTE the acknowledgement "* NOTED id *" (empty otherwise).
    // A note names TX_IR_CUSTOM_GPS by the channel of the transmitter, which
    // the subscription names the other way round on a two-channel receiver.
    // False, with no key, when the body is too short for one; the
    // acknowledgement is there whenever the note has a printable id.
    static bool UpdateKey(std::string_view body, bool dualChannel, std::string &key, std::string &acknowledgement);

    // The SET a CHAN_NAME report confirms when the receiver padded the name
    // to twelve characters with "_" (key: "* SET " and the report's body).
    static bool ChanNameRetryKey(std::string_view key, std::string &retry);
    // A report of these settings reaches their subscribers even when nobody
    // here set them: someone else changed the receiver's frequency.
    static bool IsTunedElsewhere(std::string_view key);

    struct MeterSample
    {
        std::string meterKey;   // "* METER c GROUP *", as the subscriptions are filed
        std::string sampleText; // "* SAMPLE c GROUP v... *", as a value is read
    };
    // The meter groups of a "* SAMPLE c ALL ..." text, in the receiver's
    // fixed order; a group whose values are cut off ends the walk. False
    // for a text without "SAMPLE" or too short to hold channel and "ALL".
    static bool ParseSample(std::string_view text, std::vector<MeterSample> &groups);
    // RSSI and the audio indicator go to subscribers with every sample;
    // other meters only when their value changed.
    static bool SentWithEverySample(std::uint32_t address);
};
