#include "acn/dmp/CDMPBlockReader.h"
#include "acn/dmp/CDMPBlockWriter.h"
#include "acn/dmp/DMPCodec.h"
#include "acn/dmp/DMPTypes.h"
#include "tests/acn_dmp/support/DmpGoldenRows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using dmpgolden::Bytes;
using dmpgolden::Pdu;
using dmpgolden::Row;
using dmpgolden::Value;

// A number of 1 to 8 bytes in the machine's order, widened.
std::uint64_t MemoryNumber(const std::uint8_t *memory, std::uint32_t width)
{
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    switch (width) {
    case 1: std::memcpy(&u8, memory, 1); return u8;
    case 2: std::memcpy(&u16, memory, 2); return u16;
    case 4: std::memcpy(&u32, memory, 4); return u32;
    default: std::memcpy(&u64, memory, 8); return u64;
    }
}

// Builds the block a row describes with the codec and the block writer.
Bytes Build(const Row &row)
{
    CDMPBlockWriter writer(1400);
    for (const Pdu &pdu : row.pdus) {
        Bytes data(1400);
        std::uint8_t *position = data.data();
        if (pdu.vector < kDMPAllocateMap)
            position = DMPCodec::WriteAddress(position, pdu.address.address, pdu.address.increment,
                                              pdu.address.count, pdu.address.size);
        for (const Value &value : pdu.values) {
            const Bytes memory = value.Memory();
            position = DMPCodec::WriteValue(position, value.dataType,
                                            static_cast<std::uint32_t>(memory.size()),
                                            memory.data());
            if (!position)
                return {};
        }
        const auto length = static_cast<std::uint32_t>(position - data.data());
        if (!writer.Append(pdu.vector, DMPCodec::MakeHeader(pdu.address), data.data(), length))
            return {};
    }
    return Bytes(writer.Data(), writer.Data() + writer.Length());
}

// Reads a block item by item, sizing property values by the row's oracle
// and reason and status bytes as one byte each.
std::vector<Pdu> Read(const Bytes &block, std::uint32_t valueType, std::uint32_t valueSize)
{
    std::vector<Pdu> pdus;
    CDMPBlockReader reader;
    reader.Init(block.data(), block.size());
    CDMPBlockReader::Pdu pdu{};
    while (reader.NextPDU(pdu)) {
        const std::uint8_t *position = pdu.data;
        const std::uint8_t *end = pdu.data + pdu.dataLength;
        std::uint32_t type = DMPUknown;
        std::uint32_t size = 0;
        switch (pdu.vector) {
        case kDMPSetProperty:
        case kDMPGetPropertyReply:
        case kDMPEvent:
            type = valueType;
            size = valueSize;
            break;
        case kDMPGetPropertyFail:
        case kDMPSetPropertyFail:
        case kDMPMapPropertyFail:
        case kDMPSubscribeReject:
        case kDMPAllocateMapReply:
            type = DMPu1int;
            size = 1;
            break;
        default:
            break;
        }
        if (pdu.vector >= kDMPAllocateMap) {
            Pdu read{pdu.vector, DMPAddress(), DMPAddress(), {}};
            std::uint8_t status[DMPCodec::kMaxValueSize];
            std::uint32_t got = size;
            std::uint32_t wire = 0;
            while (type != DMPUknown && position < end
                   && DMPCodec::ReadData(position, end, got, status, type, wire) == 0) {
                read.values.push_back(Value{type, status[0], {}});
                position += wire;
            }
            pdus.push_back(read);
            continue;
        }
        while (position && position < end) {
            DMPAddress address;
            std::uint8_t typeByte = 0;
            position = reader.ReadItemAddress(pdu, position, address, typeByte);
            if (!position)
                break;
            Pdu read{pdu.vector, address, address, {}};
            const std::uint32_t values = type == DMPUknown ? 0
                                         : address.layout < DMPAddress::kRangeArray
                                             ? 1
                                             : CDMPBlockReader::AddressCount(address);
            for (std::uint32_t i = 0; i < values && position; ++i) {
                std::uint8_t buffer[DMPCodec::kMaxValueSize];
                std::uint32_t got = size;
                std::uint32_t wire = 0;
                if (DMPCodec::ReadData(position, end, got, buffer, type, wire) != 0) {
                    position = nullptr;
                    break;
                }
                Value value{type, 0, {}};
                if (DMPNumericWidth(type) == 0)
                    value.octets.assign(buffer, buffer + got);
                else
                    value.number = MemoryNumber(buffer, got);
                read.values.push_back(value);
                position += wire;
            }
            pdus.push_back(read);
        }
    }
    return pdus;
}

