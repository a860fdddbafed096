#include "platform/netif/Interfaces.h"
#include "platform/netif/NetFiles.h"
#include "platform/netif/NetInterfaces.h"

#include "platform/NetifFixture.h"

#include <net/if.h>
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace platform::netif;
using netiftest::defaultRoute;
using netiftest::dotted;
using netiftest::FixtureTree;
using netiftest::ip;
using netiftest::kRouteHeader;
using netiftest::kUuid;
using netiftest::routeRow;

namespace {

std::string show(const std::optional<UnixTime> &time)
{
    return time ? std::to_string(*time) : "null";
}

std::optional<std::uint32_t> addr(const char *dotted)
{
    return ip(dotted);
}

// Compares every field so one message names all that differ.
void expectLease(const std::optional<DhcpLease> &actual, const std::optional<DhcpLease> &expected,
                 const std::string &what)
{
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (!actual)
        return;
    EXPECT_EQ(dotted(actual->server), dotted(expected->server)) << what << ": server";
    EXPECT_EQ(dotted(actual->router), dotted(expected->router)) << what << ": router";
    EXPECT_EQ(show(actual->obtained), show(expected->obtained)) << what << ": obtained";
    EXPECT_EQ(show(actual->terminates), show(expected->terminates)) << what << ": terminates";
}

DhcpLease lease(std::optional<std::uint32_t> server, std::optional<std::uint32_t> router,
                std::optional<UnixTime> obtained, std::optional<UnixTime> terminates)
{
    return DhcpLease{server, router, obtained, terminates};
}

// 2023-01-11 03:00:00 UTC, the expiry most fixtures use.
constexpr UnixTime kExpiry = 1673406000;

std::string dhclientBlock(const std::string &ifname, const char *server, const char *router,
                          const std::string &expire, const char *leaseTime = "3600")
{
    std::string block = "lease {\n";
    if (!ifname.empty())
        block += "  interface \"" + ifname + "\";\n";
    block += "  fixed-address 192.168.1.10;\n"
             "  option subnet-mask 255.255.255.0;\n"
             "  option routers " +
             std::string(router) +
             ";\n"
             "  option dhcp-lease-time " +
             leaseTime +
             ";\n"
             "  option dhcp-message-type 5;\n"
             "  option dhcp-server-identifier " +
             server +
             ";\n"
             "  option domain-name \"lan; {odd} \\\"name\\\"\";\n"
             "  renew 3 2023/01/11 02:30:00;\n"
             "  rebind 3 2023/01/11 02:52:30;\n"
             "  expire " +
             expire + ";\n}\n";
    return block;
}

} // namespace

// --- route table -------------------------------------------------------------

TEST(NetifRouteTable, ChoosesTheLowestMetricDefaultRouteOfTheInterface)
{
    struct Case
    {
        const char *name;
        std::string text;
        const char *ifname;
        std::optional<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"lowest metric of this interface, other rows ignored",
         kRouteHeader + defaultRoute("eth1", "10.0.0.1", 0) +
             defaultRoute("eth0", "192.168.1.1", 600) +
             routeRow("eth0", "192.168.1.0", "192.168.1.9", 0x3, 0, "255.255.255.0") +
             defaultRoute("eth0", "192.168.1.254", 100),
         "eth0", addr("192.168.1.254")},
        {"equal metrics keep the first row",
         kRouteHeader + defaultRoute("eth0", "192.168.1.1", 100) +
             defaultRoute("eth0", "192.168.1.2", 100),
         "eth0", addr("192.168.1.1")},
        {"route that is not up is skipped",
         kRouteHeader + routeRow("eth0", "0.0.0.0", "192.168.1.1", 0x2, 0, "0.0.0.0") +
             defaultRoute("eth0", "192.168.1.2", 50),
         "eth0", addr("192.168.1.2")},
        {"default route without a gateway gives none",
         kRouteHeader + routeRow("eth0", "0.0.0.0", "0.0.0.0", 0x1, 0, "0.0.0.0"), "eth0",
         std::nullopt},
        {"non-zero mask is not a default route",
         kRouteHeader + routeRow("eth0", "0.0.0.0", "192.168.1.1", 0x3, 0, "128.0.0.0"), "eth0",
         std::nullopt},
        {"no row for the interface", kRouteHeader + defaultRoute("eth1", "10.0.0.1", 0), "eth0",
         std::nullopt},
        {"interface name matched whole", kRouteHeader + defaultRoute("eth01", "10.0.0.1", 0),
         "eth0", std::nullopt},
        {"last row cut off is not trusted",
         kRouteHeader + defaultRoute("eth0", "192.168.1.1", 100) +
             "eth0\t00000000\t0202A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0",
         "eth0", addr("192.168.1.1")},
        {"row cut inside a field", kRouteHeader + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t10\n",
         "eth0", std::nullopt},
        {"gateway not hex",
         kRouteHeader + "eth0\t00000000\t0102A8CG\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "eth0",
         std::nullopt},
        {"metric not decimal",
         kRouteHeader + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t1a\t00000000\t0\t0\t0\n", "eth0",
         std::nullopt},
        {"header only", kRouteHeader, "eth0", std::nullopt},
        {"empty", "", "eth0", std::nullopt},
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Copied from a live little-endian machine: 010200C0 is 192.0.2.1.
        {"kernel text verbatim",
         "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT "
         "                                                      \n"
         "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0                      "
         "                                                         \n"
         "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0                      "
         "                                                         \n",
         "eth0", addr("192.0.2.1")},
#endif
    };
    for (const Case &c : cases)
        EXPECT_EQ(dotted(parseDefaultGateway(c.text, c.ifname)), dotted(c.expected)) << c.name;
}

