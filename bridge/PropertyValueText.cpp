#include "bridge/PropertyValueText.h"

#include "bridge/BridgeLog.h"
#include "bridge/CommandText.h"
#include "bridge/IVeskBridge.h"
#include "bridge/PrintableText.h"
#include "bridge/PropertyTable.h"
#include "bridge/VeskReplyText.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

using namespace BridgeLog;

// Value tokens after the first end at any of these as well as at a blank.
constexpr std::string_view kValueDelimiters = " ,.-";
constexpr std::uint32_t kCustomGroupNumbers = 60;

template <typename T>
T hostValue(const std::uint8_t *value)
{
    T number;
    std::memcpy(&number, value, sizeof number);
    return number;
}

template <typename T>
void writeHost(std::uint8_t *out, T number)
{
    std::memcpy(out, &number, sizeof number);
}

// ---- Words that stand for numbers -------------------------------------------

struct Word
{
    const char *text;
    std::uint32_t value;
};

class WordList
{
public:
    constexpr WordList() = default;
    template <std::size_t N>
    constexpr WordList(const Word (&words)[N]) : m_words(words), m_count(N)
    {
    }

    // A word's value; false when the list does not hold it.
    bool LookUp(std::string_view token, std::uint32_t &value) const
    {
        for (std::size_t i = 0; i < m_count; ++i) {
            if (token == m_words[i].text) {
                value = m_words[i].value;
                return true;
            }
        }
        return false;
    }
    const char *WordOf(std::uint32_t value) const
    {
        for (std::size_t i = 0; i < m_count; ++i) {
            if (m_words[i].value == value)
                return m_words[i].text;
        }
        return nullptr;
    }

private:
    const Word *m_words = nullptr;
    std::size_t m_count = 0;
};

// A receiver reports words a SET may not send (UNKNOWN, LI_ION): each list
// that differs has a SET form and a reply form.
constexpr Word kOnOff[] = {{"ON", 1}, {"OFF", 0}};
constexpr Word kLockSet[] = {{"UNLOCK", 0}, {"POWER", 2}, {"FREQ_AND_POWER", 3}, {"FREQ", 5}, {"NOCHANGE", 255}};
constexpr Word kLockReply[] = {{"UNLOCK", 0},  {"POWER", 2},     {"FREQ_AND_POWER", 3},
                               {"FREQ", 5},    {"UNKNOWN", 255}, {"NOCHANGE", 255}};
constexpr Word kPowerSet[] = {{"NORM", 0}, {"HIGH", 1}, {"LOW", 2}, {"NOCHANGE", 255}};
constexpr Word kPowerReply[] = {{"NORM", 0}, {"HIGH", 1}, {"LOW", 2}, {"UNKNOWN", 255}, {"NOCHANGE", 255}};
constexpr Word kBatTypeSet[] = {{"ALKALINE", 1}, {"LITHIUM", 2}, {"NIMH", 3}, {"NOCHANGE", 255}};
constexpr Word kBatTypeReply[] = {{"ALKALINE", 1}, {"LITHIUM", 2}, {"NIMH", 3},
                                  {"LI_ION", 4},   {"UNKNOWN", 255}, {"NOCHANGE", 255}};
constexpr Word kIpMode[] = {{"DHCP", 0}, {"MANUAL", 1}};
constexpr Word kAntenna[] = {{"NONE", 0}, {"A", 1}, {"B", 2}, {"BOTH", 3}};
constexpr Word kUnknown255[] = {{"UNKNOWN", 255}};
constexpr Word kGain[] = {{"UNKNOWN", 255}, {"NOCHANGE", 255}};
constexpr Word kIrGain[] = {{"UNKNOWN", 127}, {"NOCHANGE", 127}};
constexpr Word kIrGainSet[] = {{"NOCHANGE", 127}};
constexpr Word kTxType[] = {{"PX1", 1}, {"PX2", 2}, {"PX3", 3}, {"PX4", 4}, {"PX8", 8}, {"PX9", 9}, {"UNKNOWN", 255}};
constexpr Word kChangeBat[] = {{"NO", 0}, {"YES", 1}, {"UNKNOWN", 255}};
constexpr Word kExtDc[] = {{"EXT", 1}, {"UNKNOWN", 255}};
constexpr Word kTrim[] = {{"UNKNOWN", 0xFF}, {"NOCHANGE", 0xFF}, {"NONE", 0}};
constexpr Word kTrimSet[] = {{"NOCHANGE", 0xFF}};
constexpr Word kBatMins[] = {{"UNKNOWN", 65535}, {"CALIBRAT", 65534}};

