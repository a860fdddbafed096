#include "acn/dmp/CDMPBlockReader.h"
#include "acn/dmp/CDMPComponent.h"
#include "acn/dmp/DMPCodec.h"
#include "acn_dmp/support/DmpGoldenRows.h"
#include "acn_dmp/support/LogTexts.h"
#include "acn_dmp/support/RecordingBlockSink.h"
#include "acn_base/RecordingLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using dmpgolden::Bytes;
using dmpgolden::FromHex;
using dmpgolden::ToHex;

constexpr std::uint32_t kHandle = 0x80000001;
constexpr std::uint32_t kLeader = 0x00000007;
constexpr std::uint32_t kOther = 0x00000009;

class DMPComponentTest : public ::testing::Test
{
protected:
    DMPComponentTest()
        : session(kHandle, 0, 1, 3)
        , builder(sink, &log, 0, session, kHandle, 1400)
    {
    }

    std::vector<std::string> SentHex() const
    {
        std::vector<std::string> sent;
        for (const auto &call : sink.calls)
            sent.push_back(call.flushOnly ? "flush" : ToHex(call.bytes));
        return sent;
    }

    std::vector<std::string> LogTexts() { return TakeLogTexts(log); }

    // The first item's address of every PDU sent, resolved as a receiver
    // resolves it; an item that cannot be read ends the list.
    std::vector<DMPAddress> ReadBack() const
    {
        std::vector<DMPAddress> addresses;
        for (const auto &call : sink.calls) {
            CDMPBlockReader reader;
            reader.Init(call.bytes.data(), call.bytes.size());
            CDMPBlockReader::Pdu pdu{};
            while (reader.NextPDU(pdu)) {
                DMPAddress address;
                std::uint8_t typeByte = 0;
                if (!reader.ReadItemAddress(pdu, pdu.data, address, typeByte)) {
                    ADD_FAILURE() << "an item that cannot be read back";
                    return addresses;
                }
                addresses.push_back(address);
            }
        }
        return addresses;
    }

    RecordingBlockSink sink;
    stacktest::RecordingLog log;
    CSDTSessionID session;
    CDMPComponent builder;
};

std::uint32_t QueuePdu(CDMPComponent &builder, const dmpgolden::Pdu &pdu, const dmpgolden::Row &row)
{
    switch (pdu.vector) {
    case kDMPSetProperty:
    case kDMPGetPropertyReply:
    case kDMPEvent: {
        Bytes data;
        for (const auto &value : pdu.values) {
            const Bytes memory = value.Memory();
            data.insert(data.end(), memory.begin(), memory.end());
        }
        const std::uint32_t itemSize = static_cast<std::uint32_t>(
            pdu.values.size() > 1 ? data.size() / pdu.values.size() : data.size());
        const DMPValueInfo info{row.valueType, itemSize, 1};
        return builder.QueueValues(pdu.vector, kLeader, pdu.address,
                                   static_cast<std::uint32_t>(data.size()), data.data(), &info, true);
    }
    case kDMPGetPropertyFail:
    case kDMPSetPropertyFail:
    case kDMPMapPropertyFail:
    case kDMPSubscribeReject: {
        Bytes reasons;
        for (const auto &value : pdu.values)
            reasons.push_back(static_cast<std::uint8_t>(value.number));
        return builder.QueueReasons(pdu.vector, kLeader, pdu.address,
                                    static_cast<std::uint32_t>(reasons.size()), reasons.data(), true);
    }
    case kDMPAllocateMapReply: {
        Bytes statuses;
        for (const auto &value : pdu.values)
            statuses.push_back(static_cast<std::uint8_t>(value.number));
        return builder.QueueAllocateMapReply(kLeader, static_cast<std::uint32_t>(statuses.size()),
                                             statuses.data());
    }
    case kDMPAllocateMap:
    case kDMPDeallocateMap:
        return builder.QueueMapControl(pdu.vector, kLeader);
    default:
        return builder.QueueAddress(pdu.vector, kLeader, pdu.address, true);
    }
}

