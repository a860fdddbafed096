#include "VeskMessage/VeskLinkInfoIncomingMessage.h"

#include "VeskMessage/ClientTable.h"
#include "VeskMessage/LinkInfoPayload.h"
#include "VeskMessage/VeskLink.h"

#include <QDebug>

VeskLinkInfoIncomingMessage::VeskLinkInfoIncomingMessage(const VeskMessageContext &context,
                                                         const QByteArray &datagram,
                                                         const QHostAddress &host, quint16 port,
                                                         QObject *parent)
    : VeskLinkInfoMessageBase(context, datagram, host, port, parent)
{
    if (datagram.size() < kMinFrameSize)
        setLongEnough(false);

    LinkInfoPayload parsed = LinkInfoPayload::parse(m_payload);
    m_command = parsed.command;
    m_announcedCount = parsed.announcedCount;
    m_ids = std::move(parsed.ids);
}

void VeskLinkInfoIncomingMessage::process()
{
    if (!isValid())
        return;
    if (m_command == kReachableIds) {
        // Ids arriving on the USB link become network clients with host 127.0.0.1.
        const bool local = m_sourceLink && m_sourceLink->isLocalSide();
        clients().learnClients(m_ids, local, m_host);
        return;
    }
    for (quint32 id : qAsConst(m_ids)) {
        qWarning().noquote()
            << QStringLiteral("Unknown command type in an incoming LINKINFO message! Command was: %1")
                   .arg(m_command);
        clients().updateTimestamp(id);
    }
}
