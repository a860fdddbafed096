#pragma once

#include "acn/dmp/DMPAddress.h"

#include <cstdint>
#include <string>
#include <vector>

// The DMP golden vectors: PDU blocks as hex with the PDUs they stand for.
// Free of gtest so the fuzz seeds and the benchmarks can use them too.
namespace dmpgolden {

using Bytes = std::vector<std::uint8_t>;

// One value as a component holds it: a number for the numeric types, the
// octets (without a varBinOb's length) for the binary objects.
struct Value
{
    std::uint32_t dataType;
    std::uint64_t number;
    Bytes octets;

    // The value in memory, as handed to the builder and out of the reader.
    Bytes Memory() const;
};

struct Pdu
{
    std::uint8_t vector;
    // As written; vectors 14 to 16 carry none.
    DMPAddress address;
    // As read: absolute.
    DMPAddress resolved;
    std::vector<Value> values;
};

struct Row
{
    const char *name;
    std::string hex;
    std::vector<Pdu> pdus;
    // False for forms the builder never writes (relative addresses, the
    // long length form): checked on read only.
    bool written;
    // The size oracle for property values (SET, REPLY, EVENT).
    std::uint32_t valueType;
    std::uint32_t valueSize;
};

const std::vector<Row> &Rows();

Bytes FromHex(const std::string &hex);
std::string ToHex(const std::uint8_t *data, std::size_t length);
inline std::string ToHex(const Bytes &bytes) { return ToHex(bytes.data(), bytes.size()); }

// A single address (count 0) with the narrowest field, or a range.
DMPAddress Single(std::uint32_t address);
DMPAddress Range(std::uint32_t address, std::uint32_t increment, std::uint32_t count,
                 std::uint8_t layout);
std::string Describe(const Pdu &pdu);

} // namespace dmpgolden