TEST(DMPComponentGolden, QueuedOperationsLeaveAsTheListedBlock)
{
    for (const auto &row : dmpgolden::Rows()) {
        if (!row.written)
            continue;
        RecordingBlockSink sink;
        CSDTSessionID session(kHandle, 0, 1, 3);
        CDMPComponent builder(sink, nullptr, 0, session, kHandle, 1400);
        for (const auto &pdu : row.pdus)
            ASSERT_EQ(QueuePdu(builder, pdu, row), 0u) << row.name;
        builder.Flush(true);
        ASSERT_GE(sink.calls.size(), 1u) << row.name;
        EXPECT_EQ(ToHex(sink.calls[0].bytes), ToHex(FromHex(row.hex))) << row.name;
        EXPECT_EQ(sink.calls[0].destination, kLeader) << row.name;
        EXPECT_EQ(sink.calls[0].sender, kHandle) << row.name;
    }
}

// Ranges too large for one PDU: each piece a range of its own in a block of
// its own, never above 1400 bytes.
TEST_F(DMPComponentTest, SplitsArraysIntoPiecesThatFitABlock)
{
    const struct
    {
        const char *name;
        std::uint32_t address, increment, count, itemSize, type;
        std::vector<std::size_t> blockSizes;
        std::vector<std::string> heads; // the first 16 bytes of each block
    } cases[] = {
        {"800 x u2 at 0x10000000", 0x10000000, 1, 800, 2, DMPu2int, {1400, 232},
         {"75 78 04 22 10 00 00 00 00 00 00 01 00 00 02 B4",
          "70 E8 04 22 10 00 02 B4 00 00 00 01 00 00 00 6C"}},
        {"400 x u4 at 10 inc 2", 10, 2, 400, 4, DMPu4int, {1398, 222},
         {"75 76 04 21 00 0A 00 02 01 5B 00 00 00 00 00 00",
          "70 DE 04 21 02 C0 00 02 00 35 00 00 01 5B 00 00"}},
        {"3000 x u1 at 65000", 65000, 1, 3000, 1, DMPu1int, {1400, 1400, 242},
         {"75 78 04 21 FD E8 00 01 05 6E 00 00 00 00 00 00",
          "75 78 04 22 00 01 03 56 00 00 00 01 00 00 05 68",
          "70 F2 04 22 00 01 08 BE 00 00 00 01 00 00 00 E2"}},
    };
    for (const auto &c : cases) {
        sink.calls.clear();
        // Item i holds i in its last byte (big-endian), so a misplaced
        // piece shows in its values.
        Bytes data(static_cast<std::size_t>(c.count) * c.itemSize, 0);
        for (std::uint32_t i = 0; i < c.count; ++i) {
            if (c.itemSize == 1) {
                data[i] = 0;
            } else if (c.itemSize == 2) {
                const std::uint16_t v = static_cast<std::uint16_t>(i);
                std::memcpy(&data[i * 2], &v, 2);
            } else {
                std::memcpy(&data[i * 4], &i, 4);
            }
        }
        DMPAddress range;
        range.Set(c.address, c.increment, c.count, 4, 0, 0, DMPAddress::kRangeArray);
        const DMPValueInfo info{c.type, c.itemSize, 1};
        ASSERT_EQ(builder.QueueValues(kDMPEvent, kOther, range, static_cast<std::uint32_t>(data.size()),
                                      data.data(), &info, true),
                  0u)
            << c.name;
        ASSERT_EQ(sink.calls.size(), c.blockSizes.size()) << c.name;
        std::uint32_t next = c.address;
        std::uint32_t items = 0;
        for (std::size_t b = 0; b < sink.calls.size(); ++b) {
            const auto &bytes = sink.calls[b].bytes;
            EXPECT_EQ(bytes.size(), c.blockSizes[b]) << c.name << " block " << b;
            EXPECT_EQ(ToHex(bytes.data(), 16), c.heads[b]) << c.name << " block " << b;
            EXPECT_TRUE(sink.calls[b].flushNow) << c.name;
            // Each block holds one PDU that starts where the last one ended.
            CDMPBlockReader reader;
            reader.Init(bytes.data(), bytes.size());
            CDMPBlockReader::Pdu pdu{};
            ASSERT_TRUE(reader.NextPDU(pdu)) << c.name;
            DMPAddress read;
            std::uint8_t typeByte = 0;
            const std::uint8_t *values = reader.ReadItemAddress(pdu, pdu.data, read, typeByte);
            ASSERT_NE(values, nullptr) << c.name;
            EXPECT_EQ(read.address, next) << c.name << " block " << b;
            EXPECT_EQ(static_cast<std::size_t>(pdu.data + pdu.dataLength - values),
                      static_cast<std::size_t>(read.count) * c.itemSize)
                << c.name << ": every item's value is in the PDU";
            if (c.itemSize > 1) {
                EXPECT_EQ(values[c.itemSize - 1], static_cast<std::uint8_t>(items))
                    << c.name << ": the piece's first value is item " << items;
            }
            next += read.count * c.increment;
            items += read.count;
            EXPECT_FALSE(reader.NextPDU(pdu)) << c.name << ": one PDU per block";
        }
        EXPECT_EQ(items, c.count) << c.name;
    }
}

