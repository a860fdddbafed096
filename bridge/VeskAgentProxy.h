#pragma once

#include "bridge/BridgeBringUp.h"
#include "bridge/BridgeTickCycle.h"

#include <QThread>

#include <atomic>

class QTimer;

// The device bridge's agent thread: it brings the bridge up, drives it from
// a 50 ms timer and takes it down again, all on itself. The object and its
// timer live on the thread they stand for, so the slots run on its loop.
class VeskAgentProxy : public QThread
{
    Q_OBJECT
public:
    // How long endAgent waits before it says the teardown is slow.
    static constexpr unsigned long kEndWarnMs = 15000;

    // settings: what the server read for the bridge.
    explicit VeskAgentProxy(BridgeSettings settings,
                            BridgeBringUp::Seams seams = BridgeBringUp::Seams::Production(),
                            QObject *parent = nullptr);
    // Ends the thread first (endAgent) if it still runs.
    ~VeskAgentProxy() override;

    // "--register slp": no registry server; another bridge ends the program.
    void setRegistration(bool slp);

    // Has TerminateProxy run on the agent thread and waits for the thread to
    // end, however long the teardown takes (a warning after kEndWarnMs), so
    // nothing the bridge uses goes before it. A bring-up still running
    // serves the request as soon as its loop starts, or ends on its own.
    void endAgent();

    // The local port of the bridge's end of the core's proxy link, 0 while
    // it has none; the router believes command 10 only from there. Any
    // thread.
    quint16 linkPort() const { return m_linkPort.load(); }

    // The bring-up's objects; for the tests, which tick by hand.
    BridgeBringUp &bringUp() { return m_bringUp; }
    bool isStarted() const { return m_started.load(); }

signals:
    void EnableTimer();
    void DisableTimer();

public slots:
    // One 50 ms tick.
    void TimeOut();
    // Tears the bridge down and ends the thread's loop; runs once.
    void TerminateProxy();
    // Another bridge announces through the registry: ends the server.
    void TerminateProxyApplicationNow();

protected:
    void run() override;

private:
    // Agent thread only, where the link is made and taken down.
    void publishLinkPort();

    QTimer *m_timer;
    BridgeBringUp m_bringUp;
    BridgeTickCycle m_cycle;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<quint16> m_linkPort{0};
};
