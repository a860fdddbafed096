#pragma once

#include "VeskMessage/VeskMessageFactory.h"
#include "platform/MonotonicClock.h"
#include "server/VeskDaemon.h"

#include <QList>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

class FrameTrace;
class VeskLinkInfoOutgoingMessage;

struct LinkMaintenanceTiming
{
    // Pause between the end of one tick and the start of the next.
    std::chrono::milliseconds period{1500};
    // A pause longer than this means the thread was starved; it is reported
    // on the debug channel.
    std::chrono::milliseconds lateThreshold{3000};
    // Measures the pauses for that report; null means the system clock.
    platform::MonotonicClock *clock = nullptr;
};

// Tells the network, USB and proxy links every period which Vesk ids can be
// reached through the other links, so that peers keep their tables fresh and
// know where to send. The router also runs the same tick on the main thread
// whenever the client lists change.
class LinkMaintenanceThread : public QThread
{
    Q_OBJECT
public:
    enum State
    {
        Running = 0,
        StopRequested = 1,
        Stopped = 2
    };
    static constexpr unsigned long kStopWaitMs = 3000;

    // router must outlive the thread; it is read on the maintenance thread
    // only through its locked route map, and frames reach its links through
    // its own thread.
    LinkMaintenanceThread(VeskDaemon &router, const VeskMessageContext &context,
                          FrameTrace &trace, const LinkMaintenanceTiming &timing = {},
                          QObject *parent = nullptr);
    // Joins the thread, without a bound if stop() could not: a running
    // QThread must never be destroyed.
    ~LinkMaintenanceThread() override;

    // Starts the periodic ticks unless they are running already.
    void start(Priority priority = InheritPriority);
    // Asks the thread to end and waits at most kStopWaitMs for it. The pause
    // between ticks is cut short, so this returns as soon as a running tick
    // is done.
    void stop();
    State state() const;

    // One tick, on the calling thread. On the router's thread the frames go
    // out at once; on any other thread they are queued to the router.
    void maintainLinks();

protected:
    void run() override;

private:
    void sendLinkInfo(VeskLinkInfoOutgoingMessage &message, const QList<quint32> &clients,
                      VeskDaemon::LinkId link);
    void handOver(const QByteArray &frame, VeskDaemon::LinkId link);
    void reportLateTick(platform::MonotonicClock::duration sinceLastTick) const;

    VeskDaemon &m_router;
    QThread *const m_routerThread;
    VeskMessageContext m_context;
    VeskMessageFactory m_factory;
    FrameTrace &m_trace;
    const LinkMaintenanceTiming m_timing;
    platform::MonotonicClock &m_clock;

    // Guards m_state; m_wake cuts the pause short when stop() is called.
    // Standard types rather than Qt's so that thread checkers see the locking.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    State m_state = Stopped;
};
