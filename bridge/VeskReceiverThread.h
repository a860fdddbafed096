#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QThread>

#include <atomic>

class QUdpSocket;
class VeskInteractor;

// The thread on which the link's socket lives: every connect, write and
// read of the link, and with the reads all processing of received frames
// by the bridge, happens here. The object lives in its own thread, so its
// slots run on it; the signals reach them queued from any other thread and
// directly from this one, which keeps each writer's frames in order.
class VeskReceiverThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kConnectTimeoutMs = 30000;
    // The link carries every receiver's replies, meters included: 256
    // receivers at the fastest meter rate send about 8,500 a second, each
    // charged about 768 bytes on loopback. Asked for this (Linux doubles
    // it, within net.core.rmem_max), the socket rides out about a quarter
    // second in which this thread is busy or not scheduled, where the
    // default held 30 ms and the rest was dropped.
    static constexpr int kReceiveBuffer = 1 << 20;

    explicit VeskReceiverThread(VeskInteractor *interactor);

    // Set by the interactor on its own thread, read here.
    void setSocket(QUdpSocket *socket) { m_socket.store(socket); }
    QUdpSocket *socket() const { return m_socket.load(); }
    // The socket's local port once connected, 0 before; any thread.
    quint16 localPort() const { return m_localPort.load(); }

signals:
    void writeData(const QByteArray &bytes);
    void connectNowToHost(const QHostAddress &host, quint16 port);

public slots:
    void doWriteData(const QByteArray &bytes);
    void doConnectToHost(const QHostAddress &host, quint16 port);
    void readPendingDatagrams();

protected:
    void run() override;

private:
    VeskInteractor *const m_interactor;
    std::atomic<QUdpSocket *> m_socket{nullptr};
    std::atomic<quint16> m_localPort{0};
};
