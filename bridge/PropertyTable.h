#pragma once

#include "acn/dmp/DMPTypes.h"
#include "bridge/CommandText.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class IVeskBridge;

// What a DMP request asks of a receiver.
enum VeskCommandKind : std::uint32_t {
    kVeskGet = 1,
    kVeskSet = 2,
    kVeskSubscribe = 4,
    kVeskUnsubscribe = 5,
};

// One property of a receiver: the Vesk name behind a DMP address.
struct PropertyRow
{
    static constexpr std::uint32_t kRead = 1;
    static constexpr std::uint32_t kWrite = 2;
    static constexpr std::uint32_t kReadWrite = 3;

    static constexpr std::uint32_t kNoStream = 0;
    static constexpr std::uint32_t kMeter = 1;  // sampled stream
    static constexpr std::uint32_t kUpdate = 2; // change notes

    std::uint32_t index = 0; // low 16 bits of the address; the group holds the rest
    std::uint32_t type = DMPUknown;
    std::uint32_t access = 0;
    std::uint32_t part = 0; // position of the value among a reply's value tokens
    std::string name;       // with "1 " or "2 " for a channel's properties
    std::uint32_t kind = kNoStream;
    // Empty in the tables; a request's copy keeps the last meter value
    // sent here, and owns it.
    std::vector<std::uint8_t> buffer;
    std::uint32_t size = 0; // bytes of the value; the most for texts

    // Channel 1's or channel 2's property of this name: the channel
    // properties come in pairs, "1 X" and "2 X".
    bool IsChannelProperty(std::string_view suffix) const
    {
        return name.size() > 2 && (name[0] == '1' || name[0] == '2') && name[1] == ' ' &&
               std::string_view(name).substr(2) == suffix;
    }
};

// One RF-scan property; the last two rows stand for whole level ranges.
struct ScanPropertyRow
{
    std::uint32_t address;
    std::uint32_t size;
    std::uint32_t type;
    std::uint32_t access; // 1 read, 2 write
    std::uint32_t event;  // 1 when delivered as events
};

// The contract between DMP addresses and a receiver's ASCII commands: the
// static property tables, the command texts built from DMP requests and the
// DMP values read from replies. No lock of its own: the bridge calls it
// under its device lock and takes the text out of Command() before it lets
// go of the lock.
class PropertyTable
{
public:
    // The command buffer; a text holds at most kCommandSize - 1 characters.
    static constexpr std::size_t kCommandSize = CommandText::kSize;

    using Group = std::map<std::uint32_t, PropertyRow>;

    PropertyTable();

    // Null, with a warning naming context, for an address without a row.
    const PropertyRow *FindPropertyRow(std::uint32_t address, std::uint32_t context) const;
    static const ScanPropertyRow *FindScanPropertyRow(std::uint32_t address);
    static const std::vector<ScanPropertyRow> &ScanRows();
    const std::map<std::uint32_t, Group> &Groups() const { return m_groups; }

    // Builds the command for a request into Command(); a DMP reason code, 0
    // on success. size and value are a SET's DMP value (numbers in host
    // order); veskId and bridge serve the FREQUENCY check.
    std::uint32_t ConstructAsciiCommandPacket(std::uint32_t address, VeskCommandKind kind, std::uint32_t size,
                                              const std::uint8_t *value, std::uint32_t veskId,
                                              IVeskBridge *bridge);
    // The last text built (empty when none was).
    std::string_view Command() const { return m_command.Text(); }

    // The value of row taken from a normalised reply text, written into
    // value (room for capacity bytes) as size bytes of the row's type; for a
    // text size becomes its length. A DMP reason code: 0, 5, or 8 for a row
    // without a type.
    std::uint32_t ConstructAcnCommandpacket(std::string_view reply, const PropertyRow &row, std::uint32_t &size,
                                            std::uint8_t *value, std::uint32_t capacity) const;

    // 0, with every blank turned into "_", or 5 for a name a receiver
    // cannot show.
    static std::uint32_t ValidateChannelName(std::string &name);
    static void UnderscoresToBlanks(std::string &text);
    // True when stored changed (or there is no new value).
    static bool StoreIfChanged(const std::uint8_t *value, std::size_t size, std::uint8_t *stored);

private:
    std::uint32_t ConstructAsciiSetCommandPacket(const PropertyRow &row, const std::uint8_t *value,
                                                 std::uint32_t size, std::uint32_t veskId, IVeskBridge *bridge);

    std::map<std::uint32_t, Group> m_groups;
    CommandText m_command;
};