// ---- Which rows a rule is for -----------------------------------------------

struct RowName
{
    enum Scope { kChannel, kDevice, kPrefix };
    Scope scope;
    std::string_view text;

    bool Matches(const PropertyRow &row) const
    {
        switch (scope) {
        case kChannel:
            return row.IsChannelProperty(text);
        case kDevice:
            return row.name == text;
        case kPrefix:
            return VeskReplyText::StartsWith(row.name, text);
        }
        return false;
    }
};

// Channel 1's or channel 2's property of this name.
constexpr RowName channel(std::string_view name)
{
    return {RowName::kChannel, name};
}
// A property of the receiver as a whole.
constexpr RowName device(std::string_view name)
{
    return {RowName::kDevice, name};
}
constexpr RowName prefix(std::string_view name)
{
    return {RowName::kPrefix, name};
}

// The rule of a table for row: the first of its type whose name matches.
template <typename Rule, std::size_t N>
const Rule *ruleFor(const Rule (&rules)[N], const PropertyRow &row)
{
    for (const Rule &rule : rules) {
        if (rule.type == row.type && rule.name.Matches(row))
            return &rule;
    }
    return nullptr;
}

// ---- Replies into DMP values -------------------------------------------------

struct ReplyRule;

// A reply's value on its way into a DMP value.
struct ReplyValue
{
    const PropertyRow &row;
    const ReplyRule *rule;  // null for a plain value
    std::string_view text;  // the reply after the property's name
    std::string_view token; // the row's own token of text; numbers only
    std::uint32_t &size;
    std::uint8_t *out;
    std::uint32_t capacity;
};

using ReplyReader = std::uint32_t (*)(const ReplyValue &);

// A row whose reply is not its type's plain decimal: words stand for
// numbers, the decimal is negated or offset, or the row has a reader of its
// own.
struct ReplyRule
{
    std::uint32_t type;
    RowName name;
    WordList words;
    bool negate = false;
    std::int64_t offset = 0;
    ReplyReader read = nullptr;
};

std::uint32_t tooLarge(std::uint32_t capacity)
{
    warn(kError + QStringLiteral("ConstructAcnCommandpacket, Data to large ! - fix size. Greater than ") +
         QString::number(capacity));
    return kDMPReasonDataError;
}

std::uint32_t missingToken()
{
    warn(kError + QStringLiteral("ConstructAcnCommandpacket, corrupted buffer, elements.size() wrong"));
    return kDMPReasonDataError;
}

std::uint32_t copyText(const ReplyValue &v, const std::string &text)
{
    if (text.size() > v.capacity)
        return tooLarge(v.capacity);
    std::memcpy(v.out, text.data(), text.size());
    v.size = std::uint32_t(text.size());
    return kDMPReasonSuccess;
}

std::uint32_t readText(const ReplyValue &v)
{
    return copyText(v, std::string(v.text));
}

// A receiver shows a channel name's blanks as underscores and pads it.
std::uint32_t readChannelName(const ReplyValue &v)
{
    std::string name(v.text);
    PropertyTable::UnderscoresToBlanks(name);
    while (name.size() > 1 && name.back() == ' ')
        name.pop_back();
    return copyText(v, name);
}

std::uint32_t readBand(const ReplyValue &v)
{
    const std::size_t first = v.text.find_first_not_of(' ');
    std::string band = first == std::string_view::npos ? std::string() : std::string(v.text.substr(first));
    while (!band.empty() && band.back() == ' ')
        band.pop_back();
    return copyText(v, band);
}

// The number of a reply token; wraps as the row's type does.
std::uint64_t replyNumber(const ReplyValue &v)
{
    const std::uint64_t decimal = VeskReplyText::Decimal(v.token);
    if (!v.rule)
        return decimal;
    std::uint32_t word = 0;
    if (v.rule->words.LookUp(v.token, word))
        return word;
    return (v.rule->negate ? 0 - decimal : decimal) + std::uint64_t(v.rule->offset);
}

