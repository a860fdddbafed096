#include "bridge/PropertyTable.h"

#include "bridge/IVeskBridge.h"
#include "bridge/PrintableText.h"
#include "bridge/ReceiverReplies.h"
#include "bridge/VeskReplyText.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const QString kLog = QStringLiteral(">>>     PROXY: ");
const QString kError = QStringLiteral(">>>     PROXY: [ERROR] ");

// Value tokens after the first end at any of these as well as at a blank.
constexpr std::string_view kValueDelimiters = " ,.-";
// The bytes of a custom group: 60 numbers of 4 bytes.
constexpr std::uint32_t kCustomGroupSize = 240;
constexpr std::uint32_t kCustomGroupNumbers = 60;
// The longest reply the converter reads.
constexpr std::size_t kMaxReply = 600;

void warn(const QString &line)
{
    qWarning().noquote() << line;
}

QString hex(std::uint32_t value)
{
    return QString::number(value, 16);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool isCustomGroup(const PropertyRow &row)
{
    return startsWith(row.name, "1 CUSTOM_GROUP");
}

// A GET or SET names a custom group without its "1 ".
std::string_view commandName(const PropertyRow &row)
{
    std::string_view name = row.name;
    return isCustomGroup(row) ? name.substr(2) : name;
}

bool nameIs(const PropertyRow &row, const char *suffix)
{
    // The channel properties come in pairs: "1 X" and "2 X".
    const std::string_view name = row.name;
    return name.size() > 2 && (name[0] == '1' || name[0] == '2') && name[1] == ' ' && name.substr(2) == suffix;
}

struct Word
{
    const char *text;
    std::uint32_t value;
};

// A word's value from a list; false when the list does not hold it.
template <std::size_t N>
bool lookUp(const Word (&words)[N], std::string_view token, std::uint32_t &value)
{
    for (const Word &word : words) {
        if (token == word.text) {
            value = word.value;
            return true;
        }
    }
    return false;
}

template <std::size_t N>
const char *wordOf(const Word (&words)[N], std::uint32_t value)
{
    for (const Word &word : words) {
        if (word.value == value)
            return word.text;
    }
    return nullptr;
}

const Word kOnOff[] = {{"ON", 1}, {"OFF", 0}};
const Word kLockSet[] = {{"UNLOCK", 0}, {"POWER", 2}, {"FREQ_AND_POWER", 3}, {"FREQ", 5}, {"NOCHANGE", 255}};
const Word kLockReply[] = {{"UNLOCK", 0},  {"POWER", 2},     {"FREQ_AND_POWER", 3},
                           {"FREQ", 5},    {"UNKNOWN", 255}, {"NOCHANGE", 255}};
const Word kPowerSet[] = {{"NORM", 0}, {"HIGH", 1}, {"LOW", 2}, {"NOCHANGE", 255}};
const Word kPowerReply[] = {{"NORM", 0}, {"HIGH", 1}, {"LOW", 2}, {"UNKNOWN", 255}, {"NOCHANGE", 255}};
const Word kBatTypeSet[] = {{"ALKALINE", 1}, {"LITHIUM", 2}, {"NIMH", 3}, {"NOCHANGE", 255}};
const Word kBatTypeReply[] = {{"ALKALINE", 1}, {"LITHIUM", 2}, {"NIMH", 3},
                              {"LI_ION", 4},   {"UNKNOWN", 255}, {"NOCHANGE", 255}};
const Word kIpMode[] = {{"DHCP", 0}, {"MANUAL", 1}};
const Word kAntenna[] = {{"NONE", 0}, {"A", 1}, {"B", 2}, {"BOTH", 3}};
const Word kUnknown255[] = {{"UNKNOWN", 255}};
const Word kGain[] = {{"UNKNOWN", 255}, {"NOCHANGE", 255}};
const Word kIrGain[] = {{"UNKNOWN", 127}, {"NOCHANGE", 127}};
const Word kTxType[] = {{"PX1", 1}, {"PX2", 2}, {"PX3", 3}, {"PX4", 4}, {"PX8", 8}, {"PX9", 9}, {"UNKNOWN", 255}};
const Word kChangeBat[] = {{"NO", 0}, {"YES", 1}, {"UNKNOWN", 255}};
const Word kExtDc[] = {{"EXT", 1}, {"UNKNOWN", 255}};
const Word kTrim[] = {{"UNKNOWN", 0xFF}, {"NOCHANGE", 0xFF}, {"NONE", 0}};
const Word kBatMins[] = {{"UNKNOWN", 65535}, {"CALIBRAT", 65534}};

struct RowSpec
{
    std::uint32_t index;
    const char *name;
    std::uint32_t type;
    std::uint32_t access;
    std::uint32_t part;
    std::uint32_t kind;
    std::uint32_t size;
};

constexpr std::uint32_t R = PropertyRow::kRead;
constexpr std::uint32_t W = PropertyRow::kWrite;
constexpr std::uint32_t RW = PropertyRow::kReadWrite;
constexpr std::uint32_t NONE = PropertyRow::kNoStream;
constexpr std::uint32_t METER = PropertyRow::kMeter;
constexpr std::uint32_t UPDATE = PropertyRow::kUpdate;

const RowSpec kIdentity[] = {
    {0x0000, "MODEL_NAME", DMPvarBinOb, R, 0, NONE, 255},
    {0x0013, "HARDWARE_ID", DMPu1int, RW, 0, UPDATE, 1},
    {0x0004, "SW_VERSION", DMPfixBinOb, R, 0, NONE, 8},
    {0x0020, "RESTART", DMPu1int, W, 0, NONE, 1},
    {0x0021, "FLASH", DMPu1int, W, 0, NONE, 1},
};

const RowSpec kNetwork[] = {
    {0x0100, "MAC_ADDR", DMPfixBinOb, R, 0, NONE, 6},
    {0x0101, "IP_MODE", DMPu1int, RW, 0, NONE, 1},
    {0x0102, "CURRENT_IP_ADDR", DMPu4int, R, 0, NONE, 4},
    {0x0103, "CURRENT_SUBNET", DMPu4int, R, 0, NONE, 4},
    {0x0104, "CURRENT_GATEWAY", DMPu4int, R, 0, NONE, 4},
    {0x0105, "IP_ADDR", DMPu4int, RW, 0, NONE, 4},
    {0x0106, "SUBNET", DMPu4int, RW, 0, NONE, 4},
    {0x0107, "GATEWAY", DMPu4int, RW, 0, NONE, 4},
};

const RowSpec kBand[] = {
    {0x0003, "FREQ_BAND", DMPvarBinOb, R, 0, NONE, 5},
    {0x0020, "BANDLIMITS", DMPu4int, R, 0, NONE, 4},
    {0x0021, "BANDLIMITS", DMPu4int, R, 1, NONE, 4},
    {0x0022, "BANDLIMITS", DMPu4int, R, 2, NONE, 4},
    {0x0023, "BANDLIMITS", DMPu4int, R, 3, NONE, 4},
    {0x1100, "1 CUSTOM_GROUP_C1", DMPfixBinOb, RW, 0, UPDATE, 240},
    {0x1200, "1 CUSTOM_GROUP_C2", DMPfixBinOb, RW, 0, UPDATE, 240},
    {0x1300, "1 CUSTOM_GROUP_C3", DMPfixBinOb, RW, 0, UPDATE, 240},
    {0x1400, "1 CUSTOM_GROUP_C4", DMPfixBinOb, RW, 0, UPDATE, 240},
    {0x1500, "1 CUSTOM_GROUP_C5", DMPfixBinOb, RW, 0, UPDATE, 240},
    {0x1600, "1 CUSTOM_GROUP_C6", DMPfixBinOb, RW, 0, UPDATE, 240},
};

// Channel 1; channel 2 has the same rows under "2 ".
const RowSpec kChannel[] = {
    {0x0001, "CHAN_NAME", DMPvarBinOb, RW, 0, UPDATE, 255},
    {0x0010, "FRONT_PANEL_LOCK", DMPu1int, RW, 0, UPDATE, 1},
    {0x0020, "METER RF ALL", DMPu4int, RW, 0, UPDATE, 4},
    {0x0101, "AUDIO_INDICATOR", DMPu1int, R, 0, METER, 1},
    {0x0102, "AUDIO_GAIN", DMPs1int, RW, 0, UPDATE, 1},
    {0x0104, "MUTE", DMPu1int, RW, 0, UPDATE, 1},
    {0x0110, "SQUELCH", DMPs1int, RW, 0, UPDATE, 1},
    {0x0803, "GROUP_CHAN", DMPu2int, RW, 0, UPDATE, 2},
    {0x0804, "FREQUENCY", DMPu4int, RW, 0, UPDATE, 4},
    {0x0812, "RSSI", DMPs2int, R, 0, METER, 2},
    {0x0813, "RSSI", DMPs2int, R, 1, METER, 2},
    {0x0815, "ANTENNA", DMPu1int, R, 0, METER, 1},
    {0x1100, "TX_BAT", DMPu1int, R, 0, METER, 1},
    {0x1101, "TX_LOCK", DMPu1int, R, 0, UPDATE, 1},
    {0x1102, "TX_GAIN", DMPu1int, R, 0, UPDATE, 1},
    {0x1103, "TX_POWER", DMPu1int, R, 0, UPDATE, 1},
    {0x1105, "TX_TRIM", DMPs1int, R, 0, UPDATE, 1},
    {0x1106, "TX_TYPE", DMPu1int, R, 0, UPDATE, 1},
    {0x1107, "TX_BAT_TYPE", DMPu1int, R, 0, UPDATE, 1},
    {0x1108, "TX_CHANGE_BAT", DMPu1int, R, 0, UPDATE, 1},
    {0x1109, "TX_EXT_DC", DMPu1int, R, 0, UPDATE, 1},
    {0x110A, "TX_BAT_MINS", DMPu2int, R, 0, METER, 2},
    {0x1210, "TX_IR_LOCK", DMPu1int, RW, 0, UPDATE, 1},
    {0x1211, "TX_IR_GAIN", DMPu1int, RW, 0, UPDATE, 1},
    {0x1212, "TX_IR_POWER", DMPu1int, RW, 0, UPDATE, 1},
    {0x1213, "TX_IR_TRIM", DMPs1int, RW, 0, UPDATE, 1},
    {0x1214, "TX_IR_BAT_TYPE", DMPu1int, RW, 0, UPDATE, 1},
    {0x1215, "TX_IR_CUSTOM_GPS", DMPu1int, RW, 0, UPDATE, 1},
};

template <std::size_t N>
PropertyTable::Group makeGroup(const RowSpec (&specs)[N], const char *prefix)
{
    PropertyTable::Group group;
    for (const RowSpec &spec : specs) {
        PropertyRow row;
        row.index = spec.index;
        row.type = spec.type;
        row.access = spec.access;
        row.part = spec.part;
        row.name = std::string(prefix) + spec.name;
        row.kind = spec.kind;
        row.size = spec.size;
        group.emplace(spec.index, std::move(row));
    }
    return group;
}

// Text a receiver can take: printable ASCII between "* " and " *", no other
// "*" (it would end the command early).
bool isSendable(std::string_view text)
{
    if (text.size() < 4 || text.substr(0, 2) != "* " || text.substr(text.size() - 2) != " *")
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E)
            return false;
        if (c == '*' && i != 0 && i != text.size() - 1)
            return false;
    }
    return true;
}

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

