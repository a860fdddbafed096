#pragma once

#include "server/VeskDaemon.h"

#include <QObject>
#include <QPointer>

class LinkMaintenanceThread;
class VeskAgentProxy;
class VeskAgentUSB;

// The running server: the router with its real links, frame trace, client
// table and maintenance thread, made in the router's production order and
// wired to each other. Lives on the main thread, beside the application
// object, which must exist first.
class VeskServer : public QObject
{
    Q_OBJECT
public:
    // Reads the settings store of the application (organisation and
    // application names must be set before).
    VeskServer(int mode, bool slpRegistration, QObject *parent = nullptr);
    // Deletes the router if the close routine has not; joins every thread.
    ~VeskServer() override;

    // Null once the close routine has deleted it.
    VeskDaemon *router() const { return m_router.data(); }

public slots:
    // The close routine for a stop request (a signal): the router's
    // shutdown, its deletion, the client table's connections cut, the event
    // loop ended. Runs once.
    void close();

private slots:
    // Whatever ended the event loop (watchdog, command 10, close routine),
    // the router's threads are stopped and joined before main returns.
    void finish();

private:
    void stopMaintenance();
    void endUsbAgent();
    void endBridgeAgent();

    QPointer<VeskDaemon> m_router;
    LinkMaintenanceThread *m_maintenance = nullptr;
    // Ended by the router's shutdown, deleted with this object.
    VeskAgentUSB *m_usbAgent = nullptr;
    // Mode 6 only; ended by the router's shutdown (which waits for the
    // bridge's teardown), deleted with this object.
    VeskAgentProxy *m_bridgeAgent = nullptr;
    bool m_closed = false;
};
