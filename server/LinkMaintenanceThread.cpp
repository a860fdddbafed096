#include "server/LinkMaintenanceThread.h"

#include "VeskMessage/ClientTable.h"
#include "VeskMessage/VeskLink.h"
#include "VeskMessage/VeskLinkInfoOutgoingMessage.h"
#include "server/FrameTrace.h"

#include <QDebug>

#include <memory>
#include <optional>

namespace {

// Stands in for a link while a link-information message is sent through it,
// so the message code builds the frame without any real link being touched
// off the router's thread.
class FrameCatcher : public VeskLink
{
public:
    void sendMessage(const QHostAddress &, const QByteArray &datagram) override
    {
        frame = datagram;
    }

    QByteArray frame;
};

} // namespace

LinkMaintenanceThread::LinkMaintenanceThread(VeskDaemon &router, const VeskMessageContext &context,
                                             FrameTrace &trace,
                                             const LinkMaintenanceTiming &timing,
                                             QObject *parent)
    : QThread(parent), m_router(router), m_routerThread(router.thread()), m_context(context),
      m_factory(context), m_trace(trace), m_timing(timing),
      m_clock(timing.clock ? *timing.clock : platform::MonotonicClock::system())
{
    Q_ASSERT(m_context.clients);
    setObjectName(QStringLiteral("LinkMaintenance"));
}

LinkMaintenanceThread::~LinkMaintenanceThread()
{
    stop();
    wait();
}

void LinkMaintenanceThread::start(Priority priority)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == Running)
        return;
    if (m_state == StopRequested) {
        // The body has not yet seen the request (it decides under this lock),
        // so taking the request back keeps it going.
        m_state = Running;
        return;
    }
    // The body has left its loop; what remains of it is only the return.
    wait();
    m_state = Running;
    QThread::start(priority);
}

void LinkMaintenanceThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != Running)
            return;
        m_state = StopRequested;
    }
    m_wake.notify_all();
    if (QThread::currentThread() != this)
        wait(kStopWaitMs);
}

LinkMaintenanceThread::State LinkMaintenanceThread::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void LinkMaintenanceThread::run()
{
    std::optional<platform::MonotonicClock::time_point> pauseStarted;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_state == Running) {
        lock.unlock();
        if (pauseStarted)
            reportLateTick(m_clock.now() - *pauseStarted);
        maintainLinks();
        pauseStarted = m_clock.now();
        lock.lock();

        m_wake.wait_for(lock, m_timing.period, [this] { return m_state != Running; });
    }
    // Set in the same locked stretch as the last look at the state, so that
    // start() either sees the request still pending or the loop left.
    m_state = Stopped;
}

void LinkMaintenanceThread::reportLateTick(platform::MonotonicClock::duration sinceLastTick) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(sinceLastTick);
    if (elapsed <= m_timing.lateThreshold)
        return;
    qDebug().noquote() << QStringLiteral("LinkMaintenanceWorker timer: %1").arg(elapsed.count());
}

void LinkMaintenanceThread::maintainLinks()
{
    const QList<quint32> clients = m_context.clients->getClientList(AllClients);
    if (clients.isEmpty())
        return;

    const std::unique_ptr<VeskMessage> made =
        m_factory.create(1, VeskLinkInfoMessageBase::kReachableIds);
    auto *message = static_cast<VeskLinkInfoOutgoingMessage *>(made.get());
    FrameTrace *trace = &m_trace;
    connect(message, &VeskMessage::logEvent, message,
            [trace](const QString &text) { trace->log(text); });

    // One message for all three links: a list without a local id keeps the
    // srcid the previous link's frame got.
    for (VeskDaemon::LinkId link :
         {VeskDaemon::LinkId::Network, VeskDaemon::LinkId::Usb, VeskDaemon::LinkId::Proxy})
        sendLinkInfo(*message, clients, link);
}

void LinkMaintenanceThread::sendLinkInfo(VeskLinkInfoOutgoingMessage &message,
                                         const QList<quint32> &clients, VeskDaemon::LinkId link)
{
    const QList<quint32> ids = m_router.idsBehindOtherLinks(clients, link);
    message.setIds(QVector<quint32>(ids.begin(), ids.end()));
    FrameCatcher catcher;
    message.sendThrough(&catcher);
    if (!catcher.frame.isEmpty())
        handOver(catcher.frame, link);
}

void LinkMaintenanceThread::handOver(const QByteArray &frame, VeskDaemon::LinkId link)
{
    if (QThread::currentThread() == m_routerThread) {
        m_router.sendLinkFrame(frame, link);
        return;
    }
    // The links' sockets belong to the router's thread; a posted call also
    // never blocks this thread on the router's work. Should the router go
    // away first, Qt discards the call with it.
    VeskDaemon *router = &m_router;
    QMetaObject::invokeMethod(
        router, [router, frame, link] { router->sendLinkFrame(frame, link); },
        Qt::QueuedConnection);
}
