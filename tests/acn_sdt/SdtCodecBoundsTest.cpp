// What arrives is checked against what it claims: every input here is
// copied into a heap block of exactly its size, so AddressSanitizer sees
// any read past it, and each row says how far the walk gets.

#include "acn/sdt/RootLayer.h"
#include "acn/sdt/SdtPdus.h"
#include "acn/sdt/WireCursor.h"
#include "tests/acn_sdt/support/GoldenRows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Golden(const char *name)
{
    for (const sdttest::GoldenRow &row : sdttest::GoldenRows()) {
        if (std::string(row.name) == name)
            return row.Bytes();
    }
    ADD_FAILURE() << "no golden row " << name;
    return {};
}

// The SDT PDUs of a golden row's first root PDU, its data part.
Bytes SdtPart(const char *name)
{
    const Bytes bytes = Golden(name);
    return Bytes(bytes.begin() + rootlayer::kOverhead, bytes.end());
}

// The data part of the first SDT PDU of a golden row.
Bytes PduData(const char *name)
{
    const Bytes sdt = SdtPart(name);
    return Bytes(sdt.begin() + 3, sdt.end());
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Preamble()
{
    return sdttest::FromHex("00 10 00 00 41 53 43 2d 45 31 2e 31 37 00 00 00");
}

// A root PDU with V, H and D set around sdt.
Bytes RootPdu(std::uint8_t cidFirst, const Bytes &sdt)
{
    const std::size_t length = 2 + 4 + 16 + sdt.size();
    Bytes out = {static_cast<std::uint8_t>(0x70 | length >> 8), static_cast<std::uint8_t>(length),
                 0, 0, 0, 1};
    const CID cid = cidFirst ? sdttest::CidFrom(cidFirst) : CID();
    out.insert(out.end(), cid.Bytes(), cid.Bytes() + CID::kSize);
    return Cat({out, sdt});
}

Bytes Datagram(const Bytes &sdt)
{
    return Cat({Preamble(), RootPdu(0x10, sdt)});
}

class RecordingVisitor : public rootlayer::IRootPduVisitor
{
public:
    bool RootPdu(const CID &sender, bool senderChanged) override
    {
        events.push_back("root " + std::to_string(sender.Bytes()[0]) +
                         (senderChanged ? " new" : " same"));
        return true;
    }
    void SdtPdu(std::uint32_t vector, const std::uint8_t *, std::size_t size) override
    {
        events.push_back("sdt " + std::to_string(vector) + " size " + std::to_string(size));
    }

    std::vector<std::string> events;
};

struct WalkCase
{
    std::string name;
    Bytes datagram;
    rootlayer::Walk result;
    std::vector<std::string> events;
};

std::string Name(rootlayer::Walk walk)
{
    switch (walk) {
    case rootlayer::Walk::NotAcn:
        return "not ACN";
    case rootlayer::Walk::Malformed:
        return "malformed";
    case rootlayer::Walk::Complete:
        return "complete";
    }
    return "?";
}

void ExpectWalk(const WalkCase &c)
{
    // Exactly the input's size on the heap (one byte for an empty input,
    // never read), so any read past it is a heap overflow.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[c.datagram.size() + !c.datagram.size()]);
    std::copy(c.datagram.begin(), c.datagram.end(), copy.get());
    RecordingVisitor visitor;
    const rootlayer::Walk result = rootlayer::WalkDatagram(copy.get(), c.datagram.size(), visitor);
    EXPECT_EQ(Name(result), Name(c.result)) << c.name;
    EXPECT_EQ(visitor.events, c.events) << c.name;
}

const std::vector<std::string> kHeartbeat = {"root 16 new", "sdt 2 size 20"};

TEST(SdtCodecBoundsTest, ShortDatagramsAndForeignIdentifiersAreNotAcn)
{
    const Bytes heartbeat = Golden("heartbeat");
    for (std::size_t size = 0; size < rootlayer::kPreambleSize; ++size)
        ExpectWalk({"size " + std::to_string(size), Bytes(heartbeat.begin(), heartbeat.begin() + size),
                    rootlayer::Walk::NotAcn, {}});
    // Every identifier byte, the three trailing zeros included.
    for (std::size_t at = rootlayer::kIdentifierOffset; at < rootlayer::kPreambleSize; ++at) {
        Bytes changed = heartbeat;
        changed[at] ^= 0x01;
        ExpectWalk({"identifier byte " + std::to_string(at), changed, rootlayer::Walk::NotAcn, {}});
    }
    ExpectWalk({"golden heartbeat", heartbeat, rootlayer::Walk::Complete, kHeartbeat});
}

TEST(SdtCodecBoundsTest, PreambleAndPostambleMustFitTheDatagram)
{
    const Bytes heartbeat = Golden("heartbeat");
    auto with = [&](std::uint16_t preamble, std::uint16_t postamble) {
        Bytes changed = heartbeat;
        changed[0] = static_cast<std::uint8_t>(preamble >> 8);
        changed[1] = static_cast<std::uint8_t>(preamble);
        changed[2] = static_cast<std::uint8_t>(postamble >> 8);
        changed[3] = static_cast<std::uint8_t>(postamble);
        return changed;
    };
    const std::uint16_t size = static_cast<std::uint16_t>(heartbeat.size());
    const std::vector<WalkCase> cases = {
        {"preamble 0", with(0, 0), rootlayer::Walk::Malformed, {}},
        {"preamble 15", with(15, 0), rootlayer::Walk::Malformed, {}},
        {"preamble beyond the datagram", with(size + 1, 0), rootlayer::Walk::Malformed, {}},
        {"preamble 0xFFFF", with(0xFFFF, 0), rootlayer::Walk::Malformed, {}},
        {"preamble to the end: nothing to walk", with(size, 0), rootlayer::Walk::Complete, {}},
        {"postamble beyond the rest", with(16, size - 15), rootlayer::Walk::Malformed, {}},
        {"postamble 0xFFFF", with(16, 0xFFFF), rootlayer::Walk::Malformed, {}},
        {"postamble to the end: nothing to walk", with(16, size - 16), rootlayer::Walk::Complete, {}},
        // The root PDU's length then reaches into the postamble.
        {"postamble cutting the root PDU", with(16, 3), rootlayer::Walk::Malformed, {}},
    };
    for (const WalkCase &c : cases)
        ExpectWalk(c);
}

TEST(SdtCodecBoundsTest, RootPdusMustHoldWhatTheirFlagsClaim)
{
    const Bytes heartbeatSdt = SdtPart("heartbeat");
    const Bytes getSessionsSdt = SdtPart("get_sessions");
    const CID sender = sdttest::CidFrom(0x10);
    const Bytes cid(sender.Bytes(), sender.Bytes() + CID::kSize);
    const std::vector<WalkCase> cases = {
        {"root length 0", Cat({Preamble(), sdttest::FromHex("70 00"), Bytes(43, 0)}),
         rootlayer::Walk::Malformed, {}},
        {"root length 1", Cat({Preamble(), sdttest::FromHex("70 01"), Bytes(43, 0)}),
         rootlayer::Walk::Malformed, {}},
        {"root length beyond the bytes left",
         Cat({Preamble(), sdttest::FromHex("70 2e 00 00 00 01"), cid, heartbeatSdt}),
         rootlayer::Walk::Malformed, {}},
        {"one byte after the preamble", Cat({Preamble(), sdttest::FromHex("70")}),
         rootlayer::Walk::Malformed, {}},
        {"V set without room for the vector", Cat({Preamble(), sdttest::FromHex("40 05 00 00 01")}),
         rootlayer::Walk::Malformed, {}},
        {"H set without room for the CID",
         Cat({Preamble(), sdttest::FromHex("60 15 00 00 00 01"), Bytes(cid.begin(), cid.end() - 1)}),
         rootlayer::Walk::Malformed, {}},
        // Nothing before it to inherit from: skipped, and the next one read.
        {"data inherited by the first root PDU",
         Cat({Preamble(), sdttest::FromHex("60 16 00 00 00 01"), cid,
              RootPdu(0x10, heartbeatSdt)}),
         rootlayer::Walk::Complete, kHeartbeat},
        {"all-zero CID, then a good root PDU",
         Cat({Preamble(), RootPdu(0, getSessionsSdt), RootPdu(0x10, heartbeatSdt)}),
         rootlayer::Walk::Complete, kHeartbeat},
        {"another root vector is skipped",
         Cat({Preamble(), sdttest::FromHex("70 16 00 00 00 03"), cid, RootPdu(0x10, heartbeatSdt)}),
         rootlayer::Walk::Complete, kHeartbeat},
        {"a good root PDU, then a cut one",
         Cat({Preamble(), RootPdu(0x10, heartbeatSdt), sdttest::FromHex("70 30 00")}),
         rootlayer::Walk::Malformed, kHeartbeat},
        {"second root PDU inherits vector and CID", Golden("root_inheriting_vector_and_cid"),
         rootlayer::Walk::Complete, {"root 16 new", "sdt 2 size 20", "root 16 same", "sdt 16 size 16"}},
    };
    for (const WalkCase &c : cases)
        ExpectWalk(c);
}

TEST(SdtCodecBoundsTest, SdtPdusEndTheWalkAtTheFirstFault)
{
    const Bytes heartbeatSdt = SdtPart("heartbeat");
    auto after = [&](const char *hex) { return Datagram(Cat({heartbeatSdt, sdttest::FromHex(hex)})); };
    const std::vector<WalkCase> cases = {
        {"SDT length 0", after("70 00 02"), rootlayer::Walk::Malformed, kHeartbeat},
        {"SDT length 2 with a vector", after("70 02 02"), rootlayer::Walk::Malformed, kHeartbeat},
        {"SDT length beyond its block", after("70 10 02 00"), rootlayer::Walk::Malformed, kHeartbeat},
        {"one byte left", after("70"), rootlayer::Walk::Malformed, kHeartbeat},
        {"vector 18", after("70 03 12"), rootlayer::Walk::Malformed, kHeartbeat},
        {"vector 255", after("70 03 ff"), rootlayer::Walk::Malformed, kHeartbeat},
        // Handed on: the engine has no handler for them and skips them.
        {"vector 0", after("70 03 00"), rootlayer::Walk::Complete, {"root 16 new", "sdt 2 size 20", "sdt 0 size 0"}},
        {"a wrapped vector in the base layer", after("70 03 07"), rootlayer::Walk::Complete,
         {"root 16 new", "sdt 2 size 20", "sdt 7 size 0"}},
        {"vector inherited by the first SDT PDU",
         Datagram(Cat({sdttest::FromHex("30 03 00"), heartbeatSdt})), rootlayer::Walk::Complete, kHeartbeat},
        {"vector inherited from the PDU before", Golden("sdt_inheriting_vector"), rootlayer::Walk::Complete,
         {"root 16 new", "sdt 15 size 32", "sdt 15 size 32"}},
    };
    for (const WalkCase &c : cases)
        ExpectWalk(c);
}

// Parses data through an exactly sized heap copy.
template <typename Parse>
auto ParseCopy(const Bytes &data, std::size_t size, Parse parse)
{
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size + !size]);
    std::copy(data.begin(), data.begin() + size, copy.get());
    return parse(copy.get(), size);
}