// "a.b.c.d" as a number, most significant part first; parts wrap at 256,
// missing ones count 0.
std::uint32_t dottedValue(std::string_view token)
{
    std::uint32_t number = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = token.find('.');
        const std::string_view text = token.substr(0, dot);
        const std::uint32_t byte = token.empty() ? 0 : std::uint32_t(VeskReplyText::Decimal(text) & 0xFF);
        number = (number << 8) | byte;
        token = dot == std::string_view::npos ? std::string_view() : token.substr(dot + 1);
    }
    return number;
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

} // namespace

PropertyTable::PropertyTable()
{
    m_groups.emplace(0x01000000u, makeGroup(kIdentity, ""));
    m_groups.emplace(0x01010000u, makeGroup(kNetwork, ""));
    m_groups.emplace(0x01070000u, makeGroup(kBand, ""));
    m_groups.emplace(0x02000000u, makeGroup(kChannel, "1 "));
    m_groups.emplace(0x02010000u, makeGroup(kChannel, "2 "));
    Clear();
}

const PropertyRow *PropertyTable::FindPropertyRow(std::uint32_t address, std::uint32_t context) const
{
    const auto group = m_groups.find(address & 0xFFFF0000u);
    if (group != m_groups.end()) {
        const auto row = group->second.find(address & 0xFFFFu);
        if (row != group->second.end())
            return &row->second;
    }
    warn(kError + QStringLiteral("finding DMP address ") + hex(address) + QStringLiteral(" (") + hex(context) +
         QStringLiteral(")"));
    return nullptr;
}

