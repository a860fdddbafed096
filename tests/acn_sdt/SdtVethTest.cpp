// Two SDT stacks on real sockets, one in each namespace of a veth pair,
// each started and called from a thread inside its namespace: a session
// joined over the wire, then reliable wrappers of DMP PDUs on its multicast
// channel, every one delivered once and in order, and every datagram either
// side sent read cleanly by tshark's dissector.

#include "acn_sockets/support/VethPair.h"
#include "common/SkipOrFail.h"
#include "tests/acn_sdt/support/ReliableLoad.h"
#include "tests/acn_sdt/support/Tshark.h"
#include "tests/acn_sdt/support/WireStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using stacktest::VethPair;
using Side = VethPair::Side;

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// Three DMP GET_PROPERTY PDUs, each with its own header: one 4-byte
// absolute address (the first is the wrapper's number), no data.
std::vector<std::uint8_t> ThreeGets()
{
    std::vector<std::uint8_t> pdus;
    for (std::uint8_t address : {0x00, 0x10, 0x11})
        pdus.insert(pdus.end(), {0x70, 0x08, 0x01, 0x02, 0x00, 0x00, 0x01, address});
    return pdus;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string Tshark(const std::string &path, const std::string &arguments)
{
    bool ok = false;
    const std::string out =
        tshark::Run("tshark -r " + path + " --enable-heuristic acn " + arguments + " 2>/dev/null", ok);
    EXPECT_TRUE(ok) << "tshark " << arguments << " on " << path;
    return out;
}

TEST(SdtVethTest, AJoinedSessionCarriesReliableDmpWrappersThatTsharkReadsCleanly)
{
    VethPair pair;
    if (!pair.ok())
        VESK_SKIP_OR_FAIL("network namespaces unavailable: " + pair.error());
    ASSERT_TRUE(pair.addAddress(Side::A, "10.84.0.1/24")) << pair.error();
    ASSERT_TRUE(pair.addAddress(Side::B, "10.84.0.2/24")) << pair.error();
    tshark::TempPcap fileA("vesk-sdt-veth-a");
    tshark::TempPcap fileB("vesk-sdt-veth-b");
    ASSERT_FALSE(fileA.Path().empty() || fileB.Path().empty());

    WireStack::Options optionsA;
    optionsA.name = "sdt-veth-a";
    optionsA.ns = pair.ns(Side::A);
    optionsA.address = Ip(10, 84, 0, 1);
    optionsA.pcapPath = fileA.Path();
    WireStack::Options optionsB = optionsA;
    optionsB.name = "sdt-veth-b";
    optionsB.ns = pair.ns(Side::B);
    optionsB.address = Ip(10, 84, 0, 2);
    optionsB.pcapPath = fileB.Path();
    WireStack a(optionsA);
    WireStack b(optionsB);
    CID cidA;
    CID cidB;
    cidA.FromText("a1a1a1a1-0000-0000-0000-000000000001");
    cidB.FromText("b1b1b1b1-0000-0000-0000-000000000002");
    ASSERT_TRUE(a.Start(cidA)) << a.Error();
    ASSERT_TRUE(b.Start(cidB)) << b.Error();
    a.Know(b);
    b.Know(a);
    const auto logs = [&] { return a.TakeLog("A: ") + b.TakeLog("B: "); };

    CSDTSessionID session;
    ASSERT_TRUE(a.LeadSession(session)) << logs();
    EXPECT_EQ(a.TakeEvents(), std::vector<std::string>{"ConnectAccepted"});
    EXPECT_EQ(b.TakeEvents(), (std::vector<std::string>{"JoinRequest", "SessionJoined"}));

    ReliableLoadOptions load;
    load.count = 1000;
    load.payload = ThreeGets();
    load.sequenceOffset = 4;
    const LoadFigures figures = RunReliableLoad(a, b, session, load);
    EXPECT_EQ(figures.fault, "") << logs();
    EXPECT_EQ(figures.delivered, 1000u);
    EXPECT_EQ(figures.duplicates, 0u);
    EXPECT_EQ(figures.outOfOrder, 0u);
    // Nothing was lost, expired or left on either side.
    EXPECT_TRUE(a.TakeEvents().empty());
    EXPECT_TRUE(b.TakeEvents().empty());
    a.Stop();
    b.Stop();

    if (!tshark::Installed())
        VESK_SKIP_OR_FAIL("tshark not installed: the decode check skipped");
    for (const std::string *path : {&fileA.Path(), &fileB.Path()}) {
        EXPECT_EQ(Tshark(*path, "-Y '_ws.malformed || _ws.expert.severity >= \"warning\"' -T fields -e frame.number"),
                  "")
            << *path << ": frames flagged";
        EXPECT_EQ(Tshark(*path, "-Y '!acn' -T fields -e frame.number"), "") << *path << ": frames not read as ACN";
        EXPECT_FALSE(Tshark(*path, "-T fields -e frame.number").empty()) << *path << " is empty";
    }
    // The leader's wrappers went to the channel's group and were read as
    // DMP down to the addresses. Each message is three GETs, the first
    // naming the message's number; a wrapper carries one message or, when
    // sends were held back, several in a row.
    const std::vector<std::string> frames =
        Lines(Tshark(fileA.Path(), "-Y 'acn.dmp_vector == 1' -T fields -e ip.dst -e acn.dmp_actual_address"));
    std::set<std::string> groups;
    std::set<unsigned long> numbers;
    std::size_t messages = 0;
    for (const std::string &frame : frames) {
        const std::size_t tab = frame.find('\t');
        ASSERT_NE(tab, std::string::npos) << frame;
        groups.insert(frame.substr(0, tab));
        std::vector<unsigned long> addresses;
        for (std::size_t pos = tab + 1; pos < frame.size();) {
            const std::size_t comma = std::min(frame.find(',', pos), frame.size());
            addresses.push_back(std::strtoul(frame.substr(pos, comma - pos).c_str(), nullptr, 0));
            pos = comma + 1;
        }
        ASSERT_EQ(addresses.size() % 3, 0u) << frame;
        for (std::size_t i = 0; i < addresses.size(); i += 3) {
            EXPECT_EQ(addresses[i + 1], 0x110u) << frame;
            EXPECT_EQ(addresses[i + 2], 0x111u) << frame;
            numbers.insert(addresses[i]);
            ++messages;
        }
    }
    EXPECT_GE(messages, 1000u);
    ASSERT_EQ(groups.size(), 1u);
    const std::string group = *groups.begin();
    EXPECT_TRUE(group.rfind("239.", 0) == 0 || group.rfind("224.", 0) == 0) << group;
    ASSERT_EQ(numbers.size(), 1000u);
    EXPECT_EQ(*numbers.begin(), 0u);
    EXPECT_EQ(*numbers.rbegin(), 999u);
}

} // namespace
