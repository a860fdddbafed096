#include "bridge/PropertyTable.h"

#include "bridge/BridgeLog.h"
#include "bridge/IVeskBridge.h"
#include "bridge/PrintableText.h"
#include "bridge/PropertyValueText.h"
#include "bridge/ReceiverReplies.h"
#include "bridge/VeskReplyText.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using namespace BridgeLog;

// The longest reply the converter reads.
constexpr std::size_t kMaxReply = 600;

bool isCustomGroup(const PropertyRow &row)
{
    return VeskReplyText::StartsWith(row.name, "1 CUSTOM_GROUP");
}

// A GET or SET names a custom group without its "1 ".
std::string_view commandName(const PropertyRow &row)
{
    std::string_view name = row.name;
    return isCustomGroup(row) ? name.substr(2) : name;
}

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

} // namespace

PropertyTable::PropertyTable()
{
    m_groups.emplace(0x01000000u, makeGroup(kIdentity, ""));
    m_groups.emplace(0x01010000u, makeGroup(kNetwork, ""));
    m_groups.emplace(0x01070000u, makeGroup(kBand, ""));
    m_groups.emplace(0x02000000u, makeGroup(kChannel, "1 "));
    m_groups.emplace(0x02010000u, makeGroup(kChannel, "2 "));
    m_command.Clear();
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

std::uint32_t PropertyTable::ConstructAsciiCommandPacket(std::uint32_t address, VeskCommandKind kind,
                                                         std::uint32_t size, const std::uint8_t *value,
                                                         std::uint32_t veskId, IVeskBridge *bridge)
{
    m_command.Clear();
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
        m_command.Append("* GET ");
        m_command.Append(commandName(*row));
        m_command.Append(" *");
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
            m_command.Append("* UPDATE ");
        else if (row->kind == PropertyRow::kMeter)
            m_command.Append("* METER ");
        else
            return kDMPReasonSubscriptionRefused;
        m_command.Append(row->name);
        m_command.Append(" *");
        break;
    case kVeskUnsubscribe: {
        if (row->kind == PropertyRow::kNoStream)
            return kDMPReasonSubscriptionRefused;
        const char channel = row->name.empty() ? '\0' : row->name[0];
        if (channel != '1' && channel != '2')
            return kDMPReasonSuccess; // no stream of its own to stop
        if (row->kind == PropertyRow::kMeter) {
            m_command.Append(channel == '1' ? "* METER 1 ALL STOP *" : "* METER 2 ALL STOP *");
        } else {
            // Each channel's TX_IR_CUSTOM_GPS note rides the other channel's stream.
            const bool crossed = row->IsChannelProperty("TX_IR_CUSTOM_GPS");
            m_command.Append((channel == '1') != crossed ? "* UPDATE 1 DELETE *" : "* UPDATE 2 DELETE *");
        }
        break;
    }
    default:
        return kDMPReasonDataError;
    }
    if (result == kDMPReasonSuccess && !Command().empty() && !isSendable(Command())) {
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
    if (size < width || (isCustomGroup(row) && size != PropertyValueText::kCustomGroupSize)) {
        warn(failed);
        return kDMPReasonDataError;
    }
    m_command.Append("* SET ");
    m_command.Append(commandName(row));
    m_command.Append(" ");
    const std::uint32_t result = PropertyValueText::Write(row, value, size, veskId, bridge, m_command);
    m_command.Append(" *");
    if (m_command.Overflowed()) {
        warn(corrupted);
        return kDMPReasonDataError;
    }
    return result;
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
    } else if (VeskReplyText::StartsWith(text, "* NOTE") && row.IsChannelProperty("TX_IR_CUSTOM_GPS")) {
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
    return PropertyValueText::Read(row, reply, text.substr(valueStart), size, value, capacity);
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