const std::vector<ScanPropertyRow> &PropertyTable::ScanRows()
{
    static const std::vector<ScanPropertyRow> rows = {
        {0x01070200, 1, DMPu1int, 1, 0}, {0x01070201, 4, DMPu4int, 1, 0}, {0x01070202, 4, DMPu4int, 1, 0},
        {0x01070210, 1, DMPu1int, 1, 0}, {0x02000900, 4, DMPu4int, 2, 0}, {0x02000901, 4, DMPu4int, 2, 0},
        {0x02000902, 4, DMPu4int, 2, 0}, {0x02000903, 1, DMPs1int, 2, 0}, {0x02000909, 1, DMPs1int, 2, 0},
        {0x0200090E, 1, DMPu1int, 2, 0}, {0x0200090F, 1, DMPu1int, 1, 0}, {0x02000910, 1, DMPu1int, 1, 1},
        {0x02000920, 1, DMPu1int, 1, 1}, {0x02000911, 1, DMPu1int, 1, 1}, {0x02000921, 1, DMPu1int, 1, 1},
        {0x02000931, 1, DMPu1int, 1, 1}, {0x02010900, 4, DMPu4int, 2, 0}, {0x02010901, 4, DMPu4int, 2, 0},
        {0x02010903, 1, DMPs1int, 2, 0}, {0x02010909, 1, DMPs1int, 2, 0}, {0x02010902, 4, DMPu4int, 2, 0},
        {0x0201090E, 1, DMPu1int, 2, 0}, {0x0201090F, 1, DMPu1int, 1, 0}, {0x02010910, 1, DMPu1int, 1, 1},
        {0x02010920, 1, DMPu1int, 1, 1}, {0x02010911, 1, DMPu1int, 1, 1}, {0x02010921, 1, DMPu1int, 1, 1},
        {0x02010931, 1, DMPu1int, 1, 1}, {0x10000000, 2, DMPs2int, 1, 1}, {0x20000000, 2, DMPs2int, 1, 1},
    };
    return rows;
}

