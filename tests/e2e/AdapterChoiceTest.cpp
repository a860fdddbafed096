// The adapter veskconfig stores is the one veskserver's network link uses:
// the server's namespace has two adapters, v0 (192.0.2.1/24) and w0
// (198.51.100.1/24), each a veth pair into a namespace of its own where a
// peer listens on 0.0.0.0:2201 for the link information the server
// broadcasts.

#include "E2eTest.h"

#include "e2e/support/EventPump.h"

#include <QFile>

namespace e2e {
namespace {

const QString kAdapterKey = QStringLiteral("Network adapter");
const QString kStorePath = QStringLiteral("/Corvane/Vesk Server.conf");

class AdapterChoiceTest : public E2eTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(E2eTest::SetUp());
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(addLan(vSide, "v0", "v1", "192.0.2"));
        ASSERT_NO_FATAL_FAILURE(addLan(wSide, "w0", "w1", "198.51.100"));
    }

    // A veth pair from the server's namespace (serverEnd, <net>.1/24) into a
    // new namespace (peerEnd, <net>.2/24).
    void addLan(std::unique_ptr<NetNamespace> &lan, const char *serverEnd, const char *peerEnd,
                const char *net)
    {
        lan = std::make_unique<NetNamespace>();
        ASSERT_TRUE(lan->isValid()) << lan->error().toStdString();
        NetNamespace &own = serverNamespace();
        const QString server = QString::fromLatin1(serverEnd);
        const QString peer = QString::fromLatin1(peerEnd);
        const QString prefix = QString::fromLatin1(net);
        ASSERT_TRUE(own.ip({"link", "add", server, "type", "veth", "peer", "name", peer, "netns",
                            lan->name()}))
            << own.error().toStdString();
        ASSERT_TRUE(own.ip({"addr", "add", prefix + QStringLiteral(".1/24"), "dev", server}));
        ASSERT_TRUE(lan->ip({"addr", "add", prefix + QStringLiteral(".2/24"), "dev", peer}));
        ASSERT_TRUE(lan->ip({"link", "set", peer, "up"}));
        ASSERT_TRUE(own.ip({"link", "set", server, "up"}));
        // The server lists only adapters that are up and running.
        ASSERT_TRUE(pumpUntil(
            [&] {
                return own.ipOutput({"-o", "link", "show", "dev", server})
                    .contains(QLatin1String("state UP"));
            },
            kPrompt))
            << serverEnd << " never came up";
    }

    std::unique_ptr<VeskPeer> listenerIn(NetNamespace &lan)
    {
        auto peer = std::make_unique<VeskPeer>(0x40, QHostAddress(), kNetworkPort);
        EXPECT_TRUE(peer->bind(lan, QHostAddress(QHostAddress::AnyIPv4), kNetworkPort))
            << peer->errorString().toStdString();
        return peer;
    }

    QByteArray storeFile()
    {
        QFile file(home().configHome() + kStorePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<NetNamespace> vSide;
    std::unique_ptr<NetNamespace> wSide;
};

TEST_F(AdapterChoiceTest, StoredAdapterCarriesTheLinkInformation)
{
    auto vListener = listenerIn(*vSide);
    auto wListener = listenerIn(*wSide);
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")},
                                        {{kAdapterKey, QStringLiteral("w0")},
                                         {QStringLiteral("Ravlo Network Timeout"), -1}}));
    // The line veskconfig writes for w0.
    ASSERT_EQ(storeFile().toStdString(),
              "[General]\nNetwork%20adapter=w0\nRavlo%20Network%20Timeout=-1\n");

