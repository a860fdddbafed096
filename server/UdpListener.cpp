#include "server/UdpListener.h"

#include <QUdpSocket>
#include <QtDebug>

UdpListener::UdpListener(const QString &objectName, const QHostAddress &address, quint16 port,
                         FrameTrace &trace, QObject *parent)
    : UdpListener(objectName, port, trace, parent)
{
    bindSocket(address);
}

UdpListener::UdpListener(const QString &objectName, quint16 port, FrameTrace &trace,
                         QObject *parent)
    : VeskLink(parent), m_socket(new QUdpSocket(this)), m_trace(trace), m_port(port)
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
    if (m_socket->bind(address, m_port, QAbstractSocket::DontShareAddress))
        return true;
    qWarning().noquote() << QStringLiteral("VESK: cannot bind %1 to %2:%3: %4")
                                .arg(objectName(), address.toString(), QString::number(m_port),
                                     m_socket->errorString());
    return false;
}

void UdpListener::processPendingDatagrams()
{
    // One receive call per datagram into a buffer that fits any UDP payload:
    // asking first whether and how much is pending would cost two more
    // system calls per frame on the router's hot path.
    static constexpr int kMaxDatagram = 65536;
    if (m_readBuffer.size() != kMaxDatagram)
        m_readBuffer.resize(kMaxDatagram);
    for (;;) {
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 read =
            m_socket->readDatagram(m_readBuffer.data(), kMaxDatagram, &sender, &senderPort);
        // Nothing left (or a failed read): the rest comes with the next readyRead.
        if (read < 0)
            break;
        emit datagramReceived(QByteArray(m_readBuffer.constData(), int(read)), sender, senderPort);
    }
}

void UdpListener::write(const QByteArray &datagram, const QHostAddress &host, quint16 port)
{
    m_socket->writeDatagram(datagram, host, port);
}
