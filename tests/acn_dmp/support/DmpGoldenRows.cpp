#include "tests/acn_dmp/support/DmpGoldenRows.h"

#include "acn/dmp/DMPTypes.h"

#include <cstdio>
#include <cstring>

namespace dmpgolden {

Bytes Value::Memory() const
{
    const std::uint32_t width = DMPNumericWidth(dataType);
    if (width == 0)
        return octets;
    Bytes memory(width);
    const std::uint8_t u8 = static_cast<std::uint8_t>(number);
    const std::uint16_t u16 = static_cast<std::uint16_t>(number);
    const std::uint32_t u32 = static_cast<std::uint32_t>(number);
    const void *source = width == 1 ? static_cast<const void *>(&u8)
                         : width == 2 ? static_cast<const void *>(&u16)
                         : width == 4 ? static_cast<const void *>(&u32)
                                      : static_cast<const void *>(&number);
    std::memcpy(memory.data(), source, width);
    return memory;
}

Bytes FromHex(const std::string &hex)
{
    Bytes bytes;
    std::string digits;
    for (char c : hex) {
        if (c == ' ')
            continue;
        digits += c;
        if (digits.size() == 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return bytes;
}

std::string ToHex(const std::uint8_t *data, std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", data[i]);
        text += pair;
    }
    return text;
}

DMPAddress Single(std::uint32_t address)
{
    return DMPAddress(address);
}

DMPAddress Range(std::uint32_t address, std::uint32_t increment, std::uint32_t count,
                 std::uint8_t layout)
{
    DMPAddress range;
    range.SetRange(address, increment, count, 0, 0, layout);
    return range;
}

std::string Describe(const Pdu &pdu)
{
    char text[160];
    std::snprintf(text, sizeof text, "vector %u address %u inc %u count %u size %u layout %u rel %u virt %u",
                  pdu.vector, pdu.resolved.address, pdu.resolved.increment, pdu.resolved.count,
                  pdu.resolved.size, pdu.resolved.layout, pdu.resolved.relative,
                  pdu.resolved.isVirtual);
    std::string out = text;
    for (const Value &value : pdu.values) {
        out += " [type " + std::to_string(value.dataType) + ": ";
        out += ToHex(value.Memory()) + "]";
    }
    return out;
}

namespace {

Value Num(std::uint32_t type, std::uint64_t number)
{
    return Value{type, number, {}};
}

Value Text(std::uint32_t type, const char *text)
{
    return Value{type, 0, Bytes(text, text + std::strlen(text))};
}

Pdu Make(std::uint8_t vector, DMPAddress address, std::vector<Value> values = {})
{
    return Pdu{vector, address, address, std::move(values)};
}

// A PDU written with a relative address and read as an absolute one.
Pdu Relative(std::uint8_t vector, std::uint32_t offset, std::uint32_t absolute)
{
    DMPAddress written = Single(offset);
    written.relative = 1;
    return Pdu{vector, written, Single(absolute), {}};
}

std::vector<Value> Reasons(std::initializer_list<std::uint64_t> reasons)
{
    std::vector<Value> values;
    for (std::uint64_t reason : reasons)
        values.push_back(Num(DMPu1int, reason));
    return values;
}

std::vector<Row> MakeRows()
{
    std::vector<Row> rows;
    // clang-format off
    rows.push_back({"GET 0x0102",
        "70 06"         // V H D, length 6
        " 01"           // GET_PROPERTY
        " 01"           // single address, 2-byte field
        " 01 02",       // address 0x0102
        {Make(kDMPGetProperty, Single(0x0102))}, true, 0, 0});
    rows.push_back({"GET 5, GET 9 in one block",
        "70 05 01 00 05"  // GET 5
        " 10 03"          // D only: vector and header inherited
        " 09",            // address 9
        {Make(kDMPGetProperty, Single(5)), Make(kDMPGetProperty, Single(9))}, true, 0, 0});
    rows.push_back({"REPLY 0x10, u2 500",
        "70 07 03"      // GET_PROPERTY_REPLY
        " 00 10"        // single 1-byte address 0x10
        " 01 F4",       // 500
        {Make(kDMPGetPropertyReply, Single(0x10), {Num(DMPu2int, 500)})}, true, DMPu2int, 2});
    rows.push_back({"REPLY 5 u1 0x11, REPLY 9 u1 0x22",
        "70 06 03 00 05 11"
        " 10 04 09 22", // data only: address 9, value 0x22
        {Make(kDMPGetPropertyReply, Single(5), {Num(DMPu1int, 0x11)}),
         Make(kDMPGetPropertyReply, Single(9), {Num(DMPu1int, 0x22)})}, true, DMPu1int, 1});
    rows.push_back({"EVENT 0x1000 inc 1 count 3, u1 0A 0B 0C",
        "70 0D 04"
        " 21"                   // array range, 2-byte fields
        " 10 00 00 01 00 03"    // first 0x1000, increment 1, count 3
        " 0A 0B 0C",
        {Make(kDMPEvent, Range(0x1000, 1, 3, DMPAddress::kRangeArray),
              {Num(DMPu1int, 0x0A), Num(DMPu1int, 0x0B), Num(DMPu1int, 0x0C)})},
        true, DMPu1int, 1});
    rows.push_back({"SET 7, varBinOb \"AB\"",
        "70 09 02 00 07"
        " 00 04 41 42",         // length 4 counts itself, then "AB"
        {Make(kDMPSetProperty, Single(7), {Text(DMPvarBinOb, "AB")})}, true, DMPvarBinOb, 16});
    rows.push_back({"GET_PROPERTY_FAIL 300, reason 2",
        "70 07 09 01 01 2C"
        " 02",                  // no such property
        {Make(kDMPGetPropertyFail, Single(300), Reasons({2}))}, true, 0, 0});
    rows.push_back({"two equal EVENTs 5, u1 0x2A",
        "70 06 04 00 05 2A"
        " 00 02",               // everything inherited
        {Make(kDMPEvent, Single(5), {Num(DMPu1int, 0x2A)}),
         Make(kDMPEvent, Single(5), {Num(DMPu1int, 0x2A)})}, true, DMPu1int, 1});
    rows.push_back({"GET 0x02000001",
        "70 08 01 02 02 00 00 01",  // 4-byte field
        {Make(kDMPGetProperty, Single(0x02000001))}, true, 0, 0});
    rows.push_back({"REPLY 0x02000001 varBinOb \"CH1\"",
        "70 0D 03 02 02 00 00 01"
        " 00 05 43 48 31",
        {Make(kDMPGetPropertyReply, Single(0x02000001), {Text(DMPvarBinOb, "CH1")})},
        true, DMPvarBinOb, 32});
    rows.push_back({"ALLOCATE_MAP",
        "70 04 0E 00",          // no address, no data
        {Make(kDMPAllocateMap, DMPAddress())}, true, 0, 0});
    rows.push_back({"ALLOCATE_MAP_REPLY 7",
        "70 05 0F 00"
        " 07",                  // one status byte, no address
        {Make(kDMPAllocateMapReply, DMPAddress(), Reasons({7}))}, true, 0, 0});
    rows.push_back({"SET_PROPERTY_FAIL 0x20 inc 1 count 3, reasons 5 5 5",
        "70 0A 0A"
        " 20"                   // array range, 1-byte fields
        " 20 01 03"
        " 05 05 05",
        {Make(kDMPSetPropertyFail, Range(0x20, 1, 3, DMPAddress::kRangeArray), Reasons({5, 5, 5}))},
        true, 0, 0});
    rows.push_back({"GET 100 inc 1 count 4",
        "70 07 01"
        " 10"                   // range, one value for all (none for a GET)
        " 64 01 04",
        {Make(kDMPGetProperty, Range(100, 1, 4, DMPAddress::kRangeSingle))}, true, 0, 0});
    rows.push_back({"read only: relative and inherited",
        "70 05 01 00 64"        // GET 100
        " 30 04 40 03"          // header and data: relative 3
        " 00 02",               // all inherited: relative 3 again
        {Make(kDMPGetProperty, Single(100)), Relative(kDMPGetProperty, 3, 103),
         Relative(kDMPGetProperty, 3, 106)}, false, 0, 0});
    rows.push_back({"read only: L form",
        "F0 00 06 01 00 05",    // 3-byte length field
        {Make(kDMPGetProperty, Single(5))}, false, 0, 0});
    // clang-format on
    return rows;
}

} // namespace

const std::vector<Row> &Rows()
{
    static const std::vector<Row> rows = MakeRows();
    return rows;
}

} // namespace dmpgolden
