#include "bridge/VeskInteractor.h"

#include "bridge/BridgeLog.h"
#include "bridge/IVeskBridge.h"
#include "bridge/VeskReceiverThread.h"

#include <QUdpSocket>

VeskInteractor::VeskInteractor(IVeskBridge *bridge, quint16 proxyPort, QObject *parent)
    : QObject(parent), m_bridge(bridge), m_proxyPort(proxyPort), m_socket(new QUdpSocket),
      m_receiverThread(new VeskReceiverThread(this))
{
    m_receiverThread->start(QThread::InheritPriority);
    m_socket->moveToThread(m_receiverThread);
}

VeskInteractor::~VeskInteractor()
{
    m_stopping.store(true);
    disconnect(m_socket, &QUdpSocket::readyRead, m_receiverThread,
               &VeskReceiverThread::readPendingDatagrams);
    m_receiverThread->setSocket(nullptr);

    // The socket belongs to the receiver thread, so it is closed and freed
    // there, and the loop ends right after: nothing queued behind this runs.
    QUdpSocket *socket = m_socket;
    VeskReceiverThread *thread = m_receiverThread;
    m_socket = nullptr;
    QMetaObject::invokeMethod(
        thread,
        [socket, thread] {
            socket->disconnect();
            socket->close();
            delete socket;
            thread->quit();
        },
        Qt::QueuedConnection);
    // A running QThread must never be destroyed, so the wait goes on.
    if (!thread->wait(kJoinLogAfterMs)) {
        BridgeLog::warn(BridgeLog::kError +
                        QStringLiteral("VeskInteractor: receiver thread still running after %1 ms, waiting")
                            .arg(kJoinLogAfterMs));
        thread->wait();
    }
    delete thread;
}

void VeskInteractor::connectToServer()
{
    if (QUdpSocket *previous = m_receiverThread->socket())
        disconnect(previous, &QUdpSocket::readyRead, m_receiverThread,
                   &VeskReceiverThread::readPendingDatagrams);
    m_receiverThread->setSocket(m_socket);
    connect(m_socket, &QUdpSocket::readyRead, m_receiverThread,
            &VeskReceiverThread::readPendingDatagrams);
    emit m_receiverThread->connectNowToHost(QHostAddress(QHostAddress::LocalHost), m_proxyPort);
}

bool VeskInteractor::writeFrame(VeskHeader header, const QByteArray &payload)
{
    if (payload.size() > kMaxPayload) {
        BridgeLog::warn(BridgeLog::kError + QStringLiteral("writeFrame: payload too large: %1").arg(payload.size()));
        return false;
    }
    header.setLength(static_cast<quint16>(payload.size()));
    header.updateChecksum();
    QByteArray bytes = header.toByteArray();
    bytes += payload;
    emit m_receiverThread->writeData(bytes);
    return true;
}

void VeskInteractor::readFrames()
{
    QUdpSocket *socket = m_receiverThread->socket();
    if (!socket)
        return;
    // Reads until the socket is empty or the batch is done instead of
    // asking first whether a datagram waits: Qt arms the next readyRead
    // only through a read, and a readyRead that an error raised (the
    // port-unreachable answer while the core was away) has no datagram
    // behind it, so asking first would never read and the link would fall
    // silent for good. A batch that ends with datagrams left has just
    // read, so readyRead comes again once the queued writes have left.
    if (m_readBuffer.size() != kMaxDatagram)
        m_readBuffer.resize(kMaxDatagram);
    for (int read = 0; read < kReadBatch && !m_stopping.load(std::memory_order_relaxed); ++read) {
        const qint64 size = socket->readDatagram(m_readBuffer.data(), kMaxDatagram);
        if (size < 0) {
            if (socket->error() != QAbstractSocket::TemporaryError)
                BridgeLog::warn(QStringLiteral("Failed to read datagram: ") + socket->errorString());
            return;
        }
        const QByteArray datagram(m_readBuffer.constData(), static_cast<int>(size));
        const VeskHeader header = VeskHeader::fromBytes(datagram);
        // A datagram shorter than a header has no checksum to trust. The
        // rest stays queued; the read above has armed the next readyRead.
        if (datagram.size() < VeskHeader::kSize || !header.isValid()) {
            BridgeLog::warn(BridgeLog::kError + QStringLiteral("Received a frame with an invalid checksum from Vesk!"));
            return;
        }
        m_bridge->ReceivePacket_interactor(header, datagram);
    }
}

quint16 VeskInteractor::localPort() const
{
    return m_receiverThread->localPort();
}
