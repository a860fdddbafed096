#include "server/usb/SocketHandler.h"

#include "VeskMessage/ClientTable.h"
#include "VeskMessage/LinkInfoPayload.h"
#include "platform/net/UdpSocket.h"
#include "server/usb/USBClient.h"

#include <QDebug>
#include <QHostAddress>
#include <QUdpSocket>

#include <algorithm>

namespace {

// Frames read before their writers are given them: enough for each writer
// to find several at a wake-up, few enough that none waits long.
constexpr std::size_t kHandOverEvery = 64;

QString idText(quint32 id)
{
    return QStringLiteral("0x%1").arg(id, 0, 16);
}

} // namespace

SocketHandler::SocketHandler(quint16 usbPort, QObject *parent)
    : QObject(parent), m_socket(new QUdpSocket(this)), m_receive(kHandOverEvery)
{
    m_socket->connectToHost(QHostAddress(QHostAddress::LocalHost), usbPort);
    m_descriptor = int(m_socket->socketDescriptor());
    connect(m_socket, &QUdpSocket::readyRead, this, &SocketHandler::slotProcessDatagram);
}

SocketHandler::ReadFrame SocketHandler::sortReadFrame(const QByteArray &frame)
{
    if (frame.size() < kHeaderSize)
        return ReadFrame::Drop;
    const VeskHeader header = VeskHeader::fromBytes(frame);
    if (header.srcId() == 0)
        return ReadFrame::Drop;
    return header.protId() == PROT_LNKINFO ? ReadFrame::LearnIds : ReadFrame::Forward;
}

void SocketHandler::forwardFromReader(const QByteArray &frame) const
{
    if (m_descriptor < 0 ||
        platform::net::UdpSocket::SendOn(m_descriptor, reinterpret_cast<const std::uint8_t *>(frame.constData()),
                                         std::size_t(frame.size())) != 0)
        qWarning().noquote() << QStringLiteral("Failed to write to socket!");
}

quint16 SocketHandler::localPort() const
{
    return m_socket->localPort();
}

std::optional<QVector<quint32>> SocketHandler::announcedIds(const QByteArray &frame)
{
    if (frame.size() < kHeaderSize + LinkInfoPayload::kFixedSize ||
        VeskHeader::fromBytes(frame).protId() != PROT_LNKINFO)
        return std::nullopt;
    QVector<quint32> ids =
        LinkInfoPayload::parse(frame.constData() + kHeaderSize, frame.size() - kHeaderSize).ids;
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [](quint32 id) { return !ClientTable::isLearnableId(id); }),
              ids.end());
    return ids;
}

void SocketHandler::unregisterUSBClient(USBClient *client)
{
    qDebug().noquote() << QStringLiteral("Unregister: ") + idText(client->id());
    for (auto it = m_ids.begin(); it != m_ids.end();) {
        if (it.value() == client)
            it = m_ids.erase(it);
        else
            ++it;
    }
    qDebug().noquote() << QStringLiteral("Unregister done");
}

void SocketHandler::slotSendDatagram(USBClient *client, const QByteArray &frame)
{
    const ReadFrame sorted = sortReadFrame(frame);
    if (sorted == ReadFrame::Drop)
        return;
    if (sorted == ReadFrame::LearnIds) {
        if (const auto listed = announcedIds(frame))
            learnIds(client, *listed);
    }
    if (m_socket->write(frame) != frame.size())
        qWarning().noquote() << QStringLiteral("Failed to write to socket!");
}

void SocketHandler::learnIds(USBClient *client, const QVector<quint32> &listed)
{
    for (auto it = m_ids.begin(); it != m_ids.end();) {
        if (it.value() == client && !listed.contains(it.key()))
            it = m_ids.erase(it);
        else
            ++it;
    }
    for (quint32 id : listed) {
        if (m_ids.value(id) == client)
            continue;
        qDebug().noquote() << QStringLiteral("Register: ") + idText(id);
        m_ids.insert(id, client);
        if (client->id() == 0)
            client->setId(id);
    }
}

void SocketHandler::slotProcessDatagram()
{
    // Into a buffer that fits any UDP payload: asking first whether and how
    // much is pending would cost two more system calls.
    static constexpr int kMaxDatagram = int(platform::net::ReceiveBatch::kMaxDatagram);
    for (;;) {
        const platform::net::ReceiveBatch::Result batch = m_receive.Receive(m_descriptor);
        for (std::size_t i = 0; i < batch.count; ++i) {
            const platform::net::ReceiveBatch::Datagram datagram = m_receive.At(i);
            route(QByteArray(datagram.data, int(datagram.size)));
        }
        handOver();
        if (batch.count == m_receive.Capacity())
            continue;
        // The queue ran empty (or the read failed). The socket emits
        // readyRead again only once readDatagram has been called: this
        // call does that, and takes a datagram that came in meanwhile.
        if (m_readBuffer.size() != kMaxDatagram)
            m_readBuffer.resize(kMaxDatagram);
        const qint64 read = m_socket->readDatagram(m_readBuffer.data(), kMaxDatagram);
        // Nothing left: the rest comes with the next readyRead.
        if (read < 0)
            break;
        route(QByteArray(m_readBuffer.constData(), int(read)));
        handOver();
    }
}

void SocketHandler::processFrame(const QByteArray &frame)
{
    route(frame);
    handOver();
}

void SocketHandler::route(const QByteArray &frame)
{
    if (frame.size() < kHeaderSize)
        return;
    const quint32 destId = VeskHeader::fromBytes(frame).destId();
    if (destId == kBroadcastId) {
        // Once per registered id: a receiver behind two ids gets it twice.
        for (USBClient *client : qAsConst(m_ids))
            routeTo(client, frame);
        return;
    }
    USBClient *client = m_ids.value(destId);
    if (!client) {
        qWarning().noquote()
            << QStringLiteral("Vesk sent us packets for a device we don't know: ") + idText(destId);
        return;
    }
    routeTo(client, frame);
}

void SocketHandler::routeTo(USBClient *client, const QByteArray &frame)
{
    // A handful of receivers at most: a scan beats a map.
    for (auto &outgoing : m_outgoing) {
        if (outgoing.first == client) {
            outgoing.second.append(frame);
            return;
        }
        if (outgoing.first == nullptr) {
            outgoing.first = client;
            outgoing.second.append(frame);
            return;
        }
    }
    m_outgoing.emplace_back(client, QVector<QByteArray>{frame});
}

void SocketHandler::handOver()
{
    for (auto &outgoing : m_outgoing) {
        if (outgoing.first == nullptr)
            break;
        const int lost = outgoing.second.size() - outgoing.first->queueFrames(outgoing.second);
        for (int i = 0; i < lost; ++i)
            qWarning().noquote() << QStringLiteral("Error writing to client");
        outgoing.first = nullptr;
        outgoing.second.clear();
    }
}
