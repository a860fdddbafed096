#include "bridge/OrbekRegistryServer.h"

#include "bridge/BridgeLog.h"
#include "bridge/PrintableText.h"

#include "common/debug/DebugFlag.h"

#include <QDebug>
#include <QHostAddress>
#include <QUdpSocket>

namespace {

using namespace BridgeLog;

// Request bytes for a log line, whatever they hold.
QString printable(const QByteArray &bytes)
{
    return PrintableText(std::string_view(bytes.constData(), size_t(bytes.size())));
}

// A name as the line carries it: Latin-1, ending at a NUL as a C string
// would, so that no line holds one.
QByteArray lineText(const QString &text)
{
    QByteArray bytes = text.toLatin1();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return bytes;
}

} // namespace

OrbekRegistryServer::OrbekRegistryServer(quint16 port, QObject *parent)
    : QThread(parent), m_port(port), m_replyPort(m_port + 1), m_socket(new QUdpSocket)
{
    setObjectName(QStringLiteral("OrbekRegistry"));
    // Bound here so that a taken port is reported at once, then handed to
    // the server's thread.
    m_bound = m_socket->bind(QHostAddress(QHostAddress::LocalHost), m_port, QUdpSocket::DontShareAddress);
    if (!m_bound)
        warn(kError + QStringLiteral("OrbekRegistryServer: cannot bind 127.0.0.1:%1: %2")
                          .arg(m_port)
                          .arg(m_socket->errorString()));
    connect(m_socket, &QUdpSocket::readyRead, this, &OrbekRegistryServer::readPendingDatagrams,
            Qt::DirectConnection);
    m_socket->moveToThread(this);
}

OrbekRegistryServer::~OrbekRegistryServer()
{
    quit();
    wait();
    // The thread has ended (or never ran): nothing else is at the socket.
    delete m_socket;
}

bool OrbekRegistryServer::isBound() const
{
    return m_bound;
}

void OrbekRegistryServer::AddDeviceInfo(const CID &cid, const DCID &dcid, const QString &modelName,
                                        const QString &name, const CIPAddr &address)
{
    std::lock_guard locker(m_lock);
    m_devices[cid] = DeviceInfo{dcid, modelName, name, address};
    SendDeviceInfo(cid);
}

void OrbekRegistryServer::SendDeviceRemoved(const CID &cid)
{
    std::lock_guard locker(m_lock);
    const auto found = m_devices.find(cid);
    if (found == m_devices.end())
        return;
    SendLine("(device=REMOVED),(cid=" + QByteArray::fromStdString(cid.ToText()) + ")\n");
    m_devices.erase(found);
}

void OrbekRegistryServer::SendDeviceInfo(const CID &cid)
{
    std::lock_guard locker(m_lock);
    if (m_devices.find(cid) == m_devices.end()) {
        warn(kError + QStringLiteral("SendDeviceInfo(), cid not found in discovery cache: ") +
             QString::fromStdString(cid.ToText()));
        return;
    }
    QByteArray line;
    GetDeviceInfoStr(cid, line);
    SendLine(line);
}

bool OrbekRegistryServer::GetDeviceInfoStr(const CID &cid, QByteArray &line) const
{
    std::lock_guard locker(m_lock);
    const auto found = m_devices.find(cid);
    if (found == m_devices.end()) {
        warn(kError + QStringLiteral(" GetDeviceInfoStr(), cid not found in discovery cache: ") +
             QString::fromStdString(cid.ToText()));
        return false;
    }
    const DeviceInfo &info = found->second;
    line = "(device=ADDED),(cid=" + QByteArray::fromStdString(cid.ToText()) +
           "),(dcid=" + QByteArray::fromStdString(info.dcid.ToText()) +
           "),(model-name=" + lineText(info.modelName) + "),(name=" + lineText(info.name) +
           "),(ip-addr=" + QByteArray::fromStdString(info.address.ToText(true, false)) + ")\n";
    return true;
}

void OrbekRegistryServer::SendAllDeviceInfo()
{
    std::lock_guard locker(m_lock);
    for (const auto &device : m_devices)
        SendDeviceInfo(device.first);
}

void OrbekRegistryServer::SendDeviceInfoForCid(const CID &cid)
{
    std::lock_guard locker(m_lock);
    if (m_devices.find(cid) != m_devices.end())
        SendDeviceInfo(cid);
}

void OrbekRegistryServer::HandleRequest(const QByteArray &datagram)
{
    const int nul = datagram.indexOf('\0');
    const QByteArray request = nul >= 0 ? datagram.left(nul) : datagram;
    const bool debug = vesk::debugEnabled();
    if (request == "GET ALL") {
        if (debug)
            qDebug().noquote() << kProxy + QStringLiteral("Receive request for Telvar list");
        // Answering each of a flood would queue lines without bound.
        if (m_allQueued.exchange(true))
            return;
        SendAllDeviceInfo();
        QMetaObject::invokeMethod(
            m_socket, [this] { m_allQueued = false; }, Qt::QueuedConnection);
    } else if (request.startsWith("GET ")) {
        const QByteArray rest = request.mid(4);
        if (debug)
            qDebug().noquote() << kProxy + QStringLiteral("Receive request for Telvar discovery message ") +
                                      printable(rest);
        CID cid;
        cid.FromText(rest.constData(), static_cast<std::size_t>(rest.size()));
        SendDeviceInfoForCid(cid);
    } else if (debug) {
        qDebug().noquote() << kProxy + QStringLiteral(" readPendingDatagrams, received command received:") +
                                  printable(datagram);
    }
}

void OrbekRegistryServer::readPendingDatagrams()
{
    // What is left wakes the socket again once the thread's other events
    // had their turn.
    for (int taken = 0; taken < kRequestsPerWake && m_socket->hasPendingDatagrams(); ++taken) {
        QByteArray datagram(static_cast<int>(qMax<qint64>(m_socket->pendingDatagramSize(), 0)),
                            Qt::Uninitialized);
        const qint64 read = m_socket->readDatagram(datagram.data(), datagram.size());
        if (read < 0)
            return;
        datagram.resize(static_cast<int>(read));
        if (vesk::debugEnabled())
            qDebug().noquote() << kProxy + QStringLiteral("Receive request for Telvar discovery list");
        HandleRequest(datagram);
    }
}

void OrbekRegistryServer::SendLine(const QByteArray &line)
{
    QMetaObject::invokeMethod(
        m_socket, [this, line] { WriteLine(m_replyPort, line); }, Qt::QueuedConnection);
}

void OrbekRegistryServer::WaitForSends()
{
    if (isRunning() && QThread::currentThread() != this)
        QMetaObject::invokeMethod(
            m_socket, [] {}, Qt::BlockingQueuedConnection);
}

void OrbekRegistryServer::WriteLine(quint16 port, const QByteArray &line)
{
    m_socket->writeDatagram(line, QHostAddress(QHostAddress::LocalHost), port);
}