TEST(SdtCodecBoundsTest, JoinCutAtEveryFieldFails)
{
    const CIPAddr source = sdttest::Ipv4(2, "127.0.0.3", 49160);
    // Type 0, IPv4 and IPv6 destinations: the ad-hoc expiry at the end is
    // not needed, everything before it is.
    const struct
    {
        const char *row;
        std::size_t needed;
    } rows[] = {{"join_address_none", 39}, {"join_address_ipv4", 45}, {"join_address_ipv6", 57}};
    for (const auto &row : rows) {
        const Bytes data = PduData(row.row);
        for (std::size_t size = 0; size <= data.size(); ++size) {
            sdtwire::Join join;
            const bool parsed = ParseCopy(data, size, [&](const std::uint8_t *d, std::size_t n) {
                return sdtwire::ParseJoin(d, n, source, join);
            });
            EXPECT_EQ(parsed, size >= row.needed) << row.row << " cut to " << size;
        }
    }
    // The address read takes the packet's interface; type 0 is the sender.
    sdtwire::Join join;
    Bytes data = PduData("join_address_ipv4");
    ASSERT_TRUE(sdtwire::ParseJoin(data.data(), data.size(), source, join));
    EXPECT_EQ(join.destination, sdttest::Ipv4(2, "239.192.0.1", 5568));
    data = PduData("join_address_none");
    ASSERT_TRUE(sdtwire::ParseJoin(data.data(), data.size(), source, join));
    EXPECT_EQ(join.destination, source);
    // Unknown address types have no known length: the JOIN fails.
    for (std::uint8_t type : {3, 255}) {
        data[30] = type;
        EXPECT_FALSE(sdtwire::ParseJoin(data.data(), data.size(), source, join)) << int(type);
    }
}

