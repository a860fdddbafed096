#include "acn/discovery/AttributeText.h"
#include "acn/discovery/CDMPDiscovery.h"
#include "acn/discovery/CTestDiscovery.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/discovery/SupplementalDatagram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(AttrTagMatchTest, FollowsTheWildcardAndWhiteSpaceRules)
{
    struct Case
    {
        const char *received;
        const char *known;
        bool match;
    };
    const Case cases[] = {
        {" CID ", "cid", true},
        {"cid", "cid", true},
        {"Acn-Fctn", "acn-fctn", true},
        {"acn - fctn", "acn-fctn", false},
        {"acn-fctn", "acn-uacn", false},
        {"acn-fct", "acn-fctn", false},
        {"acn-fctnx", "acn-fctn", false},
        {"*dmp", "csl-esta.dmp", true},
        {"*DMP", "csl-esta.dmp", true},
        {"csl*", "csl-esta.dmp", true},
        {"csl*", "acn-fctn", false},
        // The wildcard restarts the comparison after a mismatch, it does not
        // search for a suffix: "n" matches the "n" of "acn" and then stops.
        {"*n", "acn-fctn", false},
        {"*", "cid", false},
        {"**", "cid", true},
        {"a  b", "a b", true},
        {"", "", true},
        {"", "cid", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(attributes::AttrTagMatch(c.received, c.known), c.match)
            << "\"" << c.received << "\" against \"" << c.known << "\"";
}

TEST(AttrTagMatchTest, ReadsHighBytesWithoutSignTrouble)
{
    EXPECT_FALSE(attributes::AttrTagMatch("\xff\xfe", "cid"));
    EXPECT_TRUE(attributes::AttrTagMatch("\xe9t\xe9", "\xe9t\xe9"));
}

TEST(SanitizeAttrValueTest, ReplacesListSyntax)
{
    std::string text = "a(b)=c,d!<>\\~ok";
    attributes::SanitizeAttrValue(text);
    EXPECT_EQ(text, "a[b]_c_d_____ok");
}

TEST(ParseCslAddressTest, TakesOnlyUnicastWithAPortCheckedInTheText)
{
    struct Case
    {
        const char *text;
        bool taken;
    };
    const Case cases[] = {
        {"10.0.0.5:5568", true},
        {"10.0.0.5:65535", true},
        {"10.0.0.5:1", true},
        {"10.0.0.5:0", false},
        {"10.0.0.5:70000", false},
        {"10.0.0.5:655350", false},
        {"10.0.0.5", false},
        {"10.0.0.5:", false},
        {"10.0.0.256:5568", false},
        {"10.0.0:5568", false},
        {"0.0.0.0:5568", false},
        {"255.255.255.255:5568", false},
        {"224.0.0.1:5568", false},
        {"239.255.254.253:5568", false},
        {"10.0.0.5:5568x", false},
        {" 10.0.0.5:5568", false},
        {"127.0.0.1:5568", true},
    };
    for (const Case &c : cases) {
        CIPAddr address;
        EXPECT_EQ(attributes::ParseCslAddress(c.text, address), c.taken) << c.text;
    }
    CIPAddr address;
    ASSERT_TRUE(attributes::ParseCslAddress("10.0.0.5:5568", address));
    EXPECT_EQ(address.ToText(true, false), "10.0.0.5:5568");
}

TEST(DmpCslValueTest, ParsesControllerAndDcidOnlyWhenPresent)
{
    struct Case
    {
        const char *value;
        bool parsed;
        bool controller;
        bool hasDcid;
    };
    const std::string dcid = "CCDAB3D0-E139-11DF-925C-0015C5F3F612";
    const std::string device = "esta.sdt/10.0.0.5:5568;esta.dmp/d:" + dcid;
    const std::string both = "esta.sdt/10.0.0.5:5568;esta.dmp/cd:" + dcid;
    const std::string upper = "esta.sdt/10.0.0.5:5568;esta.dmp/CD:" + dcid;
    const Case cases[] = {
        {device.c_str(), true, false, true},
        {both.c_str(), true, true, true},
        {upper.c_str(), true, true, true},
        {"esta.sdt/10.0.0.5:5568;esta.dmp/c", true, true, false},
        {"esta.sdt/10.0.0.5:5568;esta.dmp/d", true, false, false},
        {"esta.sdt/10.0.0.5:5568;esta.dmp/cd", true, true, false},
        {"esta.sdt/10.0.0.5:5568;esta.dmp/d:", true, false, false},
        {"esta.sdt/10.0.0.5:5568;esta.dmp", false, false, false},
        {"esta.sdt/10.0.0.5:5568", false, false, false},
        {"esta.sdt/;esta.dmp/c", false, false, false},
        {"esta.sdt", false, false, false},
        {"esta.sdt/10.0.0.5:0;esta.dmp/c", false, false, false},
        {"esta.sdt/10.0.0.5;esta.dmp/c", false, false, false},
        {"", false, false, false},
    };
    CDMPDiscovery handler;
    for (const Case &c : cases) {
        CIPAddr address;
        void *record = reinterpret_cast<void *>(1);
        const bool parsed =
            handler.ParseCslValue(CID(), "F(x)", nullptr, c.value, address, record, "dd", {{"csl-esta.dmp.values", "v=1"}});
        ASSERT_EQ(parsed, c.parsed) << c.value;
        if (!parsed) {
            EXPECT_EQ(record, nullptr) << c.value;
            continue;
        }
        const auto *dmp = static_cast<const DMPDiscoveryRecord *>(record);
        EXPECT_EQ(dmp->controller, c.controller) << c.value;
        EXPECT_EQ(dmp->dcid != DCID(), c.hasDcid) << c.value;
        if (c.hasDcid) {
            EXPECT_EQ(dmp->dcid.ToText(), dcid) << c.value;
        }
        EXPECT_STREQ(dmp->fctn, "F[x]");
        EXPECT_STREQ(dmp->deviceDescription, "dd");
        EXPECT_STREQ(dmp->dmpValues, "v_1");
        EXPECT_EQ(address.GetPort(), 5568);
        handler.FreeData(record);
    }
}

TEST(TestCslValueTest, RoundTripsThroughItsOwnText)
{
    CTestDiscovery handler;
    TestDiscoveryRecord record;
    record.dcid.FromText("CCDAB3D0-E139-11DF-925C-0015C5F3F612");
    std::string value;
    ASSERT_TRUE(handler.BuildCslValue(CID(), CIPAddr(0, 5568, 0x0A000005), &record, value));
    EXPECT_EQ(value, "esta.sdt/10.0.0.5:5568;nrx.test/CCDAB3D0-E139-11DF-925C-0015C5F3F612");
    CIPAddr address;
    void *parsed = nullptr;
    ASSERT_TRUE(handler.ParseCslValue(CID(), "f", "u", value.c_str(), address, parsed, nullptr, {}));
    TestDiscoveryRecord expected = record;
    std::strcpy(expected.fctn, "f");
    std::strcpy(expected.uacn, "u");
    EXPECT_TRUE(handler.CompareData(parsed, &expected));
    handler.FreeData(parsed);
}

std::vector<std::uint8_t> Datagram(std::size_t listLength)
{
    std::string list(listLength, 'x');
    std::vector<std::uint8_t> out(supplemental::kDatagramSize);
    out.resize(supplemental::BuildDatagram(list.c_str(), list.size(), out.data()));
    return out;
}

TEST(SupplementalDatagramTest, SendsAtMost979Characters)
{
    EXPECT_EQ(Datagram(979).size(), 1000u);
    EXPECT_EQ(Datagram(980).size(), 0u);
    const std::vector<std::uint8_t> empty = Datagram(0);
    const std::vector<std::uint8_t> header = {0x02, 0x07, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22,
                                              0x3d, 0x00, 0x02, 0x65, 0x6e, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(empty, header);
}

TEST(SupplementalDatagramTest, ReceiveChecks)
{
    struct Case
    {
        const char *name;
        std::size_t listLength;
        std::size_t offset;  // byte to change, or 0 for none
        std::uint8_t value;
        std::size_t cutTo;   // 0: whole datagram
        bool truncated;
        bool taken;
    };
    const Case cases[] = {
        {"good", 10, 0, 0, 0, false, true},
        {"599 characters", 599, 0, 0, 0, false, true},
        {"600 characters", 600, 0, 0, 0, false, false},
        {"version 1", 10, 0, 1, 0, false, false},
        {"function 8", 10, 1, 8, 0, false, false},
        {"transaction id", 10, 11, 0x3e, 0, false, false},
        {"language tag length 5", 10, 13, 5, 0, false, true},
        {"error code set", 10, 17, 1, 0, false, true},
        {"under 20 bytes", 10, 0, 0, 19, false, false},
        {"list cut short", 10, 0, 0, 29, false, false},
        {"list without the block count", 10, 0, 0, 30, false, true},
        {"truncated", 10, 0, 0, 0, true, false},
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> datagram = Datagram(c.listLength);
        if (c.listLength >= 600) {
            // Too long to build; write the header by hand.
            datagram = Datagram(10);
            datagram.resize(20 + c.listLength + 1, 'x');
            datagram[18] = static_cast<std::uint8_t>(c.listLength >> 8);
            datagram[19] = static_cast<std::uint8_t>(c.listLength);
        }
        if (c.offset != 0 || c.value != 0)
            datagram[c.offset] = c.value;
        if (c.cutTo != 0)
            datagram.resize(c.cutTo);
        std::string list;
        EXPECT_EQ(supplemental::ParseDatagram(datagram.data(), datagram.size(), c.truncated, list), c.taken) << c.name;
        if (c.taken) {
            EXPECT_EQ(list, std::string(c.listLength, 'x')) << c.name;
        }
    }
}

} // namespace
