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

} // namespace