TEST_F(DMPComponentTest, RepliesCollectUntilFlushAndChangesOfDestinationSendFirst)
{
    const std::uint8_t one = 0x11;
    const std::uint8_t two = 0x22;
    const DMPValueInfo u1{DMPu1int, 1, 1};
    ASSERT_EQ(builder.QueueValues(kDMPGetPropertyReply, kLeader, DMPAddress(5), 1, &one, &u1, true), 0u);
    ASSERT_EQ(builder.QueueValues(kDMPGetPropertyReply, kLeader, DMPAddress(9), 1, &two, &u1, true), 0u);
    EXPECT_TRUE(sink.calls.empty()) << "nothing leaves without a flush";
    ASSERT_TRUE(builder.Flush(true));
    EXPECT_EQ(SentHex(), std::vector<std::string>{"70 06 03 00 05 11 10 04 09 22"});

    // An event to A, then one to every member: the first block leaves
    // without SDT's flush when the second arrives.
    sink.calls.clear();
    ASSERT_EQ(builder.QueueValues(kDMPEvent, kOther, DMPAddress(5), 1, &one, &u1, true), 0u);
    ASSERT_EQ(builder.QueueValues(kDMPEvent, kDMPNoHandle, DMPAddress(5), 1, &one, &u1, true), 0u);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_FALSE(sink.calls[0].flushNow);
    EXPECT_EQ(sink.calls[0].destination, kOther);
    // So does a change of reliability, and the new block inherits nothing.
    ASSERT_EQ(builder.QueueValues(kDMPEvent, kDMPNoHandle, DMPAddress(5), 1, &one, &u1, false), 0u);
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[1].destination, kDMPNoHandle);
    EXPECT_TRUE(sink.calls[1].reliable);
    ASSERT_TRUE(builder.Flush(false));
    ASSERT_EQ(sink.calls.size(), 3u);
    EXPECT_FALSE(sink.calls[2].reliable);
    EXPECT_EQ(ToHex(sink.calls[2].bytes), "70 06 04 00 05 11");
    EXPECT_TRUE(LogTexts().empty());
}

// A relative address must mean the same whether its PDU shares a block with
// the PDUs before it or is moved to a new one: the reader resolves actual
// and virtual addresses against separate bases, so the builder must too.
TEST_F(DMPComponentTest, RelativeAddressesReadTheSameAcrossABlockBoundary)
{
    struct Get
    {
        std::uint32_t address;
        bool relative, isVirtual, reliable;
    };
    const struct
    {
        const char *name;
        std::vector<Get> gets;
        std::string read;
    } cases[] = {
        {"virtual, then actual relatives in one block",
         {{1000, false, true, true}, {5, true, false, true}, {1, true, false, true}}, "v1000 5 6"},
        {"a change of reliability moves the last relative to a new block",
         {{1000, false, true, true}, {5, true, false, true}, {1, true, false, false}}, "v1000 5 6"},
        {"actual, then virtual relatives split by reliability",
         {{100, false, false, true}, {3, true, true, true}, {1, true, true, false}}, "100 v3 v4"},
    };
    for (const auto &c : cases) {
        sink.calls.clear();
        for (const auto &get : c.gets) {
            DMPAddress address;
            address.SetRange(get.address, 0, 1, get.relative, get.isVirtual, DMPAddress::kSingle);
            ASSERT_EQ(builder.QueueAddress(kDMPGetProperty, kOther, address, get.reliable), 0u) << c.name;
        }
        ASSERT_TRUE(builder.Flush(true)) << c.name;
        std::string read;
        for (const auto &address : ReadBack())
            read += (read.empty() ? "" : " ") + std::string(address.isVirtual ? "v" : "")
                    + std::to_string(address.address);
        EXPECT_EQ(read, c.read) << c.name;
    }
}