template <typename T>
std::uint32_t readInteger(const ReplyValue &v)
{
    writeHost(v.out, T(replyNumber(v)));
    return kDMPReasonSuccess;
}

template <typename T>
std::uint32_t readReal(const ReplyValue &v)
{
    const std::string number(v.token);
    writeHost(v.out, T(std::strtod(number.c_str(), nullptr)));
    return kDMPReasonSuccess;
}

std::uint32_t readBool(const ReplyValue &v)
{
    if (v.token[0] >= '0' && v.token[0] <= '9')
        writeHost(v.out, std::uint8_t(VeskReplyText::Decimal(v.token) != 0));
    else
        writeHost(v.out, std::uint8_t(VeskReplyText::StartsWith(v.token, "ON")));
    return kDMPReasonSuccess;
}

std::uint32_t readUntyped(const ReplyValue &)
{
    warn(kError + QStringLiteral("ConstructAcnCommandpacket, UNKNOWN dmp type - DMPUknown!!!"));
    return kDMPReasonNotLeader;
}

// "--" for no group; otherwise group + 1 in the high byte, channel + 1 in
// the low one.
std::uint32_t readGroupChannel(const ReplyValue &v)
{
    std::uint16_t number = 0xFFFF;
    if (v.token != "--") {
        std::string_view channelToken;
        // A group without a channel names no channel at all.
        if (!VeskReplyText::Token(v.text, v.row.part + 1, kValueDelimiters, channelToken))
            return missingToken();
        const std::uint64_t group = VeskReplyText::Decimal(v.token);
        const std::uint64_t channelNumber = VeskReplyText::Decimal(channelToken);
        number = std::uint16_t(((group + 1) & 0xFF) << 8 | ((channelNumber + 1) & 0xFF));
    }
    writeHost(v.out, number);
    return kDMPReasonSuccess;
}

// "a.b.c.d" as a number, most significant part first; parts wrap at 256,
// missing ones count 0.
std::uint32_t readDotted(const ReplyValue &v)
{
    std::string_view token = v.token;
    std::uint32_t number = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = token.find('.');
        const std::uint32_t byte = token.empty() ? 0 : std::uint32_t(VeskReplyText::Decimal(token.substr(0, dot)) & 0xFF);
        number = (number << 8) | byte;
        token = dot == std::string_view::npos ? std::string_view() : token.substr(dot + 1);
    }
    writeHost(v.out, number);
    return kDMPReasonSuccess;
}

std::uint32_t hexValue(std::string_view text)
{
    std::uint32_t number = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        number = number * 16 + std::uint32_t(digit);
    }
    return number;
}

// The parts of token between separators; missing parts are empty.
std::string_view nthPart(std::string_view token, char separator, int n)
{
    for (int i = 0; i < n; ++i) {
        const std::size_t at = token.find(separator);
        if (at == std::string_view::npos)
            return std::string_view();
        token = token.substr(at + 1);
    }
    return token.substr(0, token.find(separator));
}

// Fixed binary values are built whole, then cut to the size asked for.
struct FixedBytes
{
    std::uint8_t bytes[PropertyValueText::kCustomGroupSize] = {};
    std::uint32_t length = 0;
};

std::uint32_t copyFixed(const ReplyValue &v, const FixedBytes &fixed)
{
    if (v.size > fixed.length)
        return tooLarge(v.capacity);
    std::memcpy(v.out, fixed.bytes, v.size);
    return kDMPReasonSuccess;
}

std::uint32_t readMacAddress(const ReplyValue &v)
{
    FixedBytes mac;
    for (int i = 0; i < 6; ++i)
        mac.bytes[i] = std::uint8_t(hexValue(nthPart(v.token, ':', i)));
    mac.length = 6;
    return copyFixed(v, mac);
}

// "1.2.3.300": each part in the low byte of a 16-bit field.
std::uint32_t readVersion(const ReplyValue &v)
{
    FixedBytes version;
    for (int i = 0; i < 4; ++i)
        version.bytes[2 * i + 1] = std::uint8_t(VeskReplyText::Decimal(nthPart(v.token, '.', i)));
    version.length = 8;
    return copyFixed(v, version);
}