const ScanPropertyRow *PropertyTable::FindScanPropertyRow(std::uint32_t address)
{
    // Every address of a level range stands for the range's row.
    if (address >= 0x10000000u && address <= 0x1FFFFFFFu)
        address = 0x10000000u;
    else if (address >= 0x20000000u && address <= 0x2FFFFFFFu)
        address = 0x20000000u;
    for (const ScanPropertyRow &row : ScanRows()) {
        if (row.address == address)
            return &row;
    }
    return nullptr;
}

bool PropertyTable::Append(std::string_view text)
{
    if (m_overflow || m_length + text.size() > kCommandSize - 1) {
        m_overflow = true;
        return false;
    }
    std::memcpy(m_command + m_length, text.data(), text.size());
    m_length += text.size();
    m_command[m_length] = '\0';
    return true;
}

bool PropertyTable::AppendUnsigned(std::uint64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return Append(std::string_view(digits, std::size_t(result.ptr - digits)));
}

bool PropertyTable::AppendSigned(std::int64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return Append(std::string_view(digits, std::size_t(result.ptr - digits)));
}

std::uint32_t PropertyTable::ConstructAsciiCommandPacket(std::uint32_t address, VeskCommandKind kind,
                                                         std::uint32_t size, const std::uint8_t *value,
                                                         std::uint32_t veskId, IVeskBridge *bridge)
{
    Clear();
    const PropertyRow *row = FindPropertyRow(address, 0);
    if (!row) {
        warn(kError + QStringLiteral("ConstructAsciiCommandPacket: address ") + hex(address) +
             QStringLiteral(" not found in property table"));
        return kDMPReasonDataError;
    }
    std::uint32_t result = kDMPReasonSuccess;
    switch (kind) {
    case kVeskGet:
        if (row->access == PropertyRow::kWrite)
            return kDMPReasonNotReadable;
        if (row->access != PropertyRow::kRead && row->access != PropertyRow::kReadWrite)
            return kDMPReasonDataError;
        Append("* GET ");
        Append(commandName(*row));
        Append(" *");
        break;
    case kVeskSet:
        if (row->access == PropertyRow::kRead)
            return kDMPReasonNotWritable;
        if (row->access != PropertyRow::kWrite && row->access != PropertyRow::kReadWrite)
            return kDMPReasonDataError;
        result = ConstructAsciiSetCommandPacket(*row, value, size, veskId, bridge);
        break;
    case kVeskSubscribe:
        if (row->kind == PropertyRow::kUpdate)
            Append("* UPDATE ");
        else if (row->kind == PropertyRow::kMeter)
            Append("* METER ");
        else
            return kDMPReasonSubscriptionRefused;
        Append(row->name);
        Append(" *");
        break;
    case kVeskUnsubscribe: {
        if (row->kind == PropertyRow::kNoStream)
            return kDMPReasonSubscriptionRefused;
        const char channel = row->name.empty() ? '\0' : row->name[0];
        if (channel != '1' && channel != '2')
            return kDMPReasonSuccess; // no stream of its own to stop
        if (row->kind == PropertyRow::kMeter) {
            Append(channel == '1' ? "* METER 1 ALL STOP *" : "* METER 2 ALL STOP *");
        } else {
            // Each channel's TX_IR_CUSTOM_GPS note rides the other channel's stream.
            const bool crossed = nameIs(*row, "TX_IR_CUSTOM_GPS");
            Append((channel == '1') != crossed ? "* UPDATE 1 DELETE *" : "* UPDATE 2 DELETE *");
        }
        break;
    }
    default:
        return kDMPReasonDataError;
    }
    if (result == kDMPReasonSuccess && m_length > 0 && !isSendable(Command())) {
        warn(kError + QStringLiteral("ConstructAsciiCommandPacket: not a command a receiver takes: ") +
             PrintableText(Command()));
        return kDMPReasonDataError;
    }
    return result;
}