TEST_F(DMPComponentTest, RefusesWhatCannotBePackedAndKeepsTheBlock)
{
    const std::uint8_t five = 5;
    const DMPValueInfo u1{DMPu1int, 1, 1};
    ASSERT_EQ(builder.QueueValues(kDMPGetPropertyReply, kLeader, DMPAddress(5), 1, &five, &u1, true), 0u);

    // One value too large for any PDU.
    const Bytes big(1500, 0xAB);
    const DMPValueInfo fix{DMPfixBinOb, 1500, 1};
    EXPECT_EQ(builder.QueueValues(kDMPGetPropertyReply, kLeader, DMPAddress(6), 1500, big.data(), &fix, true),
              kDMPErrorSizeMismatch);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Cannot split singleData item of size 1500"});

    // Data and descriptor disagreeing is refused without a line.
    DMPAddress range;
    range.Set(10, 1, 3, 1, 0, 0, DMPAddress::kRangeArray);
    const Bytes two(2, 0);
    EXPECT_EQ(builder.QueueValues(kDMPSetProperty, kLeader, range, 2, two.data(), &u1, true),
              kDMPErrorSizeMismatch);
    // A descriptor size times a count that wraps 32 bits to the data size.
    const DMPValueInfo huge{DMPfixBinOb, 0x80000000u, 1};
    range.Set(10, 1, 2, 1, 0, 0, DMPAddress::kRangeArray);
    EXPECT_EQ(builder.QueueValues(kDMPSetProperty, kLeader, range, 0, two.data(), &huge, true),
              kDMPErrorSizeMismatch);
    EXPECT_TRUE(LogTexts().empty());

    EXPECT_EQ(builder.QueueValues(kDMPSetProperty, kLeader, DMPAddress(5), 1, nullptr, &u1, true),
              kDMPErrorNullData);
    const DMPValueInfo unknown{14, 1, 1};
    EXPECT_EQ(builder.QueueValues(kDMPSetProperty, kLeader, DMPAddress(5), 1, &five, &unknown, true),
              kDMPErrorTypeNotFound);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{
                              "DMP Failure packing data for address 5:0:0 - DMP data type (14) not found"});

    // Ranges: an array of count 0, and ends past the last address.
    range.Set(10, 1, 0, 1, 0, 0, DMPAddress::kRangeArray);
    EXPECT_EQ(builder.QueueValues(kDMPSetProperty, kLeader, range, 1, &five, &u1, true),
              kDMPErrorBadRangeCount);
    range.Set(0xFFFFFFF0u, 1, 32, 4, 0, 0, DMPAddress::kRangeSingle);
    EXPECT_EQ(builder.QueueAddress(kDMPGetProperty, kLeader, range, true), kDMPErrorBadRangeCount);
    const Bytes many(2000, 1);
    range.Set(0xFFFFFC00u, 1, 2000, 4, 0, 0, DMPAddress::kRangeArray);
    EXPECT_EQ(builder.QueueValues(kDMPEvent, kLeader, range, 2000, many.data(), &u1, true),
              kDMPErrorBadRangeCount)
        << "a split range is checked whole before any piece leaves";
    LogTexts();

    // The block still holds the first reply alone.
    ASSERT_TRUE(builder.Flush(true));
    EXPECT_EQ(SentHex(), std::vector<std::string>{"70 06 03 00 05 05"});
}

TEST_F(DMPComponentTest, ReasonCountsPickTheLayout)
{
    DMPAddress range;
    range.Set(0x20, 1, 3, 1, 0, 0, DMPAddress::kRangeSingle);
    const std::uint8_t reasons[] = {5, 5, 5};
    const struct
    {
        const char *name;
        DMPAddress address;
        std::uint32_t count;
        std::uint32_t result;
        const char *bytes;
    } cases[] = {
        {"one for a range", range, 1, 0, "70 08 0A 10 20 01 03 05"},
        {"one per address", range, 3, 0, "70 0A 0A 20 20 01 03 05 05 05"},
        {"neither", range, 2, kDMPErrorSizeMismatch, nullptr},
        {"one for a single address", DMPAddress(300), 1, 0, "70 07 0A 01 01 2C 05"},
        {"two for a single address", DMPAddress(300), 2, kDMPErrorSizeMismatch, nullptr},
    };
    for (const auto &c : cases) {
        sink.calls.clear();
        EXPECT_EQ(builder.QueueReasons(kDMPSetPropertyFail, kLeader, c.address, c.count, reasons, true),
                  c.result)
            << c.name;
        builder.Flush(true);
        ASSERT_EQ(sink.calls.size(), 1u) << c.name;
        EXPECT_EQ(sink.calls[0].flushOnly ? std::string("flush") : ToHex(sink.calls[0].bytes),
                  c.bytes ? c.bytes : "flush")
            << c.name;
    }
}

