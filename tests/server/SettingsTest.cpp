#include "server/ServerSettings.h"

#include "common/MessageCapture.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include <unistd.h>

using Key = ServerSettings::Key;
using testsupport::MessageCapture;

namespace {

QString warningFor(const char *text, const char *key, const char *fallback)
{
    return QStringLiteral("VESK: invalid value \"%1\" for setting \"%2\", using %3")
        .arg(QString::fromUtf8(text), QString::fromLatin1(key), QString::fromLatin1(fallback));
}

struct Case
{
    const char *name;
    Key key;
    QVariant stored;
    QVariant value;
    QString warning;
};

std::vector<Case> cases()
{
    const QString noWarning;
    return {
        // No key at all is the normal case: the default, silently.
        {"local port missing", Key::LocalPort, QVariant(), 2200, noWarning},
        {"USB port missing", Key::UsbPort, QVariant(), 2202, noWarning},
        {"proxy port missing", Key::ProxyPort, QVariant(), 2203, noWarning},
        {"remote port missing", Key::RemotePort, QVariant(), 2201, noWarning},
        {"timeout missing", Key::NetworkTimeout, QVariant(), 30000, noWarning},
        {"adapter missing", Key::NetworkAdapter, QVariant(), QString(), noWarning},

        {"port as text", Key::LocalPort, QStringLiteral("2300"), 2300, noWarning},
        {"lowest port", Key::UsbPort, QStringLiteral("1"), 1, noWarning},
        {"highest port", Key::ProxyPort, QStringLiteral("65535"), 65535, noWarning},
        {"port with plus sign", Key::RemotePort, QStringLiteral("+2301"), 2301, noWarning},
        {"port stored as a number", Key::RemotePort, 4000, 4000, noWarning},
        {"port 0", Key::LocalPort, QStringLiteral("0"), 2200,
         warningFor("0", "Local UDP port", "2200")},
        {"port too high", Key::UsbPort, QStringLiteral("65536"), 2202,
         warningFor("65536", "USB UDP port", "2202")},
        {"negative port", Key::ProxyPort, QStringLiteral("-1"), 2203,
         warningFor("-1", "Local Proxy UDP port", "2203")},
        {"port not a number", Key::RemotePort, QStringLiteral("abc"), 2201,
         warningFor("abc", "Remote UDP port", "2201")},
        {"port with trailing text", Key::LocalPort, QStringLiteral("2300x"), 2200,
         warningFor("2300x", "Local UDP port", "2200")},
        {"port in hex", Key::LocalPort, QStringLiteral("0x900"), 2200,
         warningFor("0x900", "Local UDP port", "2200")},
        {"port with a fraction", Key::LocalPort, QStringLiteral("2300.5"), 2200,
         warningFor("2300.5", "Local UDP port", "2200")},
        {"empty port", Key::LocalPort, QStringLiteral(""), 2200,
         warningFor("", "Local UDP port", "2200")},
        {"port with inner blank", Key::LocalPort, QStringLiteral("23 00"), 2200,
         warningFor("23 00", "Local UDP port", "2200")},
        {"port list", Key::LocalPort, QStringList{"2300", "2301"}, 2200,
         warningFor("2300, 2301", "Local UDP port", "2200")},
        {"port of another type", Key::LocalPort, true, 2200,
         warningFor("true", "Local UDP port", "2200")},
        {"port far out of range", Key::LocalPort, QStringLiteral("99999999999999999999"), 2200,
         warningFor("99999999999999999999", "Local UDP port", "2200")},

        {"no watchdog", Key::NetworkTimeout, QStringLiteral("-1"), -1, noWarning},
        {"shortest watchdog", Key::NetworkTimeout, QStringLiteral("1"), 1, noWarning},
        {"longest watchdog", Key::NetworkTimeout, QStringLiteral("2147483647"), 2147483647,
         noWarning},
        {"watchdog 0", Key::NetworkTimeout, QStringLiteral("0"), 30000,
         warningFor("0", "Ravlo Network Timeout", "30000")},
        {"watchdog -2", Key::NetworkTimeout, QStringLiteral("-2"), 30000,
         warningFor("-2", "Ravlo Network Timeout", "30000")},
        {"watchdog past int", Key::NetworkTimeout, QStringLiteral("2147483648"), 30000,
         warningFor("2147483648", "Ravlo Network Timeout", "30000")},
        {"watchdog not a number", Key::NetworkTimeout, QStringLiteral("never"), 30000,
         warningFor("never", "Ravlo Network Timeout", "30000")},

        {"adapter name", Key::NetworkAdapter, QStringLiteral("eth0"), QStringLiteral("eth0"),
         noWarning},
        {"empty adapter", Key::NetworkAdapter, QStringLiteral(""), QStringLiteral(""), noWarning},
        {"adapter that looks like a number", Key::NetworkAdapter, QStringLiteral("5"),
         QStringLiteral("5"), noWarning},
        {"adapter list", Key::NetworkAdapter, QStringList{"eth0", "eth1"}, QString(),
         warningFor("eth0, eth1", "Network adapter", "\"\"")},

        // Hex text; 0 (and nothing at all) turns USB off without a warning.
        {"vendor id missing", Key::UsbVendorId, QVariant(), 0, noWarning},
        {"empty vendor id", Key::UsbVendorId, QStringLiteral(""), 0, noWarning},
        {"vendor id 0", Key::UsbVendorId, QStringLiteral("0"), 0, noWarning},
        {"vendor id in hex", Key::UsbVendorId, QStringLiteral("1a2b"), 0x1A2B, noWarning},
        {"vendor id with 0x", Key::UsbVendorId, QStringLiteral("0x1A2B"), 0x1A2B, noWarning},
        {"vendor id of one digit", Key::UsbVendorId, QStringLiteral("f"), 0xF, noWarning},
        {"vendor id digits read as hex", Key::UsbVendorId, QStringLiteral("1234"), 0x1234,
         noWarning},
        {"vendor id not hex", Key::UsbVendorId, QStringLiteral("xyz"), 0,
         warningFor("xyz", "USB vendor id", "0")},
        {"vendor id of five digits", Key::UsbVendorId, QStringLiteral("12345"), 0,
         warningFor("12345", "USB vendor id", "0")},
        {"vendor id only 0x", Key::UsbVendorId, QStringLiteral("0x"), 0,
         warningFor("0x", "USB vendor id", "0")},
        {"vendor id with sign", Key::UsbVendorId, QStringLiteral("-1a"), 0,
         warningFor("-1a", "USB vendor id", "0")},
        {"vendor id list", Key::UsbVendorId, QStringList{"1a2b", "3c4d"}, 0,
         warningFor("1a2b, 3c4d", "USB vendor id", "0")},
    };
}

TEST(SettingsTest, StoredValueGivesEffectiveValueAndWarning)
{
    for (const Case &c : cases()) {
        const ServerSettings::Checked checked = ServerSettings::check(c.key, c.stored);
        EXPECT_EQ(checked.value, c.value)
            << c.name << ": got " << checked.value.toString().toStdString();
        EXPECT_EQ(checked.warning.toStdString(), c.warning.toStdString()) << c.name;
        if (c.key == Key::NetworkAdapter)
            EXPECT_EQ(checked.value.userType(), int(QMetaType::QString)) << c.name;
        else
            EXPECT_EQ(checked.value.userType(), int(QMetaType::Int)) << c.name;
    }
}

TEST(SettingsTest, ReadsTheServerStoreFileWithEscapedKeys)
{
    testsupport::ensureCoreApplication();
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("Corvane")));
    // What the configuration program, the README and the tests write: the
    // native store of organisation "Corvane", application "Vesk Server".
    QFile file(config.path() + QStringLiteral("/Corvane/Vesk Server.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\n"
               "Local%20UDP%20port=2300\n"
               "USB%20UDP%20port=0\n"
               "Local%20Proxy%20UDP%20port=2303\n"
               "Remote%20UDP%20port=2301, 2302\n"
               "Ravlo%20Network%20Timeout=-1\n"
               "Network%20adapter=veth0\n"
               "USB%20vendor%20id=0x1A2B\n");
    file.close();

    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Vesk Server"));

    MessageCapture capture;
    const ServerSettings settings = ServerSettings::read();

    EXPECT_EQ(settings.localPort, 2300);
    EXPECT_EQ(settings.usbPort, 2202);
    EXPECT_EQ(settings.proxyPort, 2303);
    EXPECT_EQ(settings.remotePort, 2201);
    EXPECT_EQ(settings.networkTimeoutMs, -1);
    EXPECT_EQ(settings.networkAdapter, QStringLiteral("veth0"));
    EXPECT_EQ(settings.usbVendorId, 0x1A2B);
    EXPECT_EQ(capture.warningLines(),
              (QStringList{warningFor("0", "USB UDP port", "2202"),
                           warningFor("2301, 2302", "Remote UDP port", "2201")}));
}

