#pragma once

#include "VeskMessage/VeskMessageFactory.h"
#include "platform/MonotonicClock.h"
#include "server/RouterHooks.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QTimer>

#include <optional>

class ClientManager;
class ClientTable;
class FrameTrace;
class VeskLink;
class VeskMessage;
class Watchdog;

// The four links the router routes between. The router takes them over as
// children and schedules them for deletion at shutdown.
struct RouterLinks
{
    VeskLink *local = nullptr;
    VeskLink *usb = nullptr;
    VeskLink *network = nullptr;
    VeskLink *proxy = nullptr;
};

struct RouterConfig
{
    int mode = 6;                 // 5: router only; 6: router and device bridge
    bool slpRegistration = false; // "--register slp"
    quint16 networkPort = 2201;   // "Remote UDP port"
    int watchdogPeriodMs = 30000; // "Ravlo Network Timeout"; -1: no watchdog
    // Paces the route-map-full warning; null means the system clock.
    platform::MonotonicClock *clock = nullptr;
};

// The server core's router: every datagram any link receives reaches
// handleDatagram, which filters it, learns the link behind its sender and
// answers, absorbs or forwards the frame.
class VeskDaemon : public QObject
{
    Q_OBJECT
public:
    // The route-map-full warning is printed at most once per this period.
    static constexpr std::chrono::seconds kRouteFullWarningInterval{10};

    // Names a link without a pointer, so that code on other threads can hand
    // frames to a link without touching it.
    enum class LinkId
    {
        Local,
        Usb,
        Network,
        Proxy
    };
    Q_ENUM(LinkId)

    VeskDaemon(const RouterConfig &config, const RouterLinks &links, FrameTrace &trace,
               const VeskMessageContext &context, RouterHooks hooks = {},
               QObject *parent = nullptr);
    ~VeskDaemon() override;

    // The ids of the list, in list order, that have a route through a link
    // other than link. Safe from any thread.
    QList<quint32> idsBehindOtherLinks(const QList<quint32> &ids, const VeskLink *link) const;
    // The same for one of the router's own links; empty when that link is
    // gone. Safe from any thread until shutdown has stopped the maintenance.
    QList<quint32> idsBehindOtherLinks(const QList<quint32> &ids, LinkId link) const;

    // Snapshot of the route map (for the maintenance tick and tests).
    QMap<quint32, VeskLink *> routes() const;
    VeskLink *routeOf(quint32 id) const;

    // The links still alive; a link is null once shutdown's deletion has run.
    RouterLinks links() const;
    Watchdog *watchdog() const { return m_watchdog; }
    bool isShuttingDown() const { return m_shuttingDown; }
    int mode() const { return m_config.mode; }

    // Follows the table's changes: routes of removed ids go, list changes
    // send the client list and run a maintenance tick.
    void connectClientTable(ClientManager &table);

    void shutdown();

signals:
    void Shutdown_APP();

public slots:
    void slotRemoteClientListChanged();
    void slotClientRemoved(quint32 id);
    void slotLocalClientListChanged();
    // For callers connected to a link's datagramReceived; the arrival link is
    // the sender, and a datagram that came through none of the router's links
    // is dropped.
    void handleDatagram(const QByteArray &datagram, const QHostAddress &hostadd, quint16 port);
    void makeAndSendRemoteClientList();
    // Forgets the routes of ids the client table does not hold and that
    // have not been heard for the table's timeout.
    void cullSilentRoutes();
    // Broadcasts frame on the link; the maintenance thread queues its frames
    // here because the links' sockets belong to this thread. Dropped once
    // shutdown has begun.
    void sendLinkFrame(const QByteArray &frame, VeskDaemon::LinkId link);

private slots:
    void requestQuit();

private:
    enum class Learned
    {
        Unchanged,
        Added,
        Refused,
        Conflict,
        Moved
    };

    void routeFrom(VeskLink *link, const QByteArray &datagram, const QHostAddress &host,
                   quint16 port);
    Learned learnSource(quint32 srcId, bool srcLocal, VeskLink *link);
    void learnListed(const QVector<quint32> &ids, VeskLink *link);
    void dispatch(VeskMessage &message, VeskLink *link, quint16 port);
    void connectToLoopbackLinks(VeskMessage &message);
    void connectTrace(VeskMessage &message);
    void warnRouteMapFull();
    bool isOwnLink(const VeskLink *link) const;
    bool isBridgePort(quint16 port) const;
    VeskLink *linkFor(LinkId link) const;

    RouterConfig m_config;
    platform::MonotonicClock &m_clock;
    QPointer<VeskLink> m_local;
    QPointer<VeskLink> m_usb;
    QPointer<VeskLink> m_network;
    QPointer<VeskLink> m_proxy;
    FrameTrace &m_trace;
    VeskMessageContext m_context;
    VeskMessageFactory m_factory;
    RouterHooks m_hooks;
    Watchdog *m_watchdog = nullptr;
    bool m_shuttingDown = false;
    std::optional<platform::MonotonicClock::time_point> m_lastRouteFullWarning;

    // The maintenance thread reads the map through idsBehindOtherLinks while
    // the main thread routes; only the main thread changes it.
    mutable QReadWriteLock m_routeLock;
    QMap<quint32, VeskLink *> m_routes;
    // When each routed id was last heard on its route's link. Main thread
    // only, like every change of the map.
    QHash<quint32, platform::MonotonicClock::time_point> m_heard;
    QTimer m_routeSweep;
};