// --- dhclient leases -----------------------------------------------------------

TEST(NetifDhclientLeases, ReadsEveryCompleteBlockInFileOrder)
{
    const std::string text =
        "# comment; with { braces\n"
        "default-duid \"\\000\\001\\000\\001,\\232\\021\\373RT\\000\\022\\064V\";\n"
        "}\n" // stray closing brace at the top
        "lease6 {\n  interface \"eth0\";\n  ia-na 1a:2b {\n    starts 1;\n  }\n}\n" +
        dhclientBlock("eth0", "192.168.1.1", "192.168.1.1,192.168.1.2", "3 2023/01/11 03:00:00") +
        dhclientBlock("wlan0", "10.0.0.1", "10.0.0.254", "epoch 1673406000; # Wed Jan 11") +
        dhclientBlock("", "172.16.0.1", "172.16.0.254", "never");

    const auto leases = parseDhclientLeases(text);
    ASSERT_EQ(leases.size(), 3u);
    EXPECT_EQ(leases[0].interface.value_or("null"), "eth0");
    expectLease(leases[0].lease,
                lease(ip("192.168.1.1"), ip("192.168.1.1"), kExpiry - 3600, kExpiry), "eth0");
    EXPECT_EQ(leases[1].interface.value_or("null"), "wlan0");
    expectLease(leases[1].lease, lease(ip("10.0.0.1"), ip("10.0.0.254"), kExpiry - 3600, kExpiry),
                "wlan0 epoch");
    EXPECT_FALSE(leases[2].interface.has_value());
    expectLease(leases[2].lease,
                lease(ip("172.16.0.1"), ip("172.16.0.254"), std::nullopt, std::nullopt),
                "never ending");
}