TEST(DmpGolden, BuilderWritesTheListedBytes)
{
    for (const Row &row : dmpgolden::Rows()) {
        if (!row.written)
            continue;
        EXPECT_EQ(dmpgolden::ToHex(Build(row)), dmpgolden::ToHex(dmpgolden::FromHex(row.hex)))
            << row.name;
    }
}

TEST(DmpGolden, ReaderGivesExactlyTheListedPdus)
{
    for (const Row &row : dmpgolden::Rows()) {
        const std::vector<Pdu> read = Read(dmpgolden::FromHex(row.hex), row.valueType,
                                           row.valueSize);
        ASSERT_EQ(read.size(), row.pdus.size()) << row.name;
        for (std::size_t i = 0; i < read.size(); ++i)
            EXPECT_EQ(dmpgolden::Describe(read[i]), dmpgolden::Describe(row.pdus[i]))
                << row.name << ", PDU " << i;
    }
}

std::vector<std::string> Describe(const std::vector<Pdu> &pdus)
{
    std::vector<std::string> lines;
    for (const Pdu &pdu : pdus)
        lines.push_back(dmpgolden::Describe(pdu));
    return lines;
}

Pdu Get(std::uint32_t address, std::uint32_t increment = 0, std::uint32_t count = 0,
        std::uint8_t layout = 0)
{
    DMPAddress resolved = dmpgolden::Single(address);
    if (count > 0)
        resolved.Set(address, increment, count, resolved.size, 0, 0, layout);
    return Pdu{kDMPGetProperty, resolved, resolved, {}};
}

// Blocks that are malformed, hostile or at the edge, each given in a buffer
// of exactly its size so that AddressSanitizer sees any read past it.
TEST(DmpBlockReader, HostileBlocksEndThePduOrTheBlock)
{
    DMPAddress wide = dmpgolden::Single(0xFFFFFFFF);
    DMPAddress range103;
    range103.Set(103, 2, 4, 1, 0, 0, DMPAddress::kRangeSingle);
    DMPAddress range112 = range103;
    range112.address = 112;
    DMPAddress countZero;
    countZero.Set(100, 5, 0, 1, 0, 0, DMPAddress::kRangeSingle);
    const struct
    {
        const char *name;
        const char *hex;
        std::vector<Pdu> expected;
    } cases[] = {
        {"first PDU without V", "30 04 00 05", {}},
        {"first PDU inheriting its data", "60 04 01 00", {}},
        {"first PDU relative", "70 05 01 40 05", {}},
        {"vector 0 ends the block", "70 05 01 00 05 70 05 00 00 09 70 05 01 00 0A", {Get(5)}},
        {"vector 17 ends the block", "70 05 11 00 05", {}},
        {"size code 3 ends the PDU, not the block", "70 05 01 03 05 70 05 01 00 09", {Get(9)}},
        {"ALLOCATE_MAP with stray data, once", "70 06 0E 00 AA BB",
         {Pdu{kDMPAllocateMap, DMPAddress(), DMPAddress(), {}}}},
        {"a zero length ends the block", "70 05 01 00 05 00 00", {Get(5)}},
        {"a length inside its own field", "70 05 01 00 05 00 01 01", {Get(5)}},
        {"L flag with 2 bytes left", "70 05 01 00 05 F0 00", {Get(5)}},
        {"length beyond the block", "70 09 01 00 05", {}},
        {"address field cut by the PDU end", "70 05 01 01 05 70 05 01 00 09", {Get(9)}},
        {"range needs three fields whatever its count", "70 06 01 10 05 01", {}},
        {"relative sum beyond 32 bits", "70 08 01 02 FF FF FF FF 30 07 42 00 00 00 02",
         {Pdu{kDMPGetProperty, wide, wide, {}}}},
        {"range end beyond 32 bits", "70 10 01 12 FF FF FF F0 00 00 00 01 00 00 00 20", {}},
        {"count 0 counts as 1", "70 07 01 10 64 05 00 30 04 40 01",
         {Pdu{kDMPGetProperty, countZero, countZero, {}}, Get(101)}},
        {"inherited data resolves anew past the range", "70 05 01 00 64 30 06 50 03 02 04 00 02",
         {Get(100), Pdu{kDMPGetProperty, range103, range103, {}},
          Pdu{kDMPGetProperty, range112, range112, {}}}},
        {"several items in one PDU", "70 07 01 00 05 06 07", {Get(5), Get(6), Get(7)}},
        {"a trailing partial item", "70 07 01 01 01 05 00 70 05 01 00 09", {Get(0x105), Get(9)}},
    };
    for (const auto &c : cases) {
        const Bytes bytes = dmpgolden::FromHex(c.hex);
        // A copy of exactly the block's size on the heap.
        std::vector<std::uint8_t> exact(bytes);
        exact.shrink_to_fit();
        EXPECT_EQ(Describe(Read(exact, DMPu1int, 1)), Describe(c.expected)) << c.name;
    }
}

