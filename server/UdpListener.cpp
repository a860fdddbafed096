#include "server/UdpListener.h"

#include <QUdpSocket>
#include <QtDebug>

namespace {

// recvmmsg batch: what a busy peer has queued by the time the router gets
// to it, mostly in one call.
constexpr std::size_t kReceiveSlots = 64;
// Batches read per wake-up before the event loop gets its turn, so a
// flooded link cannot starve the other links and the timers.
constexpr int kBatchesPerWakeUp = 4;
constexpr int kMaxDatagram = int(platform::udp::ReceiveBatch::kMaxDatagram);

} // namespace

UdpListener::UdpListener(const QString &objectName, const QHostAddress &address, quint16 port,
                         FrameTrace &trace, QObject *parent)
    : UdpListener(objectName, port, trace, parent)
{
    bindSocket(address);
}

UdpListener::UdpListener(const QString &objectName, quint16 port, FrameTrace &trace,
                         QObject *parent)
    : VeskLink(parent), m_socket(new QUdpSocket(this)), m_trace(trace), m_port(port),
      m_receive(kReceiveSlots)
{
    setObjectName(objectName);
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpListener::processPendingDatagrams);
}

UdpListener::~UdpListener() = default;

bool UdpListener::bindSocket(const QHostAddress &address)
{
    m_boundAddress = address;
    // DontShareAddress keeps SO_REUSEADDR/SO_REUSEPORT off: a second server,
    // or anything else, must not be able to take over a link's port.
    if (m_socket->bind(address, m_port, QAbstractSocket::DontShareAddress)) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            m_nativeFd = int(m_socket->socketDescriptor());
        return true;
    }
    qWarning().noquote() << QStringLiteral("VESK: cannot bind %1 to %2:%3: %4")
                                .arg(objectName(), address.toString(), QString::number(m_port),
                                     m_socket->errorString());
    return false;
}

void UdpListener::processPendingDatagrams()
{
    if (m_nativeFd < 0) {
        SendBurst burst;
        while (readThroughQt()) {
        }
        return;
    }
    for (int batch = 0; batch < kBatchesPerWakeUp; ++batch) {
        SendBurst burst;
        const auto result = m_receive.Receive(m_nativeFd);
        for (std::size_t i = 0; i < result.count; ++i) {
            const platform::udp::ReceiveBatch::Datagram datagram = m_receive.At(i);
            emit datagramReceived(QByteArray(datagram.data, int(datagram.size)),
                                  senderAddress(datagram.address), datagram.port);
        }
        // A short batch emptied the queue; a failed read stops the drain,
        // the rest comes with the next readyRead.
        if (result.count < m_receive.Capacity())
            break;
    }
    // QUdpSocket keeps its read notifier off after readyRead until the
    // socket is read through it; a wake-up that read only directly would
    // leave the link deaf. Usually this read finds nothing; when something
    // came in meanwhile, it is handled like the rest.
    SendBurst burst;
    readThroughQt();
}

bool UdpListener::readThroughQt()
{
    if (m_readBuffer.size() != kMaxDatagram)
        m_readBuffer.resize(kMaxDatagram);
    QHostAddress sender;
    quint16 senderPort = 0;
    // One receive call into a buffer that fits any UDP payload: asking
    // first whether and how much is pending would cost two more system
    // calls.
    const qint64 read =
        m_socket->readDatagram(m_readBuffer.data(), kMaxDatagram, &sender, &senderPort);
    if (read < 0)
        return false;
    emit datagramReceived(QByteArray(m_readBuffer.constData(), int(read)), sender, senderPort);
    return true;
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
    if (m_nativeFd >= 0) {
        bool ipv4 = false;
        const quint32 address = host.toIPv4Address(&ipv4);
        if (ipv4 && m_sender.queue(m_nativeFd, datagram.constData(), std::size_t(datagram.size()),
                                   address, port))
            return;
    }
    m_socket->writeDatagram(datagram, host, port);
}
