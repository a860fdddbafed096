#include "e2e/support/DatagramSocket.h"

#include "e2e/support/EventPump.h"
#include "e2e/support/NetNamespace.h"

#include <QNetworkDatagram>

#include <sys/socket.h>

namespace e2e {

DatagramSocket::DatagramSocket(QObject *parent) : QObject(parent)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &DatagramSocket::drain);
}

DatagramSocket::~DatagramSocket() = default;

bool DatagramSocket::bind(const NetNamespace &ns, const QHostAddress &address, quint16 port)
{
    const NetNamespace::Entered inside = ns.enter();
    if (!inside.ok()) {
        m_error = QStringLiteral("cannot enter network namespace ") + ns.name();
        return false;
    }
    // The native socket is made here, inside the namespace.
    if (!m_socket.bind(address, port, QAbstractSocket::DontShareAddress)) {
        m_error = m_socket.errorString();
        return false;
    }
    return true;
}

QString DatagramSocket::errorString() const
{
    return m_error.isEmpty() ? m_socket.errorString() : m_error;
}

QHostAddress DatagramSocket::localAddress() const
{
    return m_socket.localAddress();
}

quint16 DatagramSocket::localPort() const
{
    return m_socket.localPort();
}

bool DatagramSocket::sendTo(const QByteArray &data, const QHostAddress &host, quint16 port)
{
    return m_socket.writeDatagram(data, host, port) == data.size();
}

bool DatagramSocket::setReceiveBuffer(int bytes)
{
    const int fd = int(m_socket.socketDescriptor());
    return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0;
}

void DatagramSocket::drainNow()
{
    drain();
}

void DatagramSocket::drain()
{
    const size_t before = m_received.size();
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram read = m_socket.receiveDatagram();
        if (!read.isValid())
            break;
        Datagram datagram;
        datagram.data = read.data();
        datagram.sender = read.senderAddress();
        datagram.senderPort = quint16(read.senderPort());
        datagram.destination = read.destinationAddress();
        datagram.arrival = Clock::now();
        m_received.push_back(datagram);
    }
    if (m_received.size() != before)
        emit datagramsArrived();
}

std::optional<size_t> DatagramSocket::waitFor(const QByteArray &data,
                                              std::chrono::milliseconds timeout, size_t from)
{
    return waitFor([&data](const Datagram &d) { return d.data == data; }, timeout, from);
}

std::optional<size_t> DatagramSocket::waitFor(const std::function<bool(const Datagram &)> &match,
                                              std::chrono::milliseconds timeout, size_t from)
{
    std::optional<size_t> found;
    size_t next = from;
    pumpUntil(
        [&] {
            for (; next < m_received.size(); ++next) {
                if (match(m_received[next])) {
                    found = next;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

int DatagramSocket::countOf(const QByteArray &data, size_t from) const
{
    int n = 0;
    for (size_t i = from; i < m_received.size(); ++i)
        n += m_received[i].data == data ? 1 : 0;
    return n;
}

} // namespace e2e