    auto local = loopbackPeer(0x10, kLocalPort);
    const QByteArray linkInfo = local->announcement();
    local->announceEvery(1s);
    ASSERT_TRUE(pumpUntil([&] { return wListener->countOf(linkInfo) >= 2; }, 10s))
        << "link information heard on the w0 side: " << wListener->countOf(linkInfo);
    for (const Datagram &d : wListener->received()) {
        EXPECT_EQ(d.destination, QHostAddress(QStringLiteral("198.51.100.255")))
            << d.destination.toString().toStdString();
        EXPECT_EQ(d.sender, QHostAddress(QStringLiteral("198.51.100.1")));
    }
    // Two broadcasts went out on w0 meanwhile; any for v0 would have left
    // beside them.
    vListener->drainNow();
    EXPECT_EQ(vListener->count(), 0u) << "the v0 side heard the server";
}

TEST_F(AdapterChoiceTest, AutomaticChoiceTakesTheDefaultRoutesAdapter)
{
    ASSERT_TRUE(serverNamespace().ip({"route", "add", "default", "via", "192.0.2.2"}));
    auto vListener = listenerIn(*vSide);
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")},
                                        {{kAdapterKey, QVariant()},
                                         {QStringLiteral("Ravlo Network Timeout"), -1}}));
    ASSERT_TRUE(storeFile().contains("Network%20adapter=@Invalid()\n")) << storeFile().constData();

    ASSERT_TRUE(server().waitForErrorLine(
        QStringLiteral("no default adapter was given, therefore we use v0"), 1, kPrompt))
        << server().describe();
    auto local = loopbackPeer(0x10, kLocalPort);
    const QByteArray linkInfo = local->announcement();
    local->announceEvery(1s);
    ASSERT_TRUE(pumpUntil([&] { return vListener->countOf(linkInfo) >= 1; }, 10s))
        << "no link information on the v0 side";
    EXPECT_EQ(vListener->received().front().destination,
              QHostAddress(QStringLiteral("192.0.2.255")));
}

// Each half of the server names its adapter at start, and the administrator
// hears when the two differ or when the named adapter is not there.
TEST_F(AdapterChoiceTest, EachHalfNamesItsAdapterAndDifferencesAreWarned)
{
    struct Case
    {
        const char *name;
        QVariant setting;
        QStringList lines;
    };
    const Case cases[] = {
        // The router follows the default route to w0, the bridge takes the
        // first adapter with an address, v0.
        {"automatic",
         QVariant(),
         {QStringLiteral("VESK: network link on adapter w0 (198.51.100.1)"),
          QStringLiteral("VESK: device bridge on adapter v0 (192.0.2.1)"),
          QStringLiteral("VESK: the network link (w0) and the device bridge (v0) use different "
                         "adapters; choose one for both with veskconfig (\"Network adapter\")")}},
        {"named",
         QStringLiteral("w0"),
         {QStringLiteral("VESK: network link on adapter w0 (198.51.100.1)"),
          QStringLiteral("VESK: device bridge on adapter w0 (198.51.100.1)")}},
        {"missing",
         QStringLiteral("gone0"),
         {QStringLiteral("VESK: network adapter gone0 not found, network link not bound"),
          QStringLiteral("VESK: network adapter \"gone0\" not found; the device bridge takes v0 "
                         "(192.0.2.1)")}},
    };
    ASSERT_TRUE(serverNamespace().ip({"route", "add", "default", "via", "198.51.100.2"}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("6")},
                                            {{kAdapterKey, c.setting},
                                             {QStringLiteral("Ravlo Network Timeout"), -1}}));
        for (const QString &line : c.lines)
            EXPECT_TRUE(server().waitForErrorLine(line, 1, kPrompt)) << server().describe();
        const QString all = QString::fromLocal8Bit(server().standardError());
        EXPECT_EQ(all.count(QStringLiteral("VESK: network link on")) +
                      all.count(QStringLiteral("network link not bound")),
                  1)
            << "one line for the router";
        EXPECT_EQ(all.count(QStringLiteral("different adapters")), c.lines.size() == 3 ? 1 : 0);
        ASSERT_NO_FATAL_FAILURE(stopServer());
    }
}

} // namespace
} // namespace e2e
