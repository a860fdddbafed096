#pragma once

#include "VeskMessage/ClientManager.h"
#include "VeskMessage/LinePacer.h"
#include "common/FakeLink.h"
#include "common/RecordingTrace.h"
#include "common/TestSupport.h"
#include "platform/MonotonicClock.h"
#include "server/VeskDaemon.h"

#include <QHostAddress>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace testsupport {

// Where the rig's datagrams come from: the router's network port, a local
// program on loopback and another server inside the network link's subnet.
inline constexpr quint16 kNetworkPort = 2201;
inline constexpr quint16 kClientPort = 40001;
inline const QHostAddress kLoopback{QHostAddress::LocalHost};
inline const QHostAddress kPeer{QStringLiteral("192.168.1.20")};

// A router over four fake links and a fresh client table, as the server's
// start-up builds it minus sockets and threads.
//
// Building is a step of its own so that a derived rig can first construct
// the members its hooks and links use. Such a rig calls destroyRouter() in
// its own destructor, because the router's end still calls those hooks and
// the links' end may still reach those members.
class RouterRig
{
public:
    struct LinkRole
    {
        const char *objectName; // one of VeskLink's link names
        const char *shortName;  // "local", "usb", "network" or "proxy"
        bool loopback;
    };
    using LinkMaker = std::function<FakeLink *(const LinkRole &)>;

    struct Setup
    {
        int mode = 5;              // router only; 6 adds the device bridge
        int watchdogPeriodMs = -1; // -1: no watchdog
        // An empty quit hook does nothing here: a test must not end the
        // application that later tests run in.
        RouterHooks hooks;
        // Plain FakeLinks when empty.
        LinkMaker makeLink;
    };

    RouterRig() = default;
    ~RouterRig();
    RouterRig(const RouterRig &) = delete;
    RouterRig &operator=(const RouterRig &) = delete;

    void build(Setup setup);
    // Destroys the router and then the links it owns; safe to call twice.
    void destroyRouter();

    VeskMessageContext context() { return VeskMessageContext{&table, &lastCount, &pacer}; }

    // Start-up wires these; tests that look at the router alone leave them out.
    void connectTable();

    // Loopback links answer only a port that has spoken to them. An all-zero
    // header has srcid 0, so the router drops it without trace.
    void primeLoopbackLinks();

    // Delivers a datagram on link from the usual sender of that link.
    void deliver(FakeLink *link, const QByteArray &datagram);

    std::vector<FakeLink *> allLinks() const { return {local, usb, network, proxy}; }
    std::vector<FakeLink *> loopbackLinks() const { return {local, usb, proxy}; }
    int totalSent() const;
    void clearSent();

    // First, so that the application object exists before the table, whose
    // sweep timer needs one.
    const bool applicationReady = (ensureCoreApplication(), true);
    platform::ManualClock clock;
    ClientManager table{clock};
    LinePacer pacer{clock};
    std::optional<int> lastCount;
    RecordingTrace trace;
    FakeLink *local = nullptr;
    FakeLink *usb = nullptr;
    FakeLink *network = nullptr;
    FakeLink *proxy = nullptr;
    std::unique_ptr<VeskDaemon> router;
};

} // namespace testsupport
