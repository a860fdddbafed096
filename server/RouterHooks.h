#pragma once

#include <QtGlobal>

#include <functional>

// What the router calls on the parts of the server that run beside it. Each
// hook may be empty; an empty hook does nothing.
struct RouterHooks
{
    // One link-maintenance tick at once, on the calling thread.
    std::function<void()> tickNow;
    // Stops the link maintenance thread (waiting at most 3000 ms) and deletes it.
    std::function<void()> stopMaintenance;
    // Ends the USB agent thread.
    std::function<void()> endUsbAgent;
    // Ends the device bridge's agent thread (mode 6).
    std::function<void()> endBridgeAgent;
    // Ends the event loop; empty means QCoreApplication::quit().
    std::function<void()> quit;
    // The local port of the device bridge's end of the proxy link, 0 while
    // it has none (and when the hook is empty).
    std::function<quint16()> bridgeLinkPort;
};
