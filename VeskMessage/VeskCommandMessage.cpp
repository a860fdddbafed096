#include "VeskMessage/VeskCommandMessage.h"

#include "VeskMessage/ClientTable.h"
#include "common/debug/DebugFlag.h"

#include <QDebug>

namespace {

void appendLe16(QByteArray &out, quint16 v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

void appendLe32(QByteArray &out, quint32 v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((v >> shift) & 0xFF));
}

} // namespace

VeskCommandMessage::VeskCommandMessage(const VeskMessageContext &context,
                                       const QByteArray &datagram, const QHostAddress &host,
                                       quint16 port, QObject *parent)
    : VeskMessage(context, datagram, host, port, parent), m_commandId(commandIdOf(datagram))
{
    if (datagram.size() < kMinFrameSize)
        setLongEnough(false);
}

VeskCommandMessage::VeskCommandMessage(const VeskMessageContext &context, quint16 commandId,
                                       QObject *parent)
    : VeskMessage(context, context.clients->getAnyLocalClientId(), 0, PROT_COMMAND, parent),
      m_commandId(commandId)
{
}

quint16 VeskCommandMessage::commandIdOf(const QByteArray &datagram)
{
    if (datagram.size() < VeskHeader::kSize + 2)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(datagram.constData()) + VeskHeader::kSize;
    return static_cast<quint16>(p[0] | (p[1] << 8));
}

QByteArray VeskCommandMessage::buildReplyPayload()
{
    QByteArray payload;
    appendLe16(payload, static_cast<quint16>(kReplyBit | m_commandId));
    if (m_commandId != kListClients)
        return payload;

    const QList<quint32> ids = clients().getClientList(RemoteClients);
    const int count = ids.size();
    appendLe16(payload, static_cast<quint16>(count));
    for (quint32 id : ids)
        appendLe32(payload, id);

    std::optional<int> *last = m_context.lastReportedCount;
    if (last && (!last->has_value() || **last != count)) {
        *last = count;
        if (vesk::debugEnabled()) {
            emit logEvent(QStringLiteral("Reporting %1 clients").arg(count));
            for (quint32 id : ids)
                emit logEvent(QString::number(id, 16));
        }
    }
    return payload;
}

void VeskCommandMessage::process()
{
    if (!isValid())
        return;
    switch (m_commandId) {
    case kListClients:
        break;
    case kOtherInstance:
        qDebug().noquote() << "Found another instance of Proxy, Closing the Application";
        break;
    case kListClientsReply:
        qDebug().noquote() << "Encountered RSP command";
        return;
    default:
        qDebug().noquote() << "Encountered command with illegal ID";
        break;
    }
    const QByteArray payload = buildReplyPayload();

    VeskHeader reply = m_header;
    reply.setDestId(m_header.srcId());
    reply.setSrcId(m_header.destId());
    reply.setLength(static_cast<quint16>(payload.size()));
    emit sendMessage(QHostAddress(QHostAddress::LocalHost), reply.toByteArray() + payload);
}