TEST(SdtCodecBoundsTest, FixedLengthPdusTakeExactlyOrAtLeastTheirSize)
{
    const struct
    {
        const char *row;
        std::size_t size;
        bool exact;
        bool (*parse)(const std::uint8_t *, std::size_t);
    } rows[] = {
        {"join_accept", 26, true,
         [](const std::uint8_t *d, std::size_t n) {
             sdtwire::JoinAccept v;
             return sdtwire::ParseJoinAccept(d, n, v);
         }},
        {"join_refuse", 25, true,
         [](const std::uint8_t *d, std::size_t n) {
             sdtwire::LeaderReply v;
             return sdtwire::ParseJoinRefuse(d, n, v);
         }},
        {"leaving", 25, false,
         [](const std::uint8_t *d, std::size_t n) {
             sdtwire::LeaderReply v;
             return sdtwire::ParseLeaving(d, n, v);
         }},
        {"nak", 32, false,
         [](const std::uint8_t *d, std::size_t n) {
             sdtwire::Nak v;
             return sdtwire::ParseNak(d, n, v);
         }},
        {"get_sessions", 16, true,
         [](const std::uint8_t *d, std::size_t n) {
             CID v;
             return sdtwire::ParseGetSessions(d, n, v);
         }},
    };
    for (const auto &row : rows) {
        Bytes data = PduData(row.row);
        ASSERT_EQ(data.size(), row.size) << row.row;
        data.push_back(0);
        for (std::size_t size = 0; size <= row.size + 1; ++size) {
            const bool expected = row.exact ? size == row.size : size >= row.size;
            EXPECT_EQ(ParseCopy(data, size, row.parse), expected) << row.row << " of " << size;
        }
    }
}

