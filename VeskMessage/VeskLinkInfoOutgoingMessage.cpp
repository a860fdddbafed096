#include "VeskMessage/VeskLinkInfoOutgoingMessage.h"

#include "VeskMessage/ClientTable.h"
#include "VeskMessage/LinkInfoPayload.h"
#include "VeskMessage/VeskLink.h"

namespace {

// The length field is 16 bits and counts the command word too.
constexpr int kMaxIdsPerFrame = (0xFFFF / 4) - 1;

} // namespace

VeskLinkInfoOutgoingMessage::VeskLinkInfoOutgoingMessage(const VeskMessageContext &context,
                                                         quint16 command, QObject *parent)
    : VeskLinkInfoMessageBase(context, 0, VeskHeader::kBroadcastId, PROT_LNKINFO, parent)
{
    m_command = command;
}

QByteArray VeskLinkInfoOutgoingMessage::toByteArray() const
{
    return m_raw;
}

void VeskLinkInfoOutgoingMessage::sendThrough(VeskLink *link)
{
    if (m_ids.isEmpty() || !link)
        return;
    const int n = qMin(m_ids.size(), kMaxIdsPerFrame);

    for (int i = 0; i < n; ++i) {
        if (clients().isLocal(m_ids[i])) {
            m_header.setSrcId(m_ids[i]);
            break;
        }
    }
    m_header.setLength(static_cast<quint16>(4 * (n + 1)));

    QByteArray frame = m_header.toByteArray();
    frame.reserve(VeskHeader::kSize + 4 * (n + 1));
    LinkInfoPayload::append(frame, m_command, m_ids.constData(), static_cast<quint16>(n));
    m_raw = frame;
    m_payload = frame.mid(VeskHeader::kSize);

    link->sendMessage(QHostAddress(QHostAddress::Broadcast), m_raw);
}