TEST_F(DMPComponentTest, MapRequestsLeaveAtOnceAndEmptyFlushesAskSdt)
{
    ASSERT_TRUE(builder.Flush(true));
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_TRUE(sink.calls[0].flushOnly) << "an empty block asks SDT to flush";
    EXPECT_EQ(sink.calls[0].sender, kHandle);

    sink.calls.clear();
    ASSERT_EQ(builder.QueueAddress(kDMPGetProperty, kLeader, DMPAddress(5), true), 0u);
    sink.RefuseCall(1);
    EXPECT_EQ(builder.QueueMapControl(kDMPAllocateMap, kLeader), 0u) << "refusal not reported";
    // Joins the GET's block, inheriting its header but not its data.
    EXPECT_EQ(SentHex(), std::vector<std::string>{"70 05 01 00 05 50 03 0E"});
    EXPECT_FALSE(sink.calls[0].flushNow);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{
                              "SDT refused a PDU block of 8 bytes from component 0x80000001 (map request)"});

    // A refused flush is reported to its caller.
    sink.calls.clear();
    ASSERT_EQ(builder.QueueMapControl(kDMPDeallocateMap, kLeader), 0u);
    EXPECT_EQ(SentHex(), std::vector<std::string>{"70 04 10 00"});
    ASSERT_EQ(builder.QueueAddress(kDMPGetProperty, kLeader, DMPAddress(5), true), 0u);
    sink.RefuseCall(1);
    EXPECT_FALSE(builder.Flush(true));
}

// SDT without room refuses blocks; none is lost or passed: they wait, alike
// ones joined into one block, and leave oldest first, once each.
TEST_F(DMPComponentTest, RefusedBlocksWaitAndLeaveInOrderOnceEach)
{
    const DMPValueInfo u1{DMPu1int, 1, 1};
    sink.full = true;
    for (std::uint8_t i = 0; i < 3; ++i) {
        ASSERT_EQ(builder.QueueValues(kDMPEvent, kLeader, DMPAddress(0x20 + i), 1, &i, &u1, true), 0u);
        EXPECT_TRUE(builder.Flush(true)) << "a block that waits is not refused to the caller";
    }
    const std::uint8_t seven = 7;
    ASSERT_EQ(builder.QueueValues(kDMPGetPropertyReply, kOther, DMPAddress(5), 1, &seven, &u1, true), 0u);
    EXPECT_TRUE(builder.Flush(true));
    EXPECT_TRUE(builder.HasHeld());
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"SDT has no room for a PDU block of 6 bytes from component "
                                                   "0x80000001 (flush); holding it"})
        << "one line per backlog, not per block";

    // Still no room: nothing goes, the next attempt starts from the oldest.
    EXPECT_FALSE(builder.SendHeld());
    EXPECT_TRUE(sink.calls.empty());

    sink.full = false;
    EXPECT_TRUE(builder.SendHeld());
    EXPECT_FALSE(builder.HasHeld());
    EXPECT_EQ(builder.HeldBytes(), 0u);
    ASSERT_EQ(sink.calls.size(), 2u) << "the three events joined; the reply to another went apart";
    EXPECT_EQ(sink.calls[0].destination, kLeader);
    EXPECT_EQ(sink.calls[1].destination, kOther);
    EXPECT_TRUE(sink.calls[0].flushNow);
    std::vector<std::uint32_t> addresses;
    for (const DMPAddress &address : ReadBack())
        addresses.push_back(address.address);
    EXPECT_EQ(addresses, (std::vector<std::uint32_t>{0x20, 0x21, 0x22, 5}));

    // The next send takes a waiting block out first; one SDT now refuses
    // for good (its destination left) goes, and does not stop the rest.
    sink.calls.clear();
    const std::uint8_t one = 1;
    sink.full = true;
    ASSERT_EQ(builder.QueueValues(kDMPEvent, kOther, DMPAddress(0x30), 1, &one, &u1, true), 0u);
    EXPECT_TRUE(builder.Flush(true));
    ASSERT_EQ(builder.QueueValues(kDMPEvent, kLeader, DMPAddress(0x31), 1, &one, &u1, true), 0u);
    EXPECT_TRUE(builder.Flush(true));
    sink.full = false;
    LogTexts();
    sink.RefuseCall(1);
    ASSERT_EQ(builder.QueueValues(kDMPEvent, kLeader, DMPAddress(0x32), 1, &one, &u1, true), 0u);
    EXPECT_TRUE(builder.Flush(true));
    EXPECT_FALSE(builder.HasHeld());
    EXPECT_EQ(LogTexts(), std::vector<std::string>{
                              "SDT refused a held PDU block of 6 bytes from component 0x80000001"});
    addresses.clear();
    sink.calls.erase(sink.calls.begin()); // the refused one
    for (const DMPAddress &address : ReadBack())
        addresses.push_back(address.address);
    EXPECT_EQ(addresses, (std::vector<std::uint32_t>{0x31, 0x32}));
}

