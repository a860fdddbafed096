#include "server/BridgeStartSettings.h"

#include "common/MessageCapture.h"
#include "common/SettingsSandbox.h"
#include "common/TestSupport.h"
#include "server/ServerSettings.h"
#include "server/VersionInfo.h"

#include <gtest/gtest.h>

namespace {

using testsupport::SettingsSandbox;

const QString kProxyKey = QStringLiteral("Local Proxy UDP port");
const QString kRegistryKey = QStringLiteral("Registry Server Port");

} // namespace

TEST(BridgeStartSettingsTest, ProxyPortComesFromTheBridgesOwnStore)
{
    testsupport::ensureCoreApplication();
    const struct
    {
        const char *name;
        QVariant stored;
        quint16 port;
        QString warning;
    } cases[] = {
        {"no key", QVariant(), 2203, {}},
        {"a port", 2210, 2210, {}},
        {"highest port", 65535, 65535, {}},
        {"zero", 0, 2203,
         QStringLiteral("VESK: invalid value \"0\" for setting \"Local Proxy UDP port\", using 2203")},
        {"too big", 65536, 2203,
         QStringLiteral("VESK: invalid value \"65536\" for setting \"Local Proxy UDP port\", using 2203")},
        {"text", QStringLiteral("abc"), 2203,
         QStringLiteral("VESK: invalid value \"abc\" for setting \"Local Proxy UDP port\", using 2203")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsSandbox sandbox;
        ASSERT_TRUE(sandbox.isValid());
        if (c.stored.isValid())
            SettingsSandbox::write("Orbek", kProxyKey, c.stored);
        // The core's own store is not the bridge's.
        SettingsSandbox::write("Vesk Server", kProxyKey, 2299);
        testsupport::MessageCapture capture;
        EXPECT_EQ(BridgeStartSettings::readProxyPort(), c.port);
        EXPECT_EQ(capture.warningLines(), c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
    }
}

TEST(BridgeStartSettingsTest, RegistryPortIsCheckedAndAMissingOneStored)
{
    testsupport::ensureCoreApplication();
    const struct
    {
        QVariant stored;
        quint16 port;
    } cases[] = {{QVariant(), 2204}, {40000, 40000}, {65534, 65534}, {0, 2204}, {65535, 2204},
                 {QStringLiteral("x12"), 2204}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        SettingsSandbox sandbox;
        ASSERT_TRUE(sandbox.isValid());
        if (c.stored.isValid())
            SettingsSandbox::write("Vesk Server", kRegistryKey, c.stored);
        testsupport::MessageCapture capture;
        EXPECT_EQ(BridgeStartSettings::readRegistryPort(), c.port);
        const bool refused = c.stored.isValid() && c.port == 2204;
        const QStringList expected =
            refused ? QStringList{QStringLiteral("VESK: invalid value \"%1\" for setting "
                                                 "\"Registry Server Port\", using 2204")
                                      .arg(c.stored.toString())}
                    : QStringList();
        EXPECT_EQ(capture.warningLines(), expected);
        // Only a missing key is written; a refused value stays for the user.
        const QVariant after = SettingsSandbox::read("Vesk Server", kRegistryKey);
        if (c.stored.isValid())
            EXPECT_EQ(after.toString(), c.stored.toString());
        else
            EXPECT_EQ(after.toInt(), 2204);
    }
}

TEST(BridgeStartSettingsTest, TheServersValuesAreHandedOn)
{
    testsupport::ensureCoreApplication();
    SettingsSandbox sandbox;
    ASSERT_TRUE(sandbox.isValid());
    SettingsSandbox::write("Orbek", kProxyKey, 2210);
    SettingsSandbox::write("Vesk Server", kRegistryKey, 40000);
    ServerSettings server;
    server.networkAdapter = QStringLiteral("v0");

    const BridgeSettings withRegistry = BridgeStartSettings::read(server, true);
    EXPECT_EQ(withRegistry.networkAdapter, "v0");
    EXPECT_EQ(withRegistry.proxyPort, 2210);
    EXPECT_EQ(withRegistry.registryPort, 40000);
    EXPECT_EQ(withRegistry.versionText, VersionInfo::instance().toString());

    // With SLP registration there is no registry server: its key is neither
    // read nor written.
    SettingsSandbox empty;
    ASSERT_TRUE(empty.isValid());
    const BridgeSettings slp = BridgeStartSettings::read(server, false);
    EXPECT_EQ(slp.registryPort, 0);
    EXPECT_FALSE(SettingsSandbox::read("Vesk Server", kRegistryKey).isValid());
}
