#pragma once

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace e2e {

class NetNamespace;

using Clock = std::chrono::steady_clock;

struct Datagram
{
    QByteArray data;
    QHostAddress sender;
    quint16 senderPort = 0;
    // The address the datagram was sent to (a broadcast address, say).
    QHostAddress destination;
    Clock::time_point arrival;
};

// A UDP socket of the harness, bound inside a namespace. Whatever arrives is
// kept, in order and with its arrival time, while the event loop runs (see
// pumpUntil).
class DatagramSocket : public QObject
{
    Q_OBJECT
public:
    explicit DatagramSocket(QObject *parent = nullptr);
    ~DatagramSocket() override;

    // Binds without SO_REUSEADDR, as the server's links do, so a port that
    // is taken shows as taken.
    bool bind(const NetNamespace &ns, const QHostAddress &address, quint16 port);
    QString errorString() const;
    QHostAddress localAddress() const;
    quint16 localPort() const;

    bool sendTo(const QByteArray &data, const QHostAddress &host, quint16 port);
    // Room for bursts of many peers at once (past net.core.rmem_max, as
    // root); after bind. False when the kernel refuses.
    bool setReceiveBuffer(int bytes);

    // Reads what the kernel already holds, without waiting for the event
    // loop: after the sender has exited, this is everything it sent here.
    void drainNow();

    const std::vector<Datagram> &received() const { return m_received; }
    size_t count() const { return m_received.size(); }

    // Index of the first datagram from index `from` on whose bytes are
    // `data`, waiting for it up to timeout.
    std::optional<size_t> waitFor(const QByteArray &data, std::chrono::milliseconds timeout,
                                  size_t from = 0);
    std::optional<size_t> waitFor(const std::function<bool(const Datagram &)> &match,
                                  std::chrono::milliseconds timeout, size_t from = 0);
    // Number of datagrams from index `from` on whose bytes are `data`.
    int countOf(const QByteArray &data, size_t from = 0) const;

signals:
    // New datagrams are in received(), in order.
    void datagramsArrived();

private:
    void drain();

    QUdpSocket m_socket;
    std::vector<Datagram> m_received;
    QString m_error;
};

} // namespace e2e