TEST(DmpCodec, ReadDataKeepsToThePduAndTheProperty)
{
    const struct
    {
        const char *name;
        const char *hex;
        std::uint32_t type;
        std::uint32_t size;
        std::uint32_t result;
        std::uint32_t sizeOut;
        std::uint32_t wire;
    } cases[] = {
        {"varBinOb length 0", "00 00", DMPvarBinOb, 10, kDMPErrorSizeMismatch, 10, 0},
        {"varBinOb length 1", "00 01 41", DMPvarBinOb, 10, kDMPErrorSizeMismatch, 10, 0},
        {"varBinOb beyond the PDU", "00 05 41 42", DMPvarBinOb, 10, kDMPErrorSizeMismatch, 10, 0},
        {"varBinOb beyond the property", "00 05 41 42 43", DMPvarBinOb, 2,
         kDMPErrorSizeMismatch, 2, 0},
        {"varBinOb length field cut", "00", DMPvarBinOb, 10, kDMPErrorSizeMismatch, 10, 0},
        {"varBinOb empty", "00 02", DMPvarBinOb, 10, kDMPErrorNone, 0, 2},
        {"varBinOb exactly the property", "00 05 41 42 43", DMPvarBinOb, 3, kDMPErrorNone, 3, 5},
        {"fixBinOb beyond the PDU", "41 42", DMPfixBinOb, 3, kDMPErrorSizeMismatch, 3, 0},
        {"fixBinOb", "41 42 43", DMPfixBinOb, 3, kDMPErrorNone, 3, 3},
        {"u2 cut", "01", DMPu2int, 2, kDMPErrorSizeMismatch, 2, 0},
        {"u4 for a 2-byte property", "00 00 01 02", DMPu4int, 2, kDMPErrorSizeMismatch, 2, 0},
        {"type 0", "01", DMPUknown, 1, kDMPErrorTypeNotFound, 1, 0},
        {"type 14", "01", 14, 1, kDMPErrorTypeNotFound, 1, 0},
        {"u8", "01 02 03 04 05 06 07 08", DMPu8int, 8, kDMPErrorNone, 8, 8},
    };
    for (const auto &c : cases) {
        const Bytes bytes = dmpgolden::FromHex(c.hex);
        std::uint8_t buffer[DMPCodec::kMaxValueSize] = {};
        std::uint32_t size = c.size;
        std::uint32_t wire = 0;
        EXPECT_EQ(DMPCodec::ReadData(bytes.data(), bytes.data() + bytes.size(), size, buffer,
                                     c.type, wire),
                  c.result)
            << c.name;
        EXPECT_EQ(size, c.sizeOut) << c.name;
        EXPECT_EQ(wire, c.wire) << c.name;
    }
    const Bytes u8 = dmpgolden::FromHex("01 02 03 04 05 06 07 08");
    std::uint8_t buffer[8];
    std::uint32_t size = 8;
    std::uint32_t wire = 0;
    ASSERT_EQ(DMPCodec::ReadData(u8.data(), u8.data() + 8, size, buffer, DMPdouble, wire), 0u);
    EXPECT_EQ(MemoryNumber(buffer, 8), 0x0102030405060708u) << "big-endian on the wire";
    std::uint8_t *none = nullptr;
    EXPECT_EQ(DMPCodec::ReadData(u8.data(), u8.data() + 8, size, none, DMPu8int, wire),
              kDMPErrorNullData);
}

