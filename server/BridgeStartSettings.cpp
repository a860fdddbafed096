#include "server/BridgeStartSettings.h"

#include "common/SettingsStore.h"
#include "server/ServerSettings.h"
#include "server/VersionInfo.h"

#include <QDebug>
#include <QSettings>

namespace {

// The bridge's registry server and its desktop clients agree on this one.
constexpr quint16 kDefaultRegistryPort = 2204;

void warnIfRefused(const ServerSettings::Checked &checked)
{
    if (!checked.warning.isEmpty())
        qWarning().noquote() << checked.warning;
}

} // namespace

BridgeSettings BridgeStartSettings::read(const ServerSettings &server, bool withRegistry)
{
    BridgeSettings settings;
    settings.networkAdapter = server.networkAdapter.toStdString();
    settings.proxyPort = readProxyPort();
    if (withRegistry)
        settings.registryPort = readRegistryPort();
    settings.versionText = VersionInfo::instance().toString();
    return settings;
}

quint16 BridgeStartSettings::readProxyPort()
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, vesk::settingsstore::organizationName(),
                    vesk::settingsstore::bridgeApplicationName());
    const auto key = ServerSettings::Key::ProxyPort;
    const ServerSettings::Checked checked = ServerSettings::check(key, store.value(ServerSettings::keyName(key)));
    warnIfRefused(checked);
    return static_cast<quint16>(checked.value.toInt());
}

quint16 BridgeStartSettings::readRegistryPort()
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, vesk::settingsstore::organizationName(),
                    vesk::settingsstore::applicationName());
    const QString key = vesk::settingsstore::registryPortKey();
    if (!store.contains(key)) {
        store.setValue(key, kDefaultRegistryPort);
        store.sync();
    }
    const ServerSettings::Checked checked =
        ServerSettings::checkNumber(key, store.value(key), 1, 65534, kDefaultRegistryPort);
    warnIfRefused(checked);
    return static_cast<quint16>(checked.value.toInt());
}
