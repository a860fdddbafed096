#include "server/UdpListener.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtDebug>

#include <cerrno>
#include <cstring>

namespace {

// recvmmsg batch: what a busy peer has queued by the time the router gets
// to it, mostly in one call.
constexpr std::size_t kReceiveSlots = 64;
// Batches read per wake-up before the event loop gets its turn, so a
// flooded link cannot starve the other links and the timers.
constexpr int kBatchesPerWakeUp = 4;

// The texts a bind failure has always been reported with, in the network
// module's wording, so that they read and translate as before.
QString bindErrorText(int error)
{
    switch (error) {
    case EADDRINUSE:
        return QCoreApplication::translate("QNativeSocketEngine",
                                           "The bound address is already in use");
    case EADDRNOTAVAIL:
        return QCoreApplication::translate("QNativeSocketEngine", "The address is not available");
    case EACCES:
        return QCoreApplication::translate("QNativeSocketEngine", "The address is protected");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

} // namespace

UdpListener::UdpListener(const QString &objectName, const QHostAddress &address, quint16 port,
                         FrameTrace &trace, SendBurst &burst, QObject *parent)
    : UdpListener(objectName, port, trace, burst, parent)
{
    bindSocket(address);
}

UdpListener::UdpListener(const QString &objectName, quint16 port, FrameTrace &trace,
                         SendBurst &burst, QObject *parent)
    : VeskLink(parent), m_trace(trace), m_burst(burst), m_port(port), m_receive(kReceiveSlots),
      m_sender(burst)
{
    setObjectName(objectName);
}

UdpListener::~UdpListener() = default;

bool UdpListener::bindSocket(const QHostAddress &address)
{
    m_boundAddress = address;
    bool ipv4 = false;
    const quint32 ip = address.toIPv4Address(&ipv4);
    int error = ipv4 ? m_socket.Open() : EAFNOSUPPORT;
    if (error == 0)
        error = m_socket.Bind(ip, m_port);
    if (error == 0) {
        m_notifier = new QSocketNotifier(m_socket.Fd(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this,
                &UdpListener::processPendingDatagrams);
        return true;
    }
    qWarning().noquote() << QStringLiteral("VESK: cannot bind %1 to %2:%3: %4")
                                .arg(objectName(), address.toString(), QString::number(m_port),
                                     bindErrorText(error));
    return false;
}

QHostAddress UdpListener::localAddress() const
{
    return m_socket.IsBound() ? QHostAddress(m_socket.LocalAddress()) : QHostAddress();
}

void UdpListener::processPendingDatagrams()
{
    if (!m_socket.IsBound())
        return;
    for (int batch = 0; batch < kBatchesPerWakeUp; ++batch) {
        SendBurst::Scope burst(m_burst);
        const auto result = m_receive.Receive(m_socket.Fd());
        for (std::size_t i = 0; i < result.count; ++i) {
            const platform::net::ReceiveBatch::Datagram datagram = m_receive.At(i);
            emit datagramReceived(QByteArray(datagram.data, int(datagram.size)),
                                  senderAddress(datagram.address), datagram.port);
        }
        // A short batch emptied the queue; a failed read stops the drain.
        // The notifier is level-triggered: whatever is left wakes the link
        // again once the event loop has had its turn.
        if (result.count < m_receive.Capacity())
            break;
    }
}

const QHostAddress &UdpListener::senderAddress(quint32 address)
{
    if (address != m_lastSenderIp || m_lastSender.isNull()) {
        m_lastSender = QHostAddress(address);
        m_lastSenderIp = address;
    }
    return m_lastSender;
}

void UdpListener::write(const QByteArray &datagram, const QHostAddress &host, quint16 port)
{
    bool ipv4 = false;
    const quint32 address = host.toIPv4Address(&ipv4);
    if (!ipv4 || !m_socket.IsOpen())
        return;
    if (m_sender.queue(m_socket.Fd(), datagram.constData(), std::size_t(datagram.size()), address,
                       port))
        return;
    if (m_socket.SendTo(datagram.constData(), std::size_t(datagram.size()), address, port) == 0)
        ++m_written;
}