TEST(NetifDhclientLeases, ExpiryAndLeaseTimeForms)
{
    struct Case
    {
        const char *name;
        const char *expire;
        const char *leaseTime;
        std::optional<UnixTime> obtained;
        std::optional<UnixTime> terminates;
    };
    const Case cases[] = {
        {"weekday date time in UTC", "3 2023/01/11 03:00:00", "3600", kExpiry - 3600, kExpiry},
        {"epoch seconds", "epoch 1673406000", "3600", kExpiry - 3600, kExpiry},
        {"leap day", "4 2024/02/29 00:00:00", "60", 1709164800 - 60, 1709164800},
        {"last representable second", "5 9999/12/31 23:59:59", "1", 253402300798, 253402300799},
        {"never", "never", "4294967295", std::nullopt, std::nullopt},
        {"infinite lease time", "3 2023/01/11 03:00:00", "4294967295", std::nullopt, kExpiry},
        {"lease time longer than the epoch", "epoch 100", "3600", std::nullopt, 100},
        {"lease time not a number", "3 2023/01/11 03:00:00", "1h", std::nullopt, kExpiry},
        {"lease time too large", "3 2023/01/11 03:00:00", "4294967296", std::nullopt, kExpiry},
        {"no leap day in 2023", "3 2023/02/29 00:00:00", "60", std::nullopt, std::nullopt},
        {"month 13", "3 2023/13/01 00:00:00", "60", std::nullopt, std::nullopt},
        {"hour 24", "3 2023/01/11 24:00:00", "60", std::nullopt, std::nullopt},
        {"before 1970", "3 1969/12/31 23:59:59", "60", std::nullopt, std::nullopt},
        {"one-digit month", "3 2023/1/11 03:00:00", "60", std::nullopt, std::nullopt},
        {"weekday out of range", "7 2023/01/11 03:00:00", "60", std::nullopt, std::nullopt},
        {"time missing", "3 2023/01/11", "60", std::nullopt, std::nullopt},
        {"epoch beyond year 9999", "epoch 253402300800", "60", std::nullopt, std::nullopt},
        {"epoch negative", "epoch -5", "60", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto leases = parseDhclientLeases(
            dhclientBlock("eth0", "10.0.0.1", "10.0.0.1", c.expire, c.leaseTime));
        ASSERT_EQ(leases.size(), 1u) << c.name;
        EXPECT_EQ(show(leases[0].lease.obtained), show(c.obtained)) << c.name;
        EXPECT_EQ(show(leases[0].lease.terminates), show(c.terminates)) << c.name;
        EXPECT_EQ(dotted(leases[0].lease.server), "10.0.0.1") << c.name;
    }
}

TEST(NetifDhclientLeases, MalformedAddressesGiveNullFieldsOnly)
{
    const char *bad[] = {"300.1.1.1", "1.2.3",        "1.2.3.4.5", "01.2.3.4",
                         "1.2.3.4x",  "1..2.3",       "-1.2.3.4",  "0x1.2.3.4",
                         "1.2.3.",    "\"10.0.0.1\"", "1.2.3.4 5", "1.2.3.256"};
    for (const char *value : bad) {
        const auto leases =
            parseDhclientLeases(dhclientBlock("eth0", value, value, "3 2023/01/11 03:00:00"));
        ASSERT_EQ(leases.size(), 1u) << value;
        EXPECT_EQ(dotted(leases[0].lease.server), "null") << value;
        EXPECT_EQ(dotted(leases[0].lease.router), "null") << value;
        EXPECT_EQ(show(leases[0].lease.terminates), show(std::optional<UnixTime>(kExpiry)))
            << value;
    }
}

// Whatever point a file is cut at, exactly the blocks that closed before the
// cut come back, each with the same content as in the whole file.
TEST(NetifDhclientLeases, CutAnywhereYieldsOnlyTheBlocksClosedBeforeTheCut)
{
    const std::string first =
        "default-duid \"\\000\\001;}\";\n" +
        dhclientBlock("eth0", "192.168.1.1", "192.168.1.1", "3 2023/01/11 03:00:00");
    const std::string second =
        dhclientBlock("eth0", "192.168.1.2", "192.168.1.2", "epoch 1673406000");
    const std::string whole = first + second;
    const auto all = parseDhclientLeases(whole);
    ASSERT_EQ(all.size(), 2u);

    const std::size_t firstClosed = first.rfind('}') + 1;
    const std::size_t secondClosed = whole.rfind('}') + 1;
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        const auto leases = parseDhclientLeases(std::string_view(whole).substr(0, cut));
        const std::size_t expected = cut >= secondClosed ? 2 : cut >= firstClosed ? 1 : 0;
        ASSERT_EQ(leases.size(), expected) << "cut at " << cut;
        for (std::size_t i = 0; i < leases.size(); ++i)
            expectLease(leases[i].lease, all[i].lease, "cut at " + std::to_string(cut));
    }
}

// --- key=value leases ----------------------------------------------------------