// Reads blocks as the engine does; returns how many were complete.
std::size_t SessionsBlocksRead(const Bytes &data, std::size_t size)
{
    return ParseCopy(data, size, [](const std::uint8_t *d, std::size_t n) {
        CWireReader reader(d, n);
        std::size_t count = 0;
        sdtwire::SessionsBlock block;
        while (reader.Remaining() > 0 && sdtwire::ReadSessionsBlock(reader, CIPAddr(), block))
            ++count;
        return count;
    });
}

TEST(SdtCodecBoundsTest, SessionsStopAtTheFirstIncompleteBlock)
{
    const Bytes owners = PduData("sessions_two_owner_blocks");
    ASSERT_EQ(owners.size(), 48u);
    for (std::size_t size = 0; size <= owners.size(); ++size)
        EXPECT_EQ(SessionsBlocksRead(owners, size), size / 24) << "owner blocks cut to " << size;
    const Bytes member = PduData("sessions_member_block");
    for (std::size_t size = 0; size <= member.size(); ++size)
        EXPECT_EQ(SessionsBlocksRead(member, size), size == member.size() ? 1u : 0u)
            << "member block cut to " << size;

    Bytes counted = owners;
    // Each owner block: member ID, channel, two IPv4 addresses, then the
    // count at 18 and one identifier.
    counted[18] = 0xff;
    counted[19] = 0xff;
    EXPECT_EQ(SessionsBlocksRead(counted, counted.size()), 0u) << "count 65535 in the first block";
    counted = owners;
    counted[24 + 18] = 0xff;
    counted[24 + 19] = 0xff;
    EXPECT_EQ(SessionsBlocksRead(counted, counted.size()), 1u) << "count 65535 in the second block";
    for (std::uint8_t type : {3, 255}) {
        counted = owners;
        counted[28] = type; // second block's destination
        EXPECT_EQ(SessionsBlocksRead(counted, counted.size()), 1u) << "address type " << int(type);
    }
}