std::uint32_t readCustomGroup(const ReplyValue &v)
{
    FixedBytes group;
    const std::string_view text = v.text;
    // One pass over the tokens; missing numbers stay 0.
    std::size_t position = 0;
    for (std::uint32_t i = 0; i < kCustomGroupNumbers && position < text.size();) {
        const std::size_t end = position == 0 ? text.find(' ') : text.find_first_of(kValueDelimiters, position);
        const std::size_t stop = std::min(end, text.size());
        const std::string_view number = text.substr(position, stop - position);
        position = stop + 1;
        if (number.empty())
            continue;
        const auto n = std::uint32_t(VeskReplyText::Decimal(number));
        group.bytes[4 * i] = std::uint8_t(n >> 24);
        group.bytes[4 * i + 1] = std::uint8_t(n >> 16);
        group.bytes[4 * i + 2] = std::uint8_t(n >> 8);
        group.bytes[4 * i + 3] = std::uint8_t(n);
        ++i;
    }
    group.length = PropertyValueText::kCustomGroupSize;
    return copyFixed(v, group);
}

std::uint32_t readUnhandledBinary(const ReplyValue &)
{
    warn(kError + QStringLiteral("ConstructAcnCommandpacket, UNHANDLED DMPfixBinOb !!!"));
    return kDMPReasonDataError;
}

const ReplyRule kReplyRules[] = {
    {DMPvarBinOb, channel("CHAN_NAME"), {}, false, 0, readChannelName},
    {DMPvarBinOb, device("FREQ_BAND"), {}, false, 0, readBand},
    {DMPs1int, channel("TX_TRIM"), kTrim},
    {DMPs1int, channel("TX_IR_TRIM"), kTrim},
    {DMPs1int, channel("AUDIO_GAIN"), {}, true},
    {DMPs1int, channel("SQUELCH"), {}, false, -10},
    {DMPs2int, channel("RSSI"), {}, true},
    {DMPu1int, channel("FRONT_PANEL_LOCK"), kOnOff},
    {DMPu1int, channel("MUTE"), kOnOff},
    {DMPu1int, channel("TX_IR_CUSTOM_GPS"), kOnOff},
    {DMPu1int, channel("ANTENNA"), kAntenna},
    {DMPu1int, channel("TX_BAT"), kUnknown255},
    {DMPu1int, channel("TX_LOCK"), kLockReply},
    {DMPu1int, channel("TX_IR_LOCK"), kLockReply},
    {DMPu1int, channel("TX_GAIN"), kGain},
    {DMPu1int, channel("TX_IR_GAIN"), kIrGain},
    {DMPu1int, channel("TX_POWER"), kPowerReply},
    {DMPu1int, channel("TX_IR_POWER"), kPowerReply},
    {DMPu1int, channel("TX_TYPE"), kTxType},
    {DMPu1int, channel("TX_BAT_TYPE"), kBatTypeReply},
    {DMPu1int, channel("TX_IR_BAT_TYPE"), kBatTypeReply},
    {DMPu1int, channel("TX_CHANGE_BAT"), kChangeBat},
    {DMPu1int, channel("TX_EXT_DC"), kExtDc},
    {DMPu1int, device("IP_MODE"), kIpMode},
    {DMPu2int, channel("GROUP_CHAN"), {}, false, 0, readGroupChannel},
    {DMPu2int, channel("TX_BAT_MINS"), kBatMins},
    {DMPu4int, device("CURRENT_IP_ADDR"), {}, false, 0, readDotted},
    {DMPu4int, device("CURRENT_SUBNET"), {}, false, 0, readDotted},
    {DMPu4int, device("CURRENT_GATEWAY"), {}, false, 0, readDotted},
    {DMPu4int, device("IP_ADDR"), {}, false, 0, readDotted},
    {DMPu4int, device("SUBNET"), {}, false, 0, readDotted},
    {DMPu4int, device("GATEWAY"), {}, false, 0, readDotted},
    {DMPfixBinOb, device("MAC_ADDR"), {}, false, 0, readMacAddress},
    {DMPfixBinOb, prefix("1 CUSTOM"), {}, false, 0, readCustomGroup},
    {DMPfixBinOb, device("SW_VERSION"), {}, false, 0, readVersion},
};

