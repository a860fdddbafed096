#include "VeskMessage/VeskMessageFactory.h"

#include "VeskMessage/VeskCommandMessage.h"
#include "VeskMessage/VeskLinkInfoIncomingMessage.h"
#include "VeskMessage/VeskLinkInfoOutgoingMessage.h"

bool VeskMessageFactory::isValidFrame(const VeskHeader &header, int size)
{
    int minimum = VeskHeader::kSize;
    switch (header.protId()) {
    case PROT_COMMAND:
        minimum = VeskCommandMessage::kMinFrameSize;
        break;
    case PROT_LNKINFO:
        minimum = VeskLinkInfoIncomingMessage::kMinFrameSize;
        break;
    }
    return size >= minimum && header.isValid();
}

std::unique_ptr<VeskMessage> VeskMessageFactory::fromDatagram(const QByteArray &datagram,
                                                              const QHostAddress &host,
                                                              quint16 port) const
{
    switch (VeskHeader::fromBytes(datagram).protId()) {
    case PROT_COMMAND:
        return std::make_unique<VeskCommandMessage>(m_context, datagram, host, port);
    case PROT_LNKINFO:
        return std::make_unique<VeskLinkInfoIncomingMessage>(m_context, datagram, host, port);
    default:
        return std::make_unique<VeskMessage>(m_context, datagram, host, port);
    }
}

std::unique_ptr<VeskMessage> VeskMessageFactory::create(int type, quint16 value) const
{
    switch (type) {
    case 0:
        return std::make_unique<VeskCommandMessage>(m_context, value);
    case 1:
        return std::make_unique<VeskLinkInfoOutgoingMessage>(m_context, value);
    default:
        return nullptr;
    }
}