std::uint32_t PropertyTable::ConstructAsciiSetCommandPacket(const PropertyRow &row, const std::uint8_t *value,
                                                            std::uint32_t size, std::uint32_t veskId,
                                                            IVeskBridge *bridge)
{
    const QString corrupted = kError + QStringLiteral("Corrupted Data Received in ConstructAsciiSetCommandPacket Function");
    const QString failed = kError + QStringLiteral("Failed to Construct the ASCII Set Command Packet");
    if (!value || size == 0) {
        warn(failed);
        return kDMPReasonDataError;
    }
    if (row.name.size() + size >= kCommandSize) {
        warn(corrupted);
        return kDMPReasonDataError;
    }
    // Never read past the value the request carried.
    const std::uint32_t width = DMPNumericWidth(row.type);
    if (size < width || (isCustomGroup(row) && size != kCustomGroupSize)) {
        warn(failed);
        return kDMPReasonDataError;
    }
    m_overflow = false;
    Append("* SET ");
    Append(commandName(row));
    Append(" ");

    std::uint32_t result = kDMPReasonSuccess;
    char text[64];
    switch (row.type) {
    case DMPs1int: {
        const auto number = hostValue<std::int8_t>(value);
        result = ConstructAsciiSetCommandPacketForDMPs1int(row, number);
        if (result == 1) {
            AppendSigned(number);
            result = kDMPReasonSuccess;
        }
        break;
    }
    case DMPs2int:
        AppendSigned(hostValue<std::int16_t>(value));
        break;
    case DMPs4int:
        AppendSigned(hostValue<std::int32_t>(value));
        break;
    case DMPs8int:
        warn(kError + QStringLiteral("Loosing some Data as a value of type DMPs8int- is getting delivered"));
        AppendSigned(hostValue<std::int64_t>(value));
        break;
    case DMPu1int: {
        const auto number = hostValue<std::uint8_t>(value);
        result = ConstructAsciiSetCommandPacketForDMPu1int(row, number);
        if (result == 1) {
            AppendUnsigned(number);
            result = kDMPReasonSuccess;
        }
        break;
    }
    case DMPu2int: {
        const auto number = hostValue<std::uint16_t>(value);
        result = ConstructAsciiSetCommandPacketForDMPu2int(row, number);
        if (result == 1) {
            AppendUnsigned(number);
            result = kDMPReasonSuccess;
        }
        break;
    }
    case DMPu4int:
        result = ConstructAsciiSetCommandPacketForDMPu4int(row, hostValue<std::uint32_t>(value), veskId, bridge);
        break;
    case DMPu8int:
        AppendUnsigned(hostValue<std::uint64_t>(value));
        break;
    case DMPfloat:
        std::snprintf(text, sizeof text, "%f", double(hostValue<float>(value)));
        Append(text);
        break;
    case DMPfixBinOb:
        result = ConstructAsciiSetCommandPacketForDMPfixBinOb(row, value, size);
        if (result != kDMPReasonSuccess)
            warn(kError + QStringLiteral("Unhandled DMPfixBinOb type !!!!!   -- fix this !"));
        break;
    case DMPvarBinOb: {
        const auto *begin = reinterpret_cast<const char *>(value);
        std::string name(begin, std::find(begin, begin + size, '\0'));
        if (nameIs(row, "CHAN_NAME"))
            result = ValidateChannelName(name);
        Append(name);
        break;
    }
    case DMPbool: {
        const auto byte = hostValue<std::uint8_t>(value);
        if (byte > 1) {
            warn(kError + QStringLiteral(
                              "Corrupted Data Received in ConstructAsciiSetCommandPacket Function for DMPbool"));
            result = kDMPReasonDataError;
        } else {
            Append(byte ? "ON" : "OFF");
        }
        break;
    }
    default:
        warn(kError + QStringLiteral("ConstructAsciiSetCommandPacket: unhandled DMP type ") +
             QString::number(row.type));
        result = kDMPReasonDataError;
        break;
    }
    Append(" *");
    if (m_overflow) {
        warn(corrupted);
        return kDMPReasonDataError;
    }
    return result;
}

std::uint32_t PropertyTable::ConstructAsciiSetCommandPacketForDMPs1int(const PropertyRow &row, std::int8_t value)
{
    std::uint32_t result = 1;
    if (nameIs(row, "AUDIO_GAIN")) {
        result = value >= -32 && value <= 0 ? 0 : kDMPReasonDataError;
        if (result == 0)
            AppendSigned(-value);
    } else if (nameIs(row, "TX_IR_TRIM")) {
        if (value == -1) {
            Append("NOCHANGE");
            result = 0;
        } else {
            result = value == -10 || value == 0 || value == 15 ? 1 : kDMPReasonDataError;
        }
    } else if (nameIs(row, "SQUELCH")) {
        result = value >= -10 && value <= 10 ? 0 : kDMPReasonDataError;
        if (result == 0)
            AppendSigned(value + 10);
    }
    if (result != 0)
        warn(kError + QStringLiteral("invalid ConstructAsciiSetCommandPacketForDMPs1int: ") +
             QString::fromStdString(row.name) + QStringLiteral("  sent: ") + QString::number(value));
    return result;
}