TEST_F(DMPComponentTest, PacksMapPropertiesByTheirTypeByte)
{
    DMPAddress actual;
    actual.Set(0x10, 1, 3, 1, 0, 0, DMPAddress::kRangeArray);
    const std::uint16_t perAddress[] = {0x100, 0x101, 0x102};
    const DMPValueInfo u2{DMPu2int, 2, 1};
    ASSERT_EQ(builder.QueueMapProperty(kLeader, actual, 6, reinterpret_cast<const std::uint8_t *>(perAddress),
                                       &u2, 0x01),
              0u);
    const std::uint8_t virtualRange[] = {0x40, 0x01, 0x03};
    const DMPValueInfo u1{DMPu1int, 1, 1};
    ASSERT_EQ(builder.QueueMapProperty(kLeader, actual, 3, virtualRange, &u1, 0x10), 0u);
    EXPECT_EQ(builder.QueueMapProperty(kLeader, actual, 3, virtualRange, &u1, 0x20), kDMPErrorUnsupported);
    const DMPValueInfo fix{DMPfixBinOb, 1, 1};
    EXPECT_EQ(builder.QueueMapProperty(kLeader, actual, 3, virtualRange, &fix, 0x00), kDMPErrorTypeNotFound);
    ASSERT_TRUE(builder.Flush(true));
    EXPECT_EQ(SentHex(), std::vector<std::string>{
                             "70 0E 05 20 01 10 01 03 01 00 01 01 01 02" // one number per address
                             " 10 09 10 10 01 03 40 01 03"});           // a virtual range
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Unsupported virtual address type - 2"});
}

// Mixed-size ranges too large for one PDU go out as runs, each the
// cheapest form its values allow, and together they cover the range.
TEST_F(DMPComponentTest, SplitsMixedRangesIntoRunsOfTheirCheapestForm)
{
    const struct
    {
        const char *name;
        bool alternate; // u1 and u2 items in turn, else all u2 of one value
        std::uint8_t layout;
    } cases[] = {
        {"equal values become one value for the run", false, DMPAddress::kRangeSingle},
        {"mixed sizes stay mixed", true, DMPAddress::kRangeMixed},
    };
    for (const auto &c : cases) {
        sink.calls.clear();
        const std::uint32_t count = 1000;
        std::vector<DMPValueInfo> infos;
        Bytes data;
        for (std::uint32_t i = 0; i < count; ++i) {
            const bool small = c.alternate && i % 2 == 0;
            infos.push_back({small ? DMPu1int : DMPu2int, small ? 1u : 2u, 0});
            data.push_back(7);
            if (!small)
                data.push_back(0);
        }
        DMPAddress range;
        range.Set(40000, 3, count, 4, 0, 0, DMPAddress::kRangeMixed);
        ASSERT_EQ(builder.QueueValues(kDMPEvent, kOther, range, static_cast<std::uint32_t>(data.size()),
                                      data.data(), infos.data(), true),
                  0u)
            << c.name;
        ASSERT_GE(sink.calls.size(), 1u) << c.name;
        std::uint32_t next = 40000;
        std::uint32_t items = 0;
        for (const auto &call : sink.calls)
            EXPECT_LE(call.bytes.size(), 1400u) << c.name;
        for (const auto &read : ReadBack()) {
            EXPECT_EQ(read.address, next) << c.name;
            EXPECT_EQ(read.layout, read.count > 1 ? c.layout : 0) << c.name;
            next += CDMPBlockReader::AddressCount(read) * 3;
            items += CDMPBlockReader::AddressCount(read);
        }
        EXPECT_EQ(items, count) << c.name;
        EXPECT_TRUE(LogTexts().empty()) << c.name;
    }
}

} // namespace