TEST(SdtCodecBoundsTest, WrappedPdusCheckLengthAndAssociation)
{
    const struct
    {
        std::uint8_t vector;
        std::size_t size;
        std::uint16_t association;
        bool accepted;
    } rows[] = {
        {SDT_CONNECT, 4, 0, true},          {SDT_CONNECT, 4, 3, false},
        {SDT_CONNECT, 5, 0, false},         {SDT_CONNECT, 3, 0, false},
        {SDT_DISCONNECT, 4, 0, true},       {SDT_DISCONNECT, 4, 1, false},
        {SDT_CONNECT_ACCEPT, 4, 3, true},   {SDT_CONNECT_ACCEPT, 4, 0, false},
        {SDT_CONNECT_ACCEPT, 5, 3, false},  {SDT_CONNECT_REFUSE, 5, 3, true},
        {SDT_CONNECT_REFUSE, 5, 0, false},  {SDT_CONNECT_REFUSE, 4, 3, false},
        {SDT_DISCONNECTING, 5, 3, true},    {SDT_DISCONNECTING, 6, 3, false},
        {SDT_ACK, 4, 3, true},              {SDT_ACK, 4, 0, false},
        {SDT_ACK, 3, 3, false},             {SDT_CHANNEL_PARAMS, 8, 0, true},
        {SDT_CHANNEL_PARAMS, 10, 0, true},  {SDT_CHANNEL_PARAMS, 7, 0, false},
        {SDT_LEAVE, 0, 0, true},            {SDT_JOIN, 40, 0, false},
        {SDT_REL_WRAP, 20, 0, false},
    };
    const Bytes data(64, 0x02);
    for (const auto &row : rows) {
        sdtwire::WrappedPdu pdu;
        const bool accepted = ParseCopy(data, row.size, [&](const std::uint8_t *d, std::size_t n) {
            return sdtwire::ParseWrapped(row.vector, row.association, d, n, pdu);
        });
        EXPECT_EQ(accepted, row.accepted) << "vector " << int(row.vector) << " size " << row.size
                                          << " association " << row.association;
    }
}

TEST(SdtCodecBoundsTest, WrapperAndClientBlocksHoldWhatTheyClaim)
{
    const Bytes wrapper = PduData("leave");
    for (std::size_t size = 0; size < sdtwire::kWrapperHeaderSize; ++size) {
        sdtwire::WrapperHeader header;
        const std::uint8_t *body = nullptr;
        std::size_t bodySize = 0;
        EXPECT_FALSE(ParseCopy(wrapper, size, [&](const std::uint8_t *d, std::size_t n) {
            return sdtwire::ParseWrapper(d, n, header, body, bodySize);
        })) << size;
    }

    auto walk = [](const Bytes &blocks) {
        return ParseCopy(blocks, blocks.size(), [](const std::uint8_t *d, std::size_t n) {
            std::string steps;
            CPduWalker walker = sdtwire::MakeClientBlockWalker(d, n);
            CPduWalker::Fields f;
            for (;;) {
                const CPduWalker::Step step = walker.Next(f);
                if (step == CPduWalker::Step::End)
                    return steps + "end";
                if (step == CPduWalker::Step::Malformed)
                    return steps + "malformed";
                steps += step == CPduWalker::Step::Skip ? "skip " : "block ";
            }
        });
    };
    // Vector and header need 2 and 6 bytes when their flags say so.
    EXPECT_EQ(walk(sdttest::FromHex("70 09 00 01 00 00 00 01 00")), "malformed");
    EXPECT_EQ(walk(sdttest::FromHex("60 0a 00 01 00 00 00 01 00 00")), "skip end");
    EXPECT_EQ(walk(sdttest::FromHex("40 03 00")), "malformed");
    // Nothing to inherit from in the first block of a wrapper.
    EXPECT_EQ(walk(sdttest::FromHex("30 08 00 00 00 01 00 00")), "skip end");
    EXPECT_EQ(walk(sdttest::FromHex("70 0a 00 01 00 00 00 01 00 00 | 10 02")), "block block end");
    EXPECT_EQ(walk(sdttest::FromHex("70 0a 00 01 00 00 00 01 00 00 | 10 03")), "block malformed");
}

} // namespace