TEST(SettingsTest, EmptyStoreGivesTheDefaultsSilently)
{
    testsupport::ensureCoreApplication();
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QSettings store(config.path() + QStringLiteral("/none.conf"), QSettings::IniFormat);

    MessageCapture capture;
    const ServerSettings settings = ServerSettings::read(store);

    EXPECT_EQ(settings.localPort, 2200);
    EXPECT_EQ(settings.usbPort, 2202);
    EXPECT_EQ(settings.proxyPort, 2203);
    EXPECT_EQ(settings.remotePort, 2201);
    EXPECT_EQ(settings.networkTimeoutMs, 30000);
    EXPECT_TRUE(settings.networkAdapter.isEmpty());
    EXPECT_EQ(settings.usbVendorId, 0);
    EXPECT_TRUE(capture.allLines().isEmpty()) << capture.allLines().join('|').toStdString();
}

// 4 KB of noise, as a disk error or a stray copy leaves: always some
// control bytes no settings file holds.
QByteArray noise()
{
    std::mt19937 random(30);
    QByteArray bytes(4096, '\0');
    for (char &byte : bytes)
        byte = char(random() & 0xFF);
    return bytes;
}

QString unreadableWarning(const QString &path, const char *reason)
{
    return QStringLiteral("VESK: cannot read %1 (%2); using the defaults")
        .arg(path, QString::fromLatin1(reason));
}