std::uint32_t PropertyTable::ConstructAsciiSetCommandPacketForDMPu1int(const PropertyRow &row, std::uint8_t value)
{
    const Word *words = nullptr;
    const char *word = nullptr;
    std::uint32_t result = 1;
    if (nameIs(row, "FRONT_PANEL_LOCK") || nameIs(row, "MUTE") || nameIs(row, "TX_IR_CUSTOM_GPS"))
        word = wordOf(kOnOff, value), words = kOnOff;
    else if (nameIs(row, "TX_LOCK") || nameIs(row, "TX_IR_LOCK"))
        word = wordOf(kLockSet, value), words = kLockSet;
    else if (nameIs(row, "TX_IR_POWER"))
        word = wordOf(kPowerSet, value), words = kPowerSet;
    else if (nameIs(row, "TX_IR_BAT_TYPE"))
        word = wordOf(kBatTypeSet, value), words = kBatTypeSet;
    else if (row.name == "IP_MODE")
        word = wordOf(kIpMode, value), words = kIpMode;

    if (words) {
        result = word ? 0 : kDMPReasonDataError;
        if (word)
            Append(word);
    } else if (row.name == "FLASH") {
        result = value == 1 ? 0 : kDMPReasonDataError;
        if (result == 0)
            m_length -= 1; // "* SET FLASH" then the closing " *"
    } else if (nameIs(row, "TX_IR_GAIN")) {
        if (value == 127) {
            Append("NOCHANGE");
            result = 0;
        } else {
            result = value <= 30 ? 1 : kDMPReasonDataError;
        }
    } else if (row.name == "HARDWARE_ID") {
        AppendUnsigned(value);
        return 0;
    }
    if (result != 0)
        warn(kError + QStringLiteral("invalid ConstructAsciiSetCommandPacketForDMPs1int: ") +
             QString::fromStdString(row.name) + QStringLiteral("  sent: ") + QString::number(value));
    return result;
}

std::uint32_t PropertyTable::ConstructAsciiSetCommandPacketForDMPu2int(const PropertyRow &row, std::uint16_t value)
{
    std::uint32_t result = 1;
    if (nameIs(row, "GROUP_CHAN")) {
        // Group + 1 in the high byte, channel + 1 in the low one.
        const unsigned group = value >> 8;
        const unsigned channel = value & 0xFF;
        result = group != 0 && channel != 0 && value != 0xFFFF ? 0 : kDMPReasonDataError;
        if (result == 0) {
            AppendUnsigned(group - 1);
            Append(" ");
            AppendUnsigned(channel - 1);
        }
    }
    if (result != 0)
        warn(kError + QStringLiteral("invalid ConstructAsciiSetCommandPacketForDMPu2int: ") +
             QString::fromStdString(row.name) + QStringLiteral("  sent: ") + QString::number(value));
    return result;
}

std::uint32_t PropertyTable::ConstructAsciiSetCommandPacketForDMPu4int(const PropertyRow &row, std::uint32_t value,
                                                                       std::uint32_t veskId, IVeskBridge *bridge)
{
    if (row.name == "IP_ADDR" || row.name == "SUBNET" || row.name == "GATEWAY") {
        for (int shift = 24; shift >= 0; shift -= 8) {
            AppendUnsigned((value >> shift) & 0xFF);
            if (shift)
                Append(".");
        }
        return 0;
    }
    if (nameIs(row, "FREQUENCY")) {
        // Without a bridge to ask, no frequency is known to be allowed.
        if (!bridge || !bridge->CheckPrimaryFrequencyLimits(veskId, value)) {
            warn(kError + QStringLiteral("Attempt to set freq out of limits: ") + QString::number(value));
            return kDMPReasonDataError;
        }
    }
    AppendUnsigned(value);
    return 0;
}

std::uint32_t PropertyTable::ConstructAsciiSetCommandPacketForDMPfixBinOb(const PropertyRow &row,
                                                                          const std::uint8_t *value,
                                                                          std::uint32_t size)
{
    if (!startsWith(row.name, "1 CUSTOM_GROUP")) {
        warn(kLog + QStringLiteral("invalid ConstructAsciiSetCommandPacketForDMPfixBinOb: ") +
             QString::fromStdString(row.name) + QStringLiteral("  sent: ") + QString::number(size ? value[0] : 0));
        return 1;
    }
    for (std::uint32_t i = 0; i < kCustomGroupNumbers; ++i) {
        const std::uint8_t *bytes = value + 4 * i;
        if (i)
            Append(" ");
        AppendUnsigned(std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
                       bytes[3]);
    }
    return 0;
}

