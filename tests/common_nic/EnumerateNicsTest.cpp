#include "common/nic/NicInfo.h"

#include "platform/NetifFixture.h"
#include "platform/netif/Interfaces.h"
#include "platform/netif/NetFiles.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

using netiftest::defaultRoute;
using netiftest::FixtureTree;
using netiftest::ip;
using netiftest::kRouteHeader;
using netiftest::kUuid;
using platform::netif::Interface;

namespace {

class FakeInterfaces : public platform::netif::InterfaceSource
{
public:
    explicit FakeInterfaces(std::vector<Interface> list) : m_list(std::move(list)) {}
    std::vector<Interface> interfaces() const override { return m_list; }

private:
    std::vector<Interface> m_list;
};

Interface up(const std::string &name, unsigned ifindex, std::optional<const char *> address,
             std::optional<int> prefix = 24)
{
    Interface i;
    i.name = name;
    i.ifindex = ifindex;
    i.up = true;
    if (address) {
        i.ipv4 = ip(*address);
        i.prefixLength = prefix;
    }
    return i;
}

Interface down(const std::string &name, unsigned ifindex)
{
    Interface i = up(name, ifindex, "192.168.7.7");
    i.up = false;
    return i;
}

const QString kHost = QStringLiteral("bench-host");

QList<NicInfo> enumerate(const FixtureTree &tree, std::vector<Interface> list)
{
    return enumerateNics(FakeInterfaces(std::move(list)), QString::fromStdString(tree.root()),
                         kHost);
}

const NicInfo *find(const QList<NicInfo> &nics, const QString &name)
{
    for (const NicInfo &nic : nics) {
        if (nic.name == name)
            return &nic;
    }
    return nullptr;
}

QStringList names(const QList<NicInfo> &nics)
{
    QStringList out;
    for (const NicInfo &nic : nics)
        out << nic.name;
    return out;
}

std::string text(const QHostAddress &address)
{
    return address.isNull() ? "null" : address.toString().toStdString();
}

std::string text(const QStringList &list)
{
    return list.join(',').toStdString();
}

// Seconds since 1970 of a time that must be local; "null" for none.
std::string text(const QDateTime &time)
{
    if (time.isNull())
        return "null";
    return (time.timeSpec() == Qt::LocalTime ? "" : "not local: ") +
           std::to_string(time.toSecsSinceEpoch());
}

const std::string kNetworkdLease = "ADDRESS=192.168.1.23\n"
                                   "ROUTER=192.168.1.1\n"
                                   "SERVER_ADDRESS=192.168.1.2\n"
                                   "LIFETIME=3600\n";
constexpr std::int64_t kWritten = 1700000000;

} // namespace

TEST(EnumerateNics, NetmaskAndBroadcastFollowThePrefix)
{
    struct Case
    {
        const char *name;
        const char *address;
        std::optional<int> prefix;
        const char *netmask;
        const char *broadcast;
    };
    const Case cases[] = {
        {"/24", "192.168.1.10", 24, "255.255.255.0", "192.168.1.255"},
        {"/16", "192.168.1.10", 16, "255.255.0.0", "192.168.255.255"},
        {"/8", "10.1.2.3", 8, "255.0.0.0", "10.255.255.255"},
        {"/0", "192.168.1.10", 0, "0.0.0.0", "255.255.255.255"},
        {"/32", "192.168.1.10", 32, "255.255.255.255", "192.168.1.10"},
        {"/31", "192.168.1.10", 31, "255.255.255.254", "192.168.1.11"},
        {"no prefix", "192.168.1.10", std::nullopt, "null", "null"},
        {"prefix out of range", "192.168.1.10", 33, "null", "null"},
    };
    FixtureTree tree;
    for (const Case &c : cases) {
        const auto nics = enumerate(tree, {up("eth0", 2, c.address, c.prefix)});
        ASSERT_EQ(nics.size(), 1) << c.name;
        EXPECT_EQ(text(nics[0].address), c.address) << c.name;
        EXPECT_EQ(text(nics[0].netmask), c.netmask) << c.name;
        EXPECT_EQ(text(nics[0].broadcast), c.broadcast) << c.name;
    }
}