// ---- SET values into command text --------------------------------------------

struct SetRule;

// A SET's value on its way into a receiver's command.
struct SetValue
{
    const PropertyRow &row;
    const SetRule *rule; // null for a plain value
    const std::uint8_t *bytes;
    std::uint32_t size;
    std::uint32_t veskId;
    IVeskBridge *bridge;
    CommandText &command;
};

using SetWriter = std::uint32_t (*)(const SetValue &);

// A row whose SET value is not sent as its plain number: values with a word
// go as the word, values accepts() takes go as a number (negated, then
// offset), every other value is refused; or the row has a writer of its own.
struct SetRule
{
    std::uint32_t type;
    RowName name;
    WordList words;
    bool (*accepts)(std::int64_t) = nullptr;
    bool negate = false;
    std::int64_t offset = 0;
    SetWriter write = nullptr;
};

// Refusals name the type they were checked as; one-byte unsigned values
// have always been logged as the signed kind, and log readers match it.
std::uint32_t refuse(const PropertyRow &row, std::int64_t value)
{
    const QString type = row.type == DMPu2int ? QStringLiteral("DMPu2int") : QStringLiteral("DMPs1int");
    warn(kError + QStringLiteral("invalid ConstructAsciiSetCommandPacketFor") + type + QStringLiteral(": ") +
         QString::fromStdString(row.name) + QStringLiteral("  sent: ") + QString::number(value));
    return kDMPReasonDataError;
}

template <typename T>
void appendNumber(CommandText &command, T number)
{
    if constexpr (std::is_signed_v<T>)
        command.AppendSigned(number);
    else
        command.AppendUnsigned(number);
}

template <typename T>
std::uint32_t writeInteger(const SetValue &v)
{
    const T number = hostValue<T>(v.bytes);
    if (!v.rule) {
        appendNumber(v.command, number);
        return kDMPReasonSuccess;
    }
    if (const char *word = v.rule->words.WordOf(std::uint32_t(std::make_unsigned_t<T>(number)))) {
        v.command.Append(word);
        return kDMPReasonSuccess;
    }
    if (v.rule->accepts && v.rule->accepts(number)) {
        v.command.AppendSigned((v.rule->negate ? -std::int64_t(number) : std::int64_t(number)) + v.rule->offset);
        return kDMPReasonSuccess;
    }
    return refuse(v.row, number);
}

std::uint32_t writeLongSigned(const SetValue &v)
{
    warn(kError + QStringLiteral("Loosing some Data as a value of type DMPs8int- is getting delivered"));
    return writeInteger<std::int64_t>(v);
}

std::uint32_t writeFloat(const SetValue &v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(hostValue<float>(v.bytes)));
    v.command.Append(text);
    return kDMPReasonSuccess;
}

std::uint32_t writeBool(const SetValue &v)
{
    const auto byte = hostValue<std::uint8_t>(v.bytes);
    if (byte > 1) {
        warn(kError +
             QStringLiteral("Corrupted Data Received in ConstructAsciiSetCommandPacket Function for DMPbool"));
        return kDMPReasonDataError;
    }
    v.command.Append(byte ? "ON" : "OFF");
    return kDMPReasonSuccess;
}

// A text goes up to its first NUL.
std::string textOf(const SetValue &v)
{
    const auto *begin = reinterpret_cast<const char *>(v.bytes);
    return std::string(begin, std::find(begin, begin + v.size, '\0'));
}

std::uint32_t writeText(const SetValue &v)
{
    v.command.Append(textOf(v));
    return kDMPReasonSuccess;
}

std::uint32_t writeChannelName(const SetValue &v)
{
    std::string name = textOf(v);
    const std::uint32_t result = PropertyTable::ValidateChannelName(name);
    v.command.Append(name);
    return result;
}

// FLASH takes no value: "* SET FLASH *", and only 1 asks for it.
std::uint32_t writeFlash(const SetValue &v)
{
    const auto value = hostValue<std::uint8_t>(v.bytes);
    if (value != 1)
        return refuse(v.row, value);
    v.command.DropLast(1);
    return kDMPReasonSuccess;
}

