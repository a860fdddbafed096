#pragma once

#include "VeskMessage/VeskLinkInfoMessageBase.h"

#include <QPointer>

#include "VeskMessage/VeskLink.h"

// A received PROT_LNKINFO frame: feeds the client table.
class VeskLinkInfoIncomingMessage : public VeskLinkInfoMessageBase
{
    Q_OBJECT
public:
    VeskLinkInfoIncomingMessage(const VeskMessageContext &context, const QByteArray &datagram,
                                const QHostAddress &host, quint16 port, QObject *parent = nullptr);

    // The count field as received; ids() holds only the ids the frame carries.
    quint16 announcedCount() const { return m_announcedCount; }

    void setSourceLink(VeskLink *link) { m_sourceLink = link; }
    VeskLink *sourceLink() const { return m_sourceLink; }

    void process() override;

private:
    QPointer<VeskLink> m_sourceLink;
    quint16 m_announcedCount = 0;
};