TEST(DmpCodec, WritesTheNarrowestFieldsAndRefusesMismatchedValues)
{
    // An address record of 5 given 2-byte fields goes out in the form the
    // writer gives it: one byte, size code 0.
    DMPAddress address;
    address.Set(5, 0, 0, 2, 0, 0, 0);
    address.SetCount(address.count);
    EXPECT_EQ(DMPCodec::MakeHeader(address), 0x00);
    std::uint8_t out[16] = {};
    EXPECT_EQ(DMPCodec::WriteAddress(out, address.address, 0, 0, address.size) - out, 1);
    EXPECT_EQ(out[0], 5);

    const struct
    {
        const char *name;
        std::uint32_t address, increment, count;
        std::uint8_t isVirtual, relative, layout;
        std::uint8_t header;
    } headers[] = {
        {"all below 256", 255, 1, 255, 0, 0, 2, 0x20},
        {"count needs two bytes", 5, 1, 256, 0, 0, 2, 0x21},
        {"increment needs four", 5, 65536, 2, 0, 0, 1, 0x12},
        {"virtual and relative", 5, 0, 0, 1, 1, 0, 0xC0},
        {"mixed", 0x10000, 1, 3, 0, 0, 3, 0x32},
    };
    for (const auto &h : headers) {
        DMPAddress a;
        a.Set(h.address, h.increment, h.count, 4, h.relative, h.isVirtual, h.layout);
        EXPECT_EQ(DMPCodec::MakeHeader(a), h.header) << h.name;
    }

    const std::uint16_t two = 0x1234;
    EXPECT_EQ(DMPCodec::WriteValue(out, DMPu4int, 2, reinterpret_cast<const std::uint8_t *>(&two)),
              nullptr)
        << "a numeric value of the wrong width";
    EXPECT_EQ(DMPCodec::WriteValue(out, DMPUknown, 1, out), nullptr);
    EXPECT_EQ(DMPCodec::WriteValue(out, 14, 1, out), nullptr);
    std::uint8_t *end =
        DMPCodec::WriteValue(out, DMPs2int, 2, reinterpret_cast<const std::uint8_t *>(&two));
    ASSERT_EQ(end - out, 2);
    EXPECT_EQ(dmpgolden::ToHex(out, 2), "12 34");
    EXPECT_EQ(DMPCodec::WireSize(DMPvarBinOb, 3), 5u);
    EXPECT_EQ(DMPCodec::WireSize(DMPvarBinOb, 0xFFFE), 0u) << "a length that cannot count itself";
}

TEST(DmpBlockWriter, RefusesWhatDoesNotFitAndForgetsOnReset)
{
    CDMPBlockWriter writer(10);
    const std::uint8_t five[] = {0x05};
    const std::uint8_t big[] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(writer.Append(kDMPGetProperty, 0x00, five, 1));
    EXPECT_FALSE(writer.Append(kDMPGetProperty, 0x01, big, sizeof big))
        << "3 + 7 bytes after 5 exceed 10";
    EXPECT_EQ(dmpgolden::ToHex(writer.Data(), writer.Length()), "70 05 01 00 05");
    ASSERT_TRUE(writer.Append(kDMPGetProperty, 0x00, five, 1));
    EXPECT_EQ(dmpgolden::ToHex(writer.Data(), writer.Length()), "70 05 01 00 05 00 02");
    ASSERT_TRUE(writer.Append(kDMPGetProperty, 0x00, five, 1)) << "9 bytes fit in 10";
    EXPECT_FALSE(writer.Append(kDMPGetProperty, 0x00, five, 1)) << "11 do not";
    EXPECT_EQ(writer.Length(), 9u);
    writer.Reset();
    EXPECT_TRUE(writer.IsEmpty());
    ASSERT_TRUE(writer.Append(kDMPGetProperty, 0x00, five, 1));
    EXPECT_EQ(dmpgolden::ToHex(writer.Data(), writer.Length()), "70 05 01 00 05")
        << "nothing inherited across a reset";
}

} // namespace