TEST(NetifKeyValueLease, Forms)
{
    const UnixTime written = 1700000000;
    const std::string networkd = "# This is private data. Do not parse.\n"
                                 "ADDRESS=192.168.1.23\n"
                                 "NETMASK=255.255.255.0\n"
                                 "ROUTER=192.168.1.1 192.168.1.3\n"
                                 "SERVER_ADDRESS=192.168.1.2\n"
                                 "NEXT_SERVER=0.0.0.0\n"
                                 "T1=1800\n"
                                 "T2=3150\n"
                                 "LIFETIME=3600\n"
                                 "DNS=192.168.1.1\n"
                                 "CLIENTID=ff0a1b2c3d00010001\n";
    struct Case
    {
        const char *name;
        std::string text;
        std::optional<UnixTime> modified;
        std::optional<DhcpLease> expected;
    };
    const std::vector<Case> cases = {
        {"systemd-networkd", networkd, written,
         lease(ip("192.168.1.2"), ip("192.168.1.1"), written, written + 3600)},
        {"address only, as NetworkManager's own client writes it",
         "# This is private data. Do not parse.\nADDRESS=192.168.122.56\n", written,
         lease(std::nullopt, std::nullopt, written, std::nullopt)},
        {"infinite lifetime", "ADDRESS=10.0.0.5\nSERVER_ADDRESS=10.0.0.1\nLIFETIME=4294967295\n",
         written, lease(ip("10.0.0.1"), std::nullopt, written, std::nullopt)},
        {"lifetime not a number", "ADDRESS=10.0.0.5\nLIFETIME=1h\n", written,
         lease(std::nullopt, std::nullopt, written, std::nullopt)},
        {"lifetime too large", "ADDRESS=10.0.0.5\nLIFETIME=4294967296\n", written,
         lease(std::nullopt, std::nullopt, written, std::nullopt)},
        {"end of lease past year 9999", "ADDRESS=10.0.0.5\nLIFETIME=4000\n", 253402300000,
         lease(std::nullopt, std::nullopt, 253402300000, std::nullopt)},
        {"modification time before 1970", "ADDRESS=10.0.0.5\nLIFETIME=60\n", -5,
         lease(std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
        {"no modification time", networkd, std::nullopt,
         lease(ip("192.168.1.2"), ip("192.168.1.1"), std::nullopt, std::nullopt)},
        {"malformed server", "ADDRESS=10.0.0.5\nSERVER_ADDRESS=10.0.0\n", written,
         lease(std::nullopt, std::nullopt, written, std::nullopt)},
        {"server cut off in the last line", "ADDRESS=10.0.0.5\nSERVER_ADDRESS=10.0.0.1", written,
         lease(std::nullopt, std::nullopt, written, std::nullopt)},
        {"no address is no lease", "SERVER_ADDRESS=10.0.0.1\nLIFETIME=60\n", written, std::nullopt},
        {"malformed address is no lease", "ADDRESS=10.0.0.256\nSERVER_ADDRESS=10.0.0.1\n", written,
         std::nullopt},
        {"address cut off is no lease", "ADDRESS=10.0.0.5", written, std::nullopt},
        {"blank around the key is not the key", " ADDRESS=10.0.0.5\n", written, std::nullopt},
        {"empty", "", written, std::nullopt},
    };
    for (const Case &c : cases)
        expectLease(parseKeyValueLease(c.text, c.modified), c.expected, c.name);
}

// --- udev, sysfs, names, prefixes ----------------------------------------------

TEST(NetifUdevModel, PrefersTheDatabaseName)
{
    struct Case
    {
        const char *name;
        const char *text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"database name wins in any order",
         "I:2188\nE:ID_MODEL=82540EM\nE:ID_MODEL_FROM_DATABASE=82540EM Gigabit Ethernet "
         "Controller\nG:systemd\n",
         "82540EM Gigabit Ethernet Controller"},
        {"model alone", "E:ID_MODEL_ID=0x100e\nE:ID_MODEL_ENC=Some\\x20NIC\nE:ID_MODEL=Some_NIC\n",
         "Some_NIC"},
        {"empty database name falls back", "E:ID_MODEL_FROM_DATABASE=\nE:ID_MODEL=NIC\n", "NIC"},
        {"lookalike keys only", "E:ID_MODEL_ID=0x100e\nE:ID_MODEL_ENC=x\nID_MODEL=x\n",
         std::nullopt},
        {"cut-off last line", "E:ID_MODEL=NIC\nE:ID_MODEL_FROM_DATABASE=Intel", "NIC"},
        {"control character", "E:ID_MODEL_FROM_DATABASE=Bad\tName\nE:ID_MODEL=NIC\n", "NIC"},
        {"empty", "", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseUdevModel(c.text).value_or("null"), c.expected.value_or("null")) << c.name;
}

TEST(NetifSysfs, IntegerAttribute)
{
    struct Case
    {
        const char *text;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"1\n", 1},
        {"65534\n", 65534},
        {"-1\n", -1},
        {"772", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"abc\n", std::nullopt},
        {"1 \n", std::nullopt},
        {"1\n\n", std::nullopt},
        {"99999999999\n", std::nullopt},
        {"+1\n", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseSysfsInt(c.text), c.expected) << '"' << c.text << '"';
}

TEST(NetifNames, OnlyNamesTheKernelCouldGive)
{
    struct Case
    {
        std::string name;
        bool safe;
    };
    const Case cases[] = {
        {"eth0", true},
        {"enp0s31f6", true},
        {"br-lan", true},
        {"eth0.100", true},
        {"...", true},
        {std::string(15, 'a'), true},
        {std::string(16, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"../etc", false},
        {"/", false},
        {"eth0:1", false},
        {"a b", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {"a\x7f", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isSafeInterfaceName(c.name), c.safe) << '"' << c.name << '"';
}

TEST(NetifPrefix, NetmaskAndBroadcast)
{
    struct Case
    {
        int prefix;
        const char *address;
        const char *netmask;
        const char *broadcast;
    };
    const Case cases[] = {
        {0, "192.168.1.10", "0.0.0.0", "255.255.255.255"},
        {1, "192.168.1.10", "128.0.0.0", "255.255.255.255"},
        {8, "10.1.2.3", "255.0.0.0", "10.255.255.255"},
        {16, "192.168.1.10", "255.255.0.0", "192.168.255.255"},
        {24, "192.168.1.10", "255.255.255.0", "192.168.1.255"},
        {31, "192.168.1.10", "255.255.255.254", "192.168.1.11"},
        {32, "192.168.1.10", "255.255.255.255", "192.168.1.10"},
        {-1, "192.168.1.10", "null", "null"},
        {33, "192.168.1.10", "null", "null"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dotted(netmaskFromPrefix(c.prefix)), c.netmask) << "/" << c.prefix;
        EXPECT_EQ(dotted(broadcastFromPrefix(ip(c.address), c.prefix)), c.broadcast)
            << "/" << c.prefix;
    }
}

TEST(NetifTypes, TunnelAndLoopbackTypesAreLeftOut)
{
    for (int type : {768, 769, 772, 776, 778, 823, 65534})
        EXPECT_TRUE(isTunnelOrLoopbackType(type)) << type;
    // Ethernet, radiotap, InfiniBand, the numbers right next to the tunnel
    // types, and "void".
    for (int type : {1, 803, 32, 770, 777, 779, 0xFFFF, -1})
        EXPECT_FALSE(isTunnelOrLoopbackType(type)) << type;
}

// --- files under a root --------------------------------------------------------

TEST(NetifFiles, ReadCappedFileLimitsSizeAndKind)
{
    FixtureTree tree;
    tree.write("exact", std::string(kMaxFileBytes, 'x'), 1600000000);
    tree.write("over", std::string(kMaxFileBytes + 1, 'x'));
    ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);

    const auto exact = readCappedFile(tree.path("exact"));
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->text.size(), kMaxFileBytes);
    EXPECT_EQ(exact->modified, 1600000000);
    EXPECT_FALSE(readCappedFile(tree.path("over")).has_value());
    EXPECT_FALSE(readCappedFile(tree.path("fifo")).has_value()); // and returns at once
    EXPECT_FALSE(readCappedFile(tree.root()).has_value());
    EXPECT_FALSE(readCappedFile(tree.path("missing")).has_value());
}

TEST(NetifFiles, ReadersLookUnderTheRoot)
{
    FixtureTree tree;
    tree.write("sys/class/net/eth0/type", "1\n");
    tree.write("proc/net/route", kRouteHeader + defaultRoute("eth0", "192.168.1.1", 0));
    tree.write("run/udev/data/n3", "E:ID_MODEL_FROM_DATABASE=Ethernet Controller\n");
    // Trailing slashes on the root make no difference.
    for (const std::string &root : {tree.root(), tree.root() + "/", tree.root() + "//"}) {
        EXPECT_EQ(readInterfaceType(root, "eth0"), 1) << root;
        EXPECT_EQ(dotted(FindDefaultRoutes(readRouteTable(root)).GatewayOf("eth0")), "192.168.1.1") << root;
        EXPECT_EQ(readUdevModel(root, 3).value_or("null"), "Ethernet Controller") << root;
        EXPECT_FALSE(readUdevModel(root, 4).has_value()) << root;
    }
}

// The calling thread's namespace first, as the kernel shows it under
// thread-self; a tree without that file (an older kernel, a fixture) falls
// back to the process's view.
TEST(NetifFiles, RouteTableOfTheCallingThreadsNamespace)
{
    const struct
    {
        const char *name;
        bool threadSelf;
        bool process;
        const char *gateway;
    } cases[] = {
        {"both: the thread's", true, true, "10.1.1.1"},
        {"only the thread's", true, false, "10.1.1.1"},
        {"only the process's", false, true, "10.2.2.2"},
        {"neither", false, false, "null"},
    };
    for (const auto &c : cases) {
        FixtureTree tree;
        if (c.threadSelf)
            tree.write("proc/thread-self/net/route", kRouteHeader + defaultRoute("eth0", "10.1.1.1", 0));
        if (c.process)
            tree.write("proc/net/route", kRouteHeader + defaultRoute("eth0", "10.2.2.2", 0));
        EXPECT_EQ(dotted(FindDefaultRoutes(readRouteTable(tree.root())).GatewayOf("eth0")), c.gateway) << c.name;
    }
}

TEST(NetifFiles, OversizedOrUnreadableFilesGiveNothing)
{
    FixtureTree tree;
    std::string route = kRouteHeader + defaultRoute("eth0", "192.168.1.1", 0);
    route.resize(kMaxFileBytes + 1, ' ');
    tree.write("proc/net/route", route);
    tree.write("run/udev/data/n3", "E:ID_MODEL=" + std::string(kMaxFileBytes, 'x') + "\n");
    std::filesystem::create_directories(tree.path("sys/class/net/eth0/type"));

    EXPECT_TRUE(readRouteTable(tree.root()).empty());
    EXPECT_FALSE(readUdevModel(tree.root(), 3).has_value());
    EXPECT_FALSE(readInterfaceType(tree.root(), "eth0").has_value());
}

// A hostile name must not become a path: files planted where it would lead
// are never read, and a lease naming it is never handed out.
TEST(NetifFiles, HostileNamesAreNeverUsedInPaths)
{
    FixtureTree tree;
    // Where "sys/class/net/<name>/type" leads for each name below.
    tree.write("sys/class/evil/type", "1\n");
    tree.write("sys/class/net/a/b/type", "1\n");
    tree.write("sys/class/net/type", "1\n");
    tree.write("sys/class/type", "1\n");
    std::string leases;
    for (const char *name : {"../evil", "a/b", ".", ".."})
        leases += dhclientBlock(name, "10.9.9.9", "10.9.9.9", "3 2023/01/11 03:00:00");
    tree.write("var/lib/dhcp/dhclient.leases", leases);

    for (const std::string name : {"../evil", "a/b", ".", ".."}) {
        EXPECT_FALSE(readInterfaceType(tree.root(), name).has_value()) << name;
        EXPECT_FALSE(findDhcpLease(tree.root(), name, 3).has_value()) << name;
    }
    // The index 0 belongs to no interface, so its files are not read either.
    tree.write("run/udev/data/n0", "E:ID_MODEL=NIC\n");
    tree.write("run/systemd/netif/leases/0", "ADDRESS=10.0.0.5\nSERVER_ADDRESS=10.0.0.1\n");
    EXPECT_FALSE(readUdevModel(tree.root(), 0).has_value());
    EXPECT_FALSE(findDhcpLease(tree.root(), "eth0", 0).has_value());
}

TEST(NetifFiles, FindsTheLeaseOfEachClient)
{
    const UnixTime written = 1700000000;
    const std::string nm = "var/lib/NetworkManager/";
    const std::string uuid = kUuid;
    struct File
    {
        std::string path;
        std::string text;
        std::optional<UnixTime> modified = std::nullopt;
    };
    struct Case
    {
        const char *name;
        std::vector<File> files;
        const char *ifname;
        std::optional<DhcpLease> expected;
    };
    const std::string eth0Block =
        dhclientBlock("eth0", "192.168.1.1", "192.168.1.254", "3 2023/01/11 03:00:00");
    const std::string anonymousBlock =
        dhclientBlock("", "192.168.1.1", "192.168.1.254", "3 2023/01/11 03:00:00");
    const DhcpLease eth0Lease =
        lease(ip("192.168.1.1"), ip("192.168.1.254"), kExpiry - 3600, kExpiry);
    const std::string keyValue =
        "ADDRESS=10.0.0.5\nSERVER_ADDRESS=10.0.0.1\nROUTER=10.0.0.254\nLIFETIME=600\n";
    const DhcpLease keyValueLease = lease(ip("10.0.0.1"), ip("10.0.0.254"), written, written + 600);

    const std::vector<Case> cases = {
        {"dhclient's shared file, block naming the interface",
         {{"var/lib/dhcp/dhclient.leases",
           dhclientBlock("wlan0", "10.0.0.1", "10.0.0.1", "epoch 1999999999") + eth0Block}},
         "eth0",
         eth0Lease},
        {"ifupdown's per-interface file, block without a name",
         {{"var/lib/dhcp/dhclient.eth0.leases", anonymousBlock}},
         "eth0",
         eth0Lease},
        {"another interface's file, block without a name",
         {{"var/lib/dhcp/dhclient.wlan0.leases", anonymousBlock}},
         "eth0",
         std::nullopt},
        {"dhclient6 files are not IPv4 leases",
         {{"var/lib/dhcp/dhclient6.leases", eth0Block}},
         "eth0",
         std::nullopt},
        {"NetworkManager with dhclient",
         {{nm + "dhclient-" + uuid + "-eth0.lease", anonymousBlock}},
         "eth0",
         eth0Lease},
        {"NetworkManager's own client",
         {{nm + "internal-" + uuid + "-eth0.lease", keyValue, written}},
         "eth0",
         keyValueLease},
        {"NetworkManager lease of br-lan is not lan's",
         {{nm + "internal-" + uuid + "-br-lan.lease", keyValue, written}},
         "lan",
         std::nullopt},
        {"NetworkManager name without a uuid",
         {{nm + "internal-x-eth0.lease", keyValue, written}},
         "eth0",
         std::nullopt},
        {"NetworkManager IPv6 lease",
         {{nm + "internal6-" + uuid + "-eth0.lease", keyValue, written}},
         "eth0",
         std::nullopt},
        {"systemd-networkd by index",
         {{"run/systemd/netif/leases/3", keyValue, written}},
         "eth0",
         keyValueLease},
        {"systemd-networkd of another index",
         {{"run/systemd/netif/leases/4", keyValue, written}},
         "eth0",
         std::nullopt},
        {"the lease ending last wins",
         {{"var/lib/dhcp/dhclient.leases", eth0Block},
          {"run/systemd/netif/leases/3", keyValue, kExpiry}},
         "eth0",
         lease(ip("10.0.0.1"), ip("10.0.0.254"), kExpiry, kExpiry + 600)},
        {"the later of equal endings wins",
         {{"var/lib/dhcp/dhclient.leases",
           eth0Block + dhclientBlock("eth0", "192.168.1.2", "192.168.1.2", "epoch 1673406000")}},
         "eth0",
         lease(ip("192.168.1.2"), ip("192.168.1.2"), kExpiry - 3600, kExpiry)},
        {"truncated dhclient file",
         {{"var/lib/dhcp/dhclient.leases", eth0Block.substr(0, 200)}},
         "eth0",
         std::nullopt},
        {"oversized dhclient file",
         {{"var/lib/dhcp/dhclient.leases", eth0Block + std::string(kMaxFileBytes, '#')}},
         "eth0",
         std::nullopt},
        {"key-value lease without an address",
         {{"run/systemd/netif/leases/3", "LIFETIME=600\n"}},
         "eth0",
         std::nullopt},
        {"no lease files", {}, "eth0", std::nullopt},
    };
    for (const Case &c : cases) {
        FixtureTree tree;
        for (const File &f : c.files)
            tree.write(f.path, f.text, f.modified);
        expectLease(findDhcpLease(tree.root(), c.ifname, 3), c.expected, c.name);
    }
}

// --- text lines ------------------------------------------------------------------

TEST(NetifLines, OnlyLinesEndedByANewlineCount)
{
    const struct
    {
        const char *name;
        std::string_view text;
        std::vector<std::string_view> lines;
    } cases[] = {
        {"empty", "", {}},
        {"no newline at all", "eth0 1 2", {}},
        {"one line", "a b\n", {"a b"}},
        {"last line cut off", "a\nb", {"a"}},
        {"empty lines kept", "\n\na\n", {"", "", "a"}},
        {"carriage return is the line's", "a\r\n", {"a\r"}},
        {"NUL inside a line", std::string_view("a\0b\n", 4), {std::string_view("a\0b", 3)}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(completeLines(c.text), c.lines) << c.name;
}

// --- one address list, two views ---------------------------------------------

// An address list as the kernel orders it (links first, then addresses,
// an alias among them), and both views built from it.
TEST(NetifEntries, AdapterListAndStackTableComeFromOneList)
{
    using Kind = InterfaceEntry::Kind;
    const unsigned up = IFF_UP | IFF_RUNNING;
    const auto make = [](const char *name, unsigned flags, Kind kind, unsigned ifindex,
                         std::optional<std::uint32_t> address = std::nullopt,
                         std::optional<std::uint32_t> netmask = std::nullopt) {
        InterfaceEntry e;
        e.name = name;
        e.flags = flags;
        e.kind = kind;
        e.ifindex = ifindex;
        if (kind == Kind::Link)
            e.hardwareAddress = {2, 0, 0, 0, 0, static_cast<std::uint8_t>(ifindex)};
        e.address = address.value_or(0);
        e.netmask = netmask;
        return e;
    };
    const std::vector<InterfaceEntry> entries = {
        make("lo", up | IFF_LOOPBACK, Kind::Link, 1),
        make("eth1", IFF_UP, Kind::Link, 3),
        make("eth0", up, Kind::Link, 2),
        make("lo", up | IFF_LOOPBACK, Kind::IPv4, 1, ip("127.0.0.1"), ip("255.0.0.0")),
        make("eth0", up, Kind::IPv4, 2, ip("192.168.1.5"), ip("255.255.255.0")),
        // "eth0:1", folded into eth0 when the list was copied.
        make("eth0", up, Kind::IPv4, 2, ip("10.0.0.5"), std::nullopt),
        make("eth1", IFF_UP, Kind::IPv4, 3, ip("172.16.0.5"), ip("255.255.0.0")),
        make("eth0", up, Kind::Other, 2),
        // Gone between the link list and the address list.
        make("veth9", up, Kind::IPv4, 0, ip("10.9.9.9"), ip("255.0.0.0")),
    };

    const std::vector<Interface> adapters = interfacesFromEntries(entries);
    ASSERT_EQ(adapters.size(), 4u);
    const struct
    {
        const char *name;
        unsigned ifindex;
        bool up, loopback;
        const char *ipv4;
        std::optional<int> prefix;
    } expected[] = {
        {"lo", 1, true, true, "127.0.0.1", 8},
        {"eth1", 3, false, false, "172.16.0.5", 16},
        {"eth0", 2, true, false, "192.168.1.5", 24},
        {"veth9", 0, true, false, "10.9.9.9", 8},
    };
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const auto &want = expected[i];
        EXPECT_EQ(adapters[i].name, want.name) << i;
        EXPECT_EQ(adapters[i].ifindex, want.ifindex) << want.name;
        EXPECT_EQ(adapters[i].up, want.up) << want.name << ": IFF_RUNNING too";
        EXPECT_EQ(adapters[i].loopback, want.loopback) << want.name;
        EXPECT_EQ(dotted(adapters[i].ipv4), want.ipv4) << want.name << ": the first address";
        EXPECT_EQ(adapters[i].prefixLength, want.prefix) << want.name;
    }

    const NetInterfaceTable table = BuildNetInterfaceTable(entries, {});
    ASSERT_EQ(table.interfaces.size(), 2u) << "no loopback, nothing gone";
    const NetInterface &eth0 = table.interfaces[0];
    const NetInterface &eth1 = table.interfaces[1];
    EXPECT_EQ(eth0.name, "eth0") << "ascending ifindex";
    EXPECT_EQ(eth1.name, "eth1");
    ASSERT_EQ(eth0.addresses.size(), 2u) << "the alias is eth0's second address";
    EXPECT_EQ(eth0.addresses[0].address, ip("192.168.1.5"));
    EXPECT_EQ(eth0.addresses[1].address, ip("10.0.0.5"));
    EXPECT_EQ(eth0.addresses[1].netmask, 0u) << "no netmask reads as 0.0.0.0";
    EXPECT_EQ(eth0.hardwareAddress, (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 2}));
    EXPECT_EQ(eth1.addresses.size(), 1u) << "a link that is not running still has its address";
    EXPECT_EQ(table.defaultIfindex, 0u) << "no route table";
}

// --- the live system -----------------------------------------------------------

TEST(NetifSystem, InterfaceListHasLoopbackWithItsAddress)
{
    const auto interfaces = SystemInterfaceSource().interfaces();
    std::set<std::string> names;
    const Interface *lo = nullptr;
    for (const Interface &i : interfaces) {
        EXPECT_TRUE(names.insert(i.name).second) << "listed twice: " << i.name;
        EXPECT_EQ(i.name.find(':'), std::string::npos) << "alias label as a name: " << i.name;
        EXPECT_EQ(i.ifindex, if_nametoindex(i.name.c_str())) << i.name;
        if (i.name == "lo")
            lo = &i;
    }
    ASSERT_NE(lo, nullptr);
    EXPECT_TRUE(lo->loopback);
    if (lo->up) {
        EXPECT_EQ(dotted(lo->ipv4), "127.0.0.1");
        EXPECT_EQ(lo->prefixLength, 8);
    }
}

TEST(NetifSystem, HostNameIsTheNodeName)
{
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(hostName(), names.nodename);
}