// A file that cannot be read gives the defaults, as an empty one does, but
// the administrator must hear that the values written there do not apply.
TEST(SettingsTest, StoreThatCannotBeReadIsNamedOnceAndGivesTheDefaults)
{
    testsupport::ensureCoreApplication();
    struct Unreadable
    {
        const char *name;
        std::function<bool(const QString &path)> make;
        const char *reason;
    };
    const Unreadable cases[] = {
        {"noise",
         [](const QString &path) {
             QFile file(path);
             // The settings a reader would hope for, buried in the noise.
             return file.open(QIODevice::WriteOnly) &&
                    file.write("[General]\nRavlo%20Network%20Timeout=-1\n" + noise()) > 0;
         },
         "not a text file"},
        {"directory", [](const QString &path) { return QDir().mkpath(path); }, "a directory"},
    };
    for (const Unreadable &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir config;
        ASSERT_TRUE(config.isValid());
        const QString path = config.filePath(QStringLiteral("Vesk Server.conf"));
        ASSERT_TRUE(c.make(path));
        QSettings store(path, QSettings::IniFormat);

        MessageCapture capture;
        const ServerSettings settings = ServerSettings::read(store);

        EXPECT_EQ(settings.networkTimeoutMs, 30000);
        EXPECT_EQ(settings.localPort, 2200);
        EXPECT_EQ(capture.warningLines(), QStringList{unreadableWarning(path, c.reason)})
            << capture.warningLines().join('|').toStdString();
    }
}

// Root reads a file of mode 000, so the user who may not is played by
// nobody, in a child process of its own.
TEST(SettingsTest, StoreTheUserMayNotReadIsNamed)
{
    testsupport::ensureCoreApplication();
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString path = config.filePath(QStringLiteral("Vesk Server.conf"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nLocal%20UDP%20port=2300\n");
    }
    ASSERT_TRUE(QFile::setPermissions(config.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ExeOther));
    ASSERT_TRUE(QFile::setPermissions(path, {}));

    // Forked where it stands, so the child sees this very file.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            QSettings store(path, QSettings::IniFormat);
            const ServerSettings settings = ServerSettings::read(store);
            _exit(settings.localPort == 2200 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "VESK: cannot read .*/Vesk Server\\.conf \\(Permission denied\\); using the defaults");
}

} // namespace