TEST(EnumerateNics, DownAdapterCarriesNamesOnly)
{
    FixtureTree tree;
    // Everything an up adapter would take its data from is there.
    tree.write("proc/net/route", kRouteHeader + defaultRoute("eth0", "192.168.7.1", 0));
    tree.write("run/systemd/netif/leases/2", kNetworkdLease, kWritten);
    tree.write("run/udev/data/n2", "E:ID_MODEL_FROM_DATABASE=Ethernet Controller\n");

    const auto nics = enumerate(tree, {down("eth0", 2)});
    ASSERT_EQ(nics.size(), 1);
    const NicInfo &nic = nics[0];
    EXPECT_EQ(nic.name, "eth0");
    EXPECT_EQ(nic.description, "Ethernet Controller (eth0)");
    EXPECT_EQ(nic.hostName, kHost);
    for (const QHostAddress *a :
         {&nic.address, &nic.netmask, &nic.defaultGateway, &nic.dhcpServer, &nic.broadcast})
        EXPECT_EQ(text(*a), "null");
    EXPECT_TRUE(nic.leaseObtained.isNull());
    EXPECT_TRUE(nic.leaseTerminates.isNull());
}

TEST(EnumerateNics, LoopbackAndTunnelsAreNeverListed)
{
    struct Case
    {
        const char *name;
        std::optional<std::string> type; // content of sys/class/net/<if>/type
        bool listed;
    };
    const Case cases[] = {
        {"ipip", "768\n", false},       {"ip6tnl", "769\n", false}, {"lotype", "772\n", false},
        {"sit", "776\n", false},        {"gre", "778\n", false},    {"ip6gre", "823\n", false},
        {"tun", "65534\n", false},      {"ether", "1\n", true},     {"wlan", "1\n", true},
        {"notype", std::nullopt, true}, {"badtype", "768", true}, // cut off: unknown, not a tunnel
    };
    FixtureTree tree;
    std::vector<Interface> list;
    QStringList expected;
    unsigned index = 10;
    for (const Case &c : cases) {
        if (c.type)
            tree.write(std::string("sys/class/net/") + c.name + "/type", *c.type);
        list.push_back(up(c.name, index++, "10.0.0.1"));
        Interface stopped = down(std::string(c.name) + "-d", index++);
        if (c.type)
            tree.write("sys/class/net/" + stopped.name + "/type", *c.type);
        list.push_back(stopped);
        if (c.listed)
            expected << c.name << QString::fromStdString(stopped.name);
    }
    Interface lo = up("lo", 1, "127.0.0.1", 8);
    lo.loopback = true;
    list.push_back(lo);
    Interface loDown = down("lo2", 2);
    loDown.loopback = true;
    list.push_back(loDown);

    auto listed = names(enumerate(tree, list));
    listed.sort();
    expected.sort();
    EXPECT_EQ(text(listed), text(expected));
}