// Group + 1 in the high byte, channel + 1 in the low one.
std::uint32_t writeGroupChannel(const SetValue &v)
{
    const auto value = hostValue<std::uint16_t>(v.bytes);
    const unsigned group = value >> 8;
    const unsigned channelNumber = value & 0xFF;
    if (group == 0 || channelNumber == 0 || value == 0xFFFF)
        return refuse(v.row, value);
    v.command.AppendUnsigned(group - 1);
    v.command.Append(" ");
    v.command.AppendUnsigned(channelNumber - 1);
    return kDMPReasonSuccess;
}

std::uint32_t writeDotted(const SetValue &v)
{
    const auto value = hostValue<std::uint32_t>(v.bytes);
    for (int shift = 24; shift >= 0; shift -= 8) {
        v.command.AppendUnsigned((value >> shift) & 0xFF);
        if (shift)
            v.command.Append(".");
    }
    return kDMPReasonSuccess;
}

std::uint32_t writeFrequency(const SetValue &v)
{
    const auto value = hostValue<std::uint32_t>(v.bytes);
    // Without a bridge to ask, no frequency is known to be allowed.
    if (!v.bridge || !v.bridge->CheckPrimaryFrequencyLimits(v.veskId, value)) {
        warn(kError + QStringLiteral("Attempt to set freq out of limits: ") + QString::number(value));
        return kDMPReasonDataError;
    }
    v.command.AppendUnsigned(value);
    return kDMPReasonSuccess;
}

// The 60 numbers of a custom group, each from 4 bytes, big-endian.
std::uint32_t writeCustomGroup(const SetValue &v)
{
    for (std::uint32_t i = 0; i < kCustomGroupNumbers; ++i) {
        const std::uint8_t *bytes = v.bytes + 4 * i;
        if (i)
            v.command.Append(" ");
        v.command.AppendUnsigned(std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                                 std::uint32_t(bytes[2]) << 8 | bytes[3]);
    }
    return kDMPReasonSuccess;
}

std::uint32_t writeUnhandledBinary(const SetValue &v)
{
    warn(kProxy + QStringLiteral("invalid ConstructAsciiSetCommandPacketForDMPfixBinOb: ") +
         QString::fromStdString(v.row.name) + QStringLiteral("  sent: ") + QString::number(v.size ? v.bytes[0] : 0));
    warn(kError + QStringLiteral("Unhandled DMPfixBinOb type !!!!!   -- fix this !"));
    return 1;
}

bool none(std::int64_t)
{
    return false;
}
bool audioGain(std::int64_t value)
{
    return value >= -32 && value <= 0;
}
bool squelch(std::int64_t value)
{
    return value >= -10 && value <= 10;
}
// The trims a transmitter takes besides NOCHANGE.
bool irTrim(std::int64_t value)
{
    return value == -10 || value == 0 || value == 15;
}
bool irGain(std::int64_t value)
{
    return value <= 30;
}

const SetRule kSetRules[] = {
    {DMPs1int, channel("AUDIO_GAIN"), {}, audioGain, true},
    {DMPs1int, channel("TX_IR_TRIM"), kTrimSet, irTrim},
    {DMPs1int, channel("SQUELCH"), {}, squelch, false, 10},
    {DMPu1int, channel("FRONT_PANEL_LOCK"), kOnOff, none},
    {DMPu1int, channel("MUTE"), kOnOff, none},
    {DMPu1int, channel("TX_IR_CUSTOM_GPS"), kOnOff, none},
    {DMPu1int, channel("TX_LOCK"), kLockSet, none},
    {DMPu1int, channel("TX_IR_LOCK"), kLockSet, none},
    {DMPu1int, channel("TX_IR_POWER"), kPowerSet, none},
    {DMPu1int, channel("TX_IR_BAT_TYPE"), kBatTypeSet, none},
    {DMPu1int, device("IP_MODE"), kIpMode, none},
    {DMPu1int, channel("TX_IR_GAIN"), kIrGainSet, irGain},
    {DMPu1int, device("FLASH"), {}, none, false, 0, writeFlash},
    {DMPu2int, channel("GROUP_CHAN"), {}, none, false, 0, writeGroupChannel},
    {DMPu4int, device("IP_ADDR"), {}, none, false, 0, writeDotted},
    {DMPu4int, device("SUBNET"), {}, none, false, 0, writeDotted},
    {DMPu4int, device("GATEWAY"), {}, none, false, 0, writeDotted},
    {DMPu4int, channel("FREQUENCY"), {}, none, false, 0, writeFrequency},
    {DMPfixBinOb, prefix("1 CUSTOM_GROUP"), {}, none, false, 0, writeCustomGroup},
    {DMPvarBinOb, channel("CHAN_NAME"), {}, none, false, 0, writeChannelName},
};

