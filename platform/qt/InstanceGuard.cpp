#include "platform/qt/InstanceGuard.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#include <unistd.h>

namespace {

// The answer a running instance gives once it has taken a message.
constexpr char kAck = '\x06';
// A message is a 32-bit big-endian length and that many bytes of UTF-8.
constexpr quint32 kMaxMessageBytes = 64 * 1024;
// A client that connects and then says nothing is dropped after this.
constexpr int kIdleClientMs = 5000;

QString runtimeDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    return QDir::tempPath();
}

QString baseNameFor(const QString &id)
{
    QString name;
    for (const QChar c : id)
        name += (c.isLetterOrNumber() && c.unicode() < 0x80) ? c : QLatin1Char('_');
    return name + QLatin1Char('-') + QString::number(::getuid());
}

} // namespace

InstanceGuard::InstanceGuard(const QString &id, QObject *parent)
    : QObject(parent), m_id(id), m_baseName(baseNameFor(id))
{}

InstanceGuard::~InstanceGuard()
{
    if (m_server) {
        m_server->close();
        QLocalServer::removeServer(serverPath());
    }
    // The lock file goes with m_lock.
}

QString InstanceGuard::lockFilePath() const
{
    return runtimeDirectory() + QLatin1Char('/') + m_baseName + QStringLiteral(".lock");
}

QString InstanceGuard::serverPath() const
{
    return runtimeDirectory() + QLatin1Char('/') + m_baseName + QStringLiteral(".socket");
}

bool InstanceGuard::isPrimary() const
{
    return m_server != nullptr;
}

bool InstanceGuard::becomePrimary()
{
    if (m_server)
        return true;
    if (!m_lock) {
        m_lock = std::make_unique<QLockFile>(lockFilePath());
        // The running instance may run for months: only a dead owner makes
        // the lock stale, never its age.
        m_lock->setStaleLockTime(0);
    }
    if (!m_lock->tryLock(0))
        return false;

    // Holding the lock, any socket file left here is a dead instance's.
    QLocalServer::removeServer(serverPath());
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(serverPath())) {
        qWarning().noquote() << QStringLiteral("VESK: cannot listen on %1: %2")
                                    .arg(serverPath(), server->errorString());
        delete server;
        m_lock->unlock();
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &InstanceGuard::acceptConnections);
    return true;
}

bool InstanceGuard::isRunning()
{
    if (m_server)
        return false;
    if (becomePrimary())
        return false;
    QLockFile::LockError error = m_lock ? m_lock->error() : QLockFile::UnknownError;
    return error == QLockFile::LockFailedError;
}

bool InstanceGuard::initialize()
{
    return becomePrimary();
}

bool InstanceGuard::sendMessage(const QString &message, int timeoutMs)
{
    if (!isRunning())
        return false;

    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running instance takes the lock a moment before it listens.
    for (;;) {
        socket.connectToServer(serverPath());
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
        if (deadline.hasExpired())
            return false;
    }

    const QByteArray text = message.toUtf8();
    QByteArray frame;
    QDataStream(&frame, QIODevice::WriteOnly) << quint32(text.size());
    frame += text;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    while (socket.bytesAvailable() == 0) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == kAck;
}

void InstanceGuard::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        QTimer::singleShot(kIdleClientMs, socket, &QLocalSocket::abort);
        readFrom(socket);
    }
}

void InstanceGuard::readFrom(QLocalSocket *socket)
{
    // Runs on the event loop of the running instance, so it never blocks:
    // it waits for the whole message across readyRead signals.
    if (socket->bytesAvailable() < qint64(sizeof(quint32)))
        return;
    QByteArray lengthBytes = socket->peek(sizeof(quint32));
    quint32 length = 0;
    QDataStream(lengthBytes) >> length;
    if (length > kMaxMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(sizeof(quint32) + length))
        return;
    socket->read(sizeof(quint32));
    const QString message = QString::fromUtf8(socket->read(length));
    socket->putChar(kAck);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(message);
}
