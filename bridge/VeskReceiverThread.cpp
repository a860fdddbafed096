#include "bridge/VeskReceiverThread.h"

#include "bridge/BridgeLog.h"
#include "bridge/VeskInteractor.h"

#include <QMetaType>
#include <QUdpSocket>

#include <mutex>

VeskReceiverThread::VeskReceiverThread(VeskInteractor *interactor) : m_interactor(interactor)
{
    // connectNowToHost carries a QHostAddress through a queued connection.
    static std::once_flag registered;
    std::call_once(registered, [] { qRegisterMetaType<QHostAddress>("QHostAddress"); });

    setObjectName(QStringLiteral("VeskReceiver"));
    moveToThread(this);
    connect(this, &VeskReceiverThread::writeData, this, &VeskReceiverThread::doWriteData);
    connect(this, &VeskReceiverThread::connectNowToHost, this, &VeskReceiverThread::doConnectToHost);
}

void VeskReceiverThread::doWriteData(const QByteArray &bytes)
{
    QUdpSocket *socket = m_socket.load();
    if (!socket || socket->write(bytes) != bytes.size())
        BridgeLog::warn(BridgeLog::kError + QStringLiteral("doWriteData: Failed to write VESK data out UDP port"));
}

void VeskReceiverThread::doConnectToHost(const QHostAddress &host, quint16 port)
{
    QUdpSocket *socket = m_socket.load();
    if (!socket)
        return;
    socket->connectToHost(host, port, QIODevice::ReadWrite);
    if (!socket->waitForConnected(kConnectTimeoutMs)) {
        BridgeLog::warn(BridgeLog::kError + QStringLiteral("doConnectToHost: Failed to connect to Vesk Daemon"));
        BridgeLog::warn(BridgeLog::kError + socket->errorString());
        return;
    }
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBuffer);
    m_localPort.store(socket->localPort());
    BridgeLog::debugLine(BridgeLog::kProxy + QStringLiteral("Connected to Vesk Daemon"));
}

void VeskReceiverThread::readPendingDatagrams()
{
    m_interactor->readFrames();
}

void VeskReceiverThread::run()
{
    exec();
}