// ---- One converter per value type --------------------------------------------

struct TypeConverter
{
    std::uint32_t type;
    ReplyReader read;
    SetWriter write; // null: a SET of the type is refused
};

const TypeConverter kConverters[] = {
    {DMPUknown, readUntyped, nullptr},
    {DMPs1int, readInteger<std::int8_t>, writeInteger<std::int8_t>},
    {DMPs2int, readInteger<std::int16_t>, writeInteger<std::int16_t>},
    {DMPs4int, readInteger<std::int32_t>, writeInteger<std::int32_t>},
    {DMPs8int, readInteger<std::int64_t>, writeLongSigned},
    {DMPu1int, readInteger<std::uint8_t>, writeInteger<std::uint8_t>},
    {DMPu2int, readInteger<std::uint16_t>, writeInteger<std::uint16_t>},
    {DMPu4int, readInteger<std::uint32_t>, writeInteger<std::uint32_t>},
    {DMPu8int, readInteger<std::uint64_t>, writeInteger<std::uint64_t>},
    {DMPfloat, readReal<float>, writeFloat},
    {DMPdouble, readReal<double>, nullptr},
    {DMPfixBinOb, readUnhandledBinary, writeUnhandledBinary},
    {DMPvarBinOb, readText, writeText},
    {DMPbool, readBool, writeBool},
};

const TypeConverter *converterFor(std::uint32_t type)
{
    for (const TypeConverter &converter : kConverters) {
        if (converter.type == type)
            return &converter;
    }
    return nullptr;
}

} // namespace

std::uint32_t PropertyValueText::Read(const PropertyRow &row, std::string_view reply, std::string_view text,
                                      std::uint32_t &size, std::uint8_t *value, std::uint32_t capacity)
{
    const ReplyRule *rule = ruleFor(kReplyRules, row);
    const TypeConverter *converter = converterFor(row.type);
    if (row.type == DMPvarBinOb) {
        // A text is the rest of the reply, whatever its blanks.
        const ReplyValue v{row, rule, text, {}, size, value, capacity};
        return rule ? rule->read(v) : converter->read(v);
    }
    if (size > capacity)
        return tooLarge(capacity);
    std::string_view token;
    if (!VeskReplyText::Token(text, row.part, kValueDelimiters, token))
        return missingToken();
    const std::uint32_t width = DMPNumericWidth(row.type);
    if (width != 0 && size != width) {
        // The caller's buffer would hold a different type than the row's.
        warn(kError + QStringLiteral("ConstructAcnCommandpacket, invalid data: ") + PrintableText(reply));
        return kDMPReasonDataError;
    }
    if (!converter) {
        warn(kError + QStringLiteral("ConstructAcnCommandpacket, unhandled DMP type - you shouldn't see this !!!"));
        return kDMPReasonDataError;
    }
    const ReplyValue v{row, rule, text, token, size, value, capacity};
    return rule && rule->read ? rule->read(v) : converter->read(v);
}

std::uint32_t PropertyValueText::Write(const PropertyRow &row, const std::uint8_t *value, std::uint32_t size,
                                       std::uint32_t veskId, IVeskBridge *bridge, CommandText &command)
{
    const TypeConverter *converter = converterFor(row.type);
    if (!converter || !converter->write) {
        warn(kError + QStringLiteral("ConstructAsciiSetCommandPacket: unhandled DMP type ") +
             QString::number(row.type));
        return kDMPReasonDataError;
    }
    const SetRule *rule = ruleFor(kSetRules, row);
    const SetValue v{row, rule, value, size, veskId, bridge, command};
    return rule && rule->write ? rule->write(v) : converter->write(v);
}
