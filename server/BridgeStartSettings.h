#pragma once

#include "bridge/BridgeSettings.h"

class ServerSettings;

// Reads what the device bridge needs from the program's settings stores and
// version resource, before the server starts the bridge.
class BridgeStartSettings
{
public:
    // The registry port has no meaning without a registry server
    // (withRegistry false: SLP registration), and is then neither read nor
    // stored; otherwise a missing key is stored with its default, so a
    // desktop client finds the port in the file.
    static BridgeSettings read(const ServerSettings &server, bool withRegistry);

    // The bridge's own "Local Proxy UDP port" (application "Orbek"), checked
    // as the core checks its own; a refused value is warned about.
    static quint16 readProxyPort();
    // "Registry Server Port" of the core's store, 1 to 65534 (the replies go
    // to the next port, so the last has no partner).
    static quint16 readRegistryPort();
};
