#include "VeskMessage/VeskLinkInfoIncomingMessage.h"

#include "VeskMessage/ClientTable.h"
#include "VeskMessage/VeskLink.h"

#include <QDebug>

namespace {

quint16 readBe16(const unsigned char *p)
{
    return static_cast<quint16>((p[0] << 8) | p[1]);
}

quint32 readBe32(const unsigned char *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

} // namespace

VeskLinkInfoIncomingMessage::VeskLinkInfoIncomingMessage(const VeskMessageContext &context,
                                                         const QByteArray &datagram,
                                                         const QHostAddress &host, quint16 port,
                                                         QObject *parent)
    : VeskLinkInfoMessageBase(context, datagram, host, port, parent)
{
    if (datagram.size() < kMinFrameSize)
        setLongEnough(false);

    const auto *p = reinterpret_cast<const unsigned char *>(m_payload.constData());
    const int size = m_payload.size();
    if (size >= 2)
        m_command = readBe16(p);
    if (size >= 4)
        m_announcedCount = readBe16(p + 2);
    // Only the ids the frame really carries: a count beyond them must not
    // invent id 0 or make us loop over 65535 entries for a 24-byte frame.
    const int present = size >= 4 ? (size - 4) / 4 : 0;
    const int n = qMin<int>(m_announcedCount, present);
    m_ids.reserve(n);
    for (int i = 0; i < n; ++i)
        m_ids.append(readBe32(p + 4 + 4 * i));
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
