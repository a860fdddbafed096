#pragma once

#include <QCoreApplication>
#include <QString>

// The one store veskserver reads and veskconfig writes: both programs must
// name it alike, or the adapter chosen in the dialog never reaches the
// server. QSettings finds it from the application's names
// ($XDG_CONFIG_HOME/Corvane/Vesk Server.conf).
namespace vesk::settingsstore {

inline QString organizationName()
{
    return QStringLiteral("Corvane");
}

inline QString organizationDomain()
{
    return QStringLiteral("corvane.example");
}

inline QString applicationName()
{
    return QStringLiteral("Vesk Server");
}

// The adapter for the network link: a kernel interface name, or an invalid
// value (or none) for the automatic choice.
inline QString networkAdapterKey()
{
    return QStringLiteral("Network adapter");
}

// The bridge's own store (same organisation), where it keeps the port of
// the core's proxy link apart from the core's own setting of that name.
inline QString bridgeApplicationName()
{
    return QStringLiteral("Orbek");
}

// The port of the core's proxy link, in both stores.
inline QString proxyPortKey()
{
    return QStringLiteral("Local Proxy UDP port");
}

// Where the bridge's registry server takes requests; its replies go to the
// next port.
inline QString registryPortKey()
{
    return QStringLiteral("Registry Server Port");
}

// Names the running application so that a default QSettings opens the store.
inline void applyApplicationNames()
{
    QCoreApplication::setOrganizationName(organizationName());
    QCoreApplication::setOrganizationDomain(organizationDomain());
    QCoreApplication::setApplicationName(applicationName());
}

} // namespace vesk::settingsstore