std::uint32_t PropertyTable::ConstructAcnCommandpacket(std::string_view reply, const PropertyRow &row,
                                                       std::uint32_t &size, std::uint8_t *value,
                                                       std::uint32_t capacity) const
{
    if (reply.empty()) {
        warn(kError + QStringLiteral("ConstructAcnCommandpacket, zero bufLen"));
        return kDMPReasonDataError;
    }
    if (reply.back() != '*' || reply.size() > kMaxReply) {
        warn(kError + QStringLiteral("ConstructAcnCommandpacket, invalid data: ") + PrintableText(reply));
        return kDMPReasonDataError;
    }
    const std::string_view text = reply.substr(0, reply.size() >= 2 ? reply.size() - 2 : 0);

    std::string_view name = row.name;
    std::string noteName;
    bool named = true;
    if (isCustomGroup(row)) {
        name = name.substr(2);
    } else if (startsWith(text, "* NOTE") && nameIs(row, "TX_IR_CUSTOM_GPS")) {
        // A GPS note names the transmitter's channel, which is the other
        // channel's row on a two-channel receiver: the value follows the
        // channel word the note's key was built from. Channel 1's row also
        // takes the 0 some receivers number it with; channel 2's row is
        // only ever reached by a note of channel 1.
        std::string_view channel;
        VeskReplyText::Token(text.substr(2), 2, ReceiverReplies::kDelimiters, channel);
        named = channel == "1" || (row.name[0] == '1' && (channel == "0" || channel == "2"));
        name = noteName.assign(channel).append(" TX_IR_CUSTOM_GPS");
    }
    const std::size_t found = named ? text.find(name) : std::string_view::npos;
    if (found == std::string_view::npos) {
        warn(kError + QStringLiteral("ConstructAcnCommandpacket, corrupted buffer"));
        return kDMPReasonDataError;
    }
    const std::size_t valueStart = std::min(found + name.size() + 1, text.size());
    const std::string_view valueText = text.substr(valueStart);
    const auto tooLarge = [capacity] {
        warn(kError + QStringLiteral("ConstructAcnCommandpacket, Data to large ! - fix size. Greater than ") +
             QString::number(capacity));
        return kDMPReasonDataError;
    };

    if (row.type == DMPvarBinOb) {
        std::string result(valueText);
        if (nameIs(row, "CHAN_NAME")) {
            UnderscoresToBlanks(result);
            while (result.size() > 1 && result.back() == ' ')
                result.pop_back();
        } else if (row.name == "FREQ_BAND") {
            const std::size_t first = result.find_first_not_of(' ');
            result = first == std::string::npos ? std::string() : result.substr(first);
            while (!result.empty() && result.back() == ' ')
                result.pop_back();
        }
        if (result.size() > capacity)
            return tooLarge();
        std::memcpy(value, result.data(), result.size());
        size = std::uint32_t(result.size());
        return kDMPReasonSuccess;
    }

    if (size > capacity)
        return tooLarge();
    std::string_view token;
    if (!VeskReplyText::Token(valueText, row.part, kValueDelimiters, token)) {
        warn(kError + QStringLiteral("ConstructAcnCommandpacket, corrupted buffer, elements.size() wrong"));
        return kDMPReasonDataError;
    }
    const std::uint32_t width = DMPNumericWidth(row.type);
    if (width != 0 && size != width) {
        // The caller's buffer would hold a different type than the row's.
        warn(kError + QStringLiteral("ConstructAcnCommandpacket, invalid data: ") + PrintableText(reply));
        return kDMPReasonDataError;
    }
    const std::uint64_t decimal = VeskReplyText::Decimal(token);
    std::uint32_t word = 0;
    switch (row.type) {
    case DMPUknown:
        warn(kError + QStringLiteral("ConstructAcnCommandpacket, UNKNOWN dmp type - DMPUknown!!!"));
        return kDMPReasonNotLeader;
    case DMPs1int: {
        std::int8_t number = std::int8_t(decimal);
        if (nameIs(row, "TX_TRIM") || nameIs(row, "TX_IR_TRIM")) {
            if (lookUp(kTrim, token, word))
                number = std::int8_t(word);
        } else if (nameIs(row, "AUDIO_GAIN")) {
            number = std::int8_t(0 - decimal);
        } else if (nameIs(row, "SQUELCH")) {
            number = std::int8_t(decimal - 10);
        }
        writeHost(value, number);
        break;
    }
    case DMPs2int:
        writeHost(value, std::int16_t(nameIs(row, "RSSI") ? 0 - decimal : decimal));
        break;
    case DMPs4int:
        writeHost(value, std::int32_t(decimal));
        break;
    case DMPs8int:
        writeHost(value, std::int64_t(decimal));
        break;
    case DMPu1int: {
        bool known = false;
        if (nameIs(row, "FRONT_PANEL_LOCK") || nameIs(row, "MUTE") || nameIs(row, "TX_IR_CUSTOM_GPS"))
            known = lookUp(kOnOff, token, word);
        else if (nameIs(row, "ANTENNA"))
            known = lookUp(kAntenna, token, word);
        else if (nameIs(row, "TX_BAT"))
            known = lookUp(kUnknown255, token, word);
        else if (nameIs(row, "TX_LOCK") || nameIs(row, "TX_IR_LOCK"))
            known = lookUp(kLockReply, token, word);
        else if (nameIs(row, "TX_GAIN"))
            known = lookUp(kGain, token, word);
        else if (nameIs(row, "TX_IR_GAIN"))
            known = lookUp(kIrGain, token, word);
        else if (nameIs(row, "TX_POWER") || nameIs(row, "TX_IR_POWER"))
            known = lookUp(kPowerReply, token, word);
        else if (nameIs(row, "TX_TYPE"))
            known = lookUp(kTxType, token, word);
        else if (nameIs(row, "TX_BAT_TYPE") || nameIs(row, "TX_IR_BAT_TYPE"))
            known = lookUp(kBatTypeReply, token, word);
        else if (nameIs(row, "TX_CHANGE_BAT"))
            known = lookUp(kChangeBat, token, word);
        else if (nameIs(row, "TX_EXT_DC"))
            known = lookUp(kExtDc, token, word);
        else if (row.name == "IP_MODE")
            known = lookUp(kIpMode, token, word);
        writeHost(value, std::uint8_t(known ? word : decimal));
        break;
    }
    case DMPu2int: {
        std::uint16_t number = std::uint16_t(decimal);
        if (nameIs(row, "GROUP_CHAN")) {
            std::string_view channel;
            if (token == "--") {
                number = 0xFFFF;
            } else if (!VeskReplyText::Token(valueText, row.part + 1, kValueDelimiters, channel)) {
                // A group without a channel names no channel at all.
                warn(kError + QStringLiteral("ConstructAcnCommandpacket, corrupted buffer, elements.size() wrong"));
                return kDMPReasonDataError;
            } else {
                number = std::uint16_t(((decimal + 1) & 0xFF) << 8 | ((VeskReplyText::Decimal(channel) + 1) & 0xFF));
            }
        } else if (nameIs(row, "TX_BAT_MINS") && lookUp(kBatMins, token, word)) {
            number = std::uint16_t(word);
        }
        writeHost(value, number);
        break;
    }
    case DMPu4int: {
        const bool dotted = row.name == "CURRENT_IP_ADDR" || row.name == "CURRENT_SUBNET" ||
                            row.name == "CURRENT_GATEWAY" || row.name == "IP_ADDR" || row.name == "SUBNET" ||
                            row.name == "GATEWAY";
        writeHost(value, dotted ? dottedValue(token) : std::uint32_t(decimal));
        break;
    }
    case DMPu8int:
        writeHost(value, decimal);
        break;
    case DMPfloat:
    case DMPdouble: {
        const std::string number(token);
        const double parsed = std::strtod(number.c_str(), nullptr);
        if (row.type == DMPfloat)
            writeHost(value, float(parsed));
        else
            writeHost(value, parsed);
        break;
    }
    case DMPbool:
        if (token[0] >= '0' && token[0] <= '9')
            writeHost(value, std::uint8_t(decimal != 0));
        else
            writeHost(value, std::uint8_t(startsWith(token, "ON")));
        break;
    case DMPfixBinOb: {
        std::uint8_t bytes[kCustomGroupSize] = {};
        std::uint32_t length = 0;
        if (row.name == "MAC_ADDR") {
            for (int i = 0; i < 6; ++i)
                bytes[i] = std::uint8_t(hexValue(nthPart(token, ':', i)));
            length = 6;
        } else if (startsWith(row.name, "1 CUSTOM")) {
            // One pass over the tokens; missing numbers stay 0.
            std::size_t position = 0;
            for (std::uint32_t i = 0; i < kCustomGroupNumbers && position < valueText.size();) {
                const std::size_t end = position == 0 ? valueText.find(' ')
                                                      : valueText.find_first_of(kValueDelimiters, position);
                const std::size_t stop = std::min(end, valueText.size());
                const std::string_view number = valueText.substr(position, stop - position);
                position = stop + 1;
                if (number.empty())
                    continue;
                const auto n = std::uint32_t(VeskReplyText::Decimal(number));
                bytes[4 * i] = std::uint8_t(n >> 24);
                bytes[4 * i + 1] = std::uint8_t(n >> 16);
                bytes[4 * i + 2] = std::uint8_t(n >> 8);
                bytes[4 * i + 3] = std::uint8_t(n);
                ++i;
            }
            length = kCustomGroupSize;
        } else if (row.name == "SW_VERSION") {
            for (int i = 0; i < 4; ++i)
                bytes[2 * i + 1] = std::uint8_t(VeskReplyText::Decimal(nthPart(token, '.', i)));
            length = 8;
        } else {
            warn(kError + QStringLiteral("ConstructAcnCommandpacket, UNHANDLED DMPfixBinOb !!!"));
            return kDMPReasonDataError;
        }
        if (size > length) {
            return tooLarge();
        }
        std::memcpy(value, bytes, size);
        break;
    }
    default:
        warn(kError + QStringLiteral("ConstructAcnCommandpacket, unhandled DMP type - you shouldn't see this !!!"));
        return kDMPReasonDataError;
    }
    return kDMPReasonSuccess;
}

std::uint32_t PropertyTable::ValidateChannelName(std::string &name)
{
    if (name.size() > 12)
        return kDMPReasonDataError;
    for (char &c : name) {
        const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && std::string_view(" #-!_.").find(c) == std::string_view::npos)
            return kDMPReasonDataError;
    }
    std::replace(name.begin(), name.end(), ' ', '_');
    return kDMPReasonSuccess;
}

void PropertyTable::UnderscoresToBlanks(std::string &text)
{
    std::replace(text.begin(), text.end(), '_', ' ');
}

bool PropertyTable::StoreIfChanged(const std::uint8_t *value, std::size_t size, std::uint8_t *stored)
{
    if (!value)
        return true;
    if (std::memcmp(value, stored, size) == 0)
        return false;
    std::memcpy(stored, value, size);
    return true;
}
