#pragma once

#include <QString>

#include <string>

// What the bridge takes from the program's settings and resources. The
// server reads them before it starts the bridge, so that the bridge knows no
// settings store and no version resource of its own.
struct BridgeSettings
{
    // The adapter the bridge's interface is chosen by; empty: automatic.
    std::string networkAdapter;
    // The core's proxy link, on 127.0.0.1.
    quint16 proxyPort = 0;
    // The registry server's request port; unused with SLP registration.
    quint16 registryPort = 0;
    // "major.minor.revision.build", the bridge's own software version.
    QString versionText;
};