TEST(EnumerateNics, AdapterWaitingForAnAddressNeedsADhcpServer)
{
    struct Case
    {
        const char *name;
        std::optional<const char *> address;
        std::optional<std::string> networkdLease;
        const char *expectedServer; // nullptr: not listed
    };
    const Case cases[] = {
        {"0.0.0.0 without a lease", "0.0.0.0", std::nullopt, nullptr},
        {"0.0.0.0 with a server", "0.0.0.0", kNetworkdLease, "192.168.1.2"},
        {"0.0.0.0 with a lease naming no server", "0.0.0.0", "ADDRESS=192.168.1.23\n", nullptr},
        {"no address yet, with a server", std::nullopt, kNetworkdLease, "192.168.1.2"},
        {"no address yet, no lease", std::nullopt, std::nullopt, nullptr},
        {"address without a lease", "10.0.0.5", std::nullopt, "null"},
        {"address with a lease naming no server", "10.0.0.5", "ADDRESS=10.0.0.5\n", "null"},
    };
    for (const Case &c : cases) {
        FixtureTree tree;
        if (c.networkdLease)
            tree.write("run/systemd/netif/leases/2", *c.networkdLease, kWritten);
        const auto nics = enumerate(tree, {up("eth0", 2, c.address)});
        if (!c.expectedServer) {
            EXPECT_TRUE(nics.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(nics.size(), 1) << c.name;
        EXPECT_EQ(text(nics[0].address), c.address.value_or("0.0.0.0")) << c.name;
        EXPECT_EQ(text(nics[0].dhcpServer), c.expectedServer) << c.name;
        if (!c.address) {
            EXPECT_EQ(text(nics[0].netmask), "null") << c.name;
            EXPECT_EQ(text(nics[0].broadcast), "null") << c.name;
        }
    }
}

TEST(EnumerateNics, LeaseDataOnlyForAdaptersHoldingALease)
{
    FixtureTree tree;
    tree.write("proc/net/route", kRouteHeader + defaultRoute("eth0", "192.168.1.254", 100) +
                                     defaultRoute("eth1", "10.1.0.254", 100) +
                                     defaultRoute("eth1", "10.1.0.253", 50) +
                                     defaultRoute("eth2", "172.16.0.254", 0));
    // eth0: systemd-networkd; the route table's gateway loses to the lease's.
    tree.write("run/systemd/netif/leases/2", kNetworkdLease, kWritten);
    // eth1: static, though dhclient's file holds a lease of another adapter.
    tree.write("var/lib/dhcp/dhclient.leases",
               "lease {\n  interface \"eth9\";\n  option dhcp-server-identifier 10.9.9.9;\n"
               "  option routers 10.9.9.1;\n  option dhcp-lease-time 60;\n"
               "  expire epoch 1700000060;\n}\n");
    // eth2: NetworkManager's own client, no router: the route table tells.
    tree.write(std::string("var/lib/NetworkManager/internal-") + kUuid + "-eth2.lease",
               "ADDRESS=172.16.0.5\nSERVER_ADDRESS=172.16.0.1\nLIFETIME=7200\n", kWritten);

    const auto nics = enumerate(tree, {up("eth0", 2, "192.168.1.23"), up("eth1", 3, "10.1.0.5"),
                                       up("eth2", 4, "172.16.0.5", 16)});
    ASSERT_EQ(nics.size(), 3);

    struct Expected
    {
        const char *name;
        const char *gateway;
        const char *server;
        std::string obtained;
        std::string terminates;
    };
    const Expected expected[] = {
        {"eth0", "192.168.1.1", "192.168.1.2", std::to_string(kWritten),
         std::to_string(kWritten + 3600)},
        {"eth1", "10.1.0.253", "null", "null", "null"},
        {"eth2", "172.16.0.254", "172.16.0.1", std::to_string(kWritten),
         std::to_string(kWritten + 7200)},
    };
    for (const Expected &e : expected) {
        const NicInfo *nic = find(nics, e.name);
        ASSERT_NE(nic, nullptr) << e.name;
        EXPECT_EQ(text(nic->defaultGateway), e.gateway) << e.name;
        EXPECT_EQ(text(nic->dhcpServer), e.server) << e.name;
        EXPECT_EQ(text(nic->leaseObtained), e.obtained) << e.name;
        EXPECT_EQ(text(nic->leaseTerminates), e.terminates) << e.name;
        EXPECT_EQ(nic->hostName, kHost) << e.name;
    }
}

TEST(EnumerateNics, BrokenFilesGiveNullFields)
{
    struct File
    {
        std::string path;
        std::string text;
    };
    struct Case
    {
        const char *name;
        std::vector<File> files;
        const char *description;
        const char *gateway;
        const char *server;
    };
    const std::string route = kRouteHeader + defaultRoute("eth0", "192.168.1.254", 0);
    std::string oversizedRoute = route;
    oversizedRoute.resize(platform::netif::kMaxFileBytes + 1, ' ');
    const std::string dhclient = "lease {\n  interface \"eth0\";\n"
                                 "  option dhcp-server-identifier 192.168.1.2;\n"
                                 "  option routers 192.168.1.1;\n}\n";

    const Case cases[] = {
        {"route table cut inside the row",
         {{"proc/net/route", route.substr(0, kRouteHeader.size() + 20)}},
         "eth0",
         "null",
         "null"},
        {"route table oversized", {{"proc/net/route", oversizedRoute}}, "eth0", "null", "null"},
        {"route table garbage",
         {{"proc/net/route", "\x01\x02 eth0 \xff\n\n\t"}},
         "eth0",
         "null",
         "null"},
        {"lease cut off: not a DHCP adapter",
         {{"proc/net/route", route}, {"var/lib/dhcp/dhclient.leases", dhclient.substr(0, 60)}},
         "eth0",
         "192.168.1.254",
         "null"},
        {"lease oversized: not a DHCP adapter",
         {{"proc/net/route", route},
          {"var/lib/dhcp/dhclient.leases",
           dhclient + std::string(platform::netif::kMaxFileBytes, ' ')}},
         "eth0",
         "192.168.1.254",
         "null"},
        {"lease with a malformed server",
         {{"proc/net/route", route},
          {"var/lib/dhcp/dhclient.leases",
           "lease {\n  interface \"eth0\";\n  option dhcp-server-identifier 192.168.1.;\n}\n"}},
         "eth0",
         "192.168.1.254",
         "null"},
        {"udev entry cut off",
         {{"run/udev/data/n2", "E:ID_MODEL_FROM_DATABASE=Ether"}},
         "eth0",
         "null",
         "null"},
        {"udev entry oversized",
         {{"run/udev/data/n2",
           "E:ID_MODEL=NIC\n" + std::string(platform::netif::kMaxFileBytes, 'x') + "\n"}},
         "eth0",
         "null",
         "null"},
    };
    for (const Case &c : cases) {
        FixtureTree tree;
        for (const File &f : c.files)
            tree.write(f.path, f.text);
        const auto nics = enumerate(tree, {up("eth0", 2, "192.168.1.23")});
        ASSERT_EQ(nics.size(), 1) << c.name;
        EXPECT_EQ(nics[0].description, c.description) << c.name;
        EXPECT_EQ(text(nics[0].address), "192.168.1.23") << c.name;
        EXPECT_EQ(text(nics[0].defaultGateway), c.gateway) << c.name;
        EXPECT_EQ(text(nics[0].dhcpServer), c.server) << c.name;
        EXPECT_TRUE(nics[0].leaseObtained.isNull()) << c.name;
        EXPECT_TRUE(nics[0].leaseTerminates.isNull()) << c.name;
    }
}

TEST(EnumerateNics, SortedStablyByDescription)
{
    struct Case
    {
        const char *name;
        std::vector<std::pair<std::string, std::optional<std::string>>> adapters; // name, model
        const char *expectedOrder;
    };
    const Case cases[] = {
        {"descending input", {{"B", std::nullopt}, {"A", std::nullopt}}, "A,B"},
        {"model decides, not the name",
         {{"eth0", "Zeta NIC"}, {"eth1", "Alpha NIC"}, {"wlan0", std::nullopt}},
         "eth1,eth0,wlan0"},
        {"upper case before lower case", {{"a", std::nullopt}, {"B", std::nullopt}}, "B,a"},
        {"code units, not locale",
         {{"eth0", "\xc3\xa9"
                   "clair"},
          {"eth1", "fast"}},
         "eth1,eth0"},
        {"equal descriptions keep their order",
         {{"x", std::nullopt},
          {"b", std::nullopt},
          {"x", std::nullopt},
          {"a", std::nullopt},
          {"x", std::nullopt}},
         "a,b,x,x,x"},
    };
    // Enough equal descriptions that an unstable sort would reorder them.
    Case many{"many equal descriptions", {}, ""};
    std::string manyOrder;
    for (int i = 0; i < 40; ++i)
        many.adapters.push_back({i % 3 ? "y" : "x", std::nullopt});
    for (int i = 0; i < 40; ++i)
        manyOrder += i < 14 ? "x," : "y,";
    manyOrder.pop_back();
    many.expectedOrder = manyOrder.c_str();

    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back(many);
    for (const Case &c : all) {
        FixtureTree tree;
        std::vector<Interface> list;
        unsigned index = 2;
        for (const auto &[name, model] : c.adapters) {
            if (model)
                tree.write("run/udev/data/n" + std::to_string(index),
                           "E:ID_MODEL=" + *model + "\n");
            // The last octet records the input position, to check ties.
            const std::string address = "10.0.0." + std::to_string(index);
            list.push_back(up(name, index++, address.c_str()));
        }
        const auto nics = enumerate(tree, list);
        EXPECT_EQ(text(names(nics)), c.expectedOrder) << c.name;
        for (int i = 1; i < nics.size(); ++i) {
            if (nics[i - 1].description == nics[i].description) {
                EXPECT_LT(nics[i - 1].address.toIPv4Address(), nics[i].address.toIPv4Address())
                    << c.name << ": tie reordered";
            }
        }
    }
}

TEST(EnumerateNics, HostileNamesAreNotListed)
{
    FixtureTree tree;
    // What a hostile name would find if it were used as a path: a model, a
    // lease and a type that says "not a tunnel".
    tree.write("sys/class/evil/type", "1\n");
    tree.write("var/lib/dhcp/dhclient.leases",
               "lease {\n  interface \"../evil\";\n  option dhcp-server-identifier 10.9.9.9;\n}\n");
    const std::vector<std::string> hostile = {"../evil", "a/b",       ".", "..",
                                              "eth0:1",  "tab\tname", "",  std::string(16, 'n')};
    std::vector<Interface> list;
    for (const std::string &name : hostile)
        list.push_back(up(name, 5, "0.0.0.0"));
    for (const std::string &name : hostile)
        list.push_back(up(name, 6, "10.0.0.6"));
    list.push_back(up("eth0", 2, "10.0.0.2"));

    EXPECT_EQ(text(names(enumerate(tree, list))), "eth0");
}

TEST(EnumerateNics, LiveSystemListsNoLoopback)
{
    const auto nics = enumerateNics();
    const std::string host = platform::netif::hostName();
    for (int i = 0; i < nics.size(); ++i) {
        const NicInfo &nic = nics[i];
        EXPECT_NE(nic.name, "lo");
        EXPECT_FALSE(nic.address.isLoopback()) << nic.name.toStdString();
        EXPECT_TRUE(nic.description.contains(nic.name)) << nic.name.toStdString();
        EXPECT_EQ(nic.hostName.toStdString(), host) << nic.name.toStdString();
        if (i > 0) {
            EXPECT_LE(nics[i - 1].description, nic.description);
        }
    }
}
