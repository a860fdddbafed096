#pragma once

#include "VeskMessage/VeskMessage.h"

// A PROT_COMMAND frame. The core answers it with a reply to LocalHost.
class VeskCommandMessage : public VeskMessage
{
    Q_OBJECT
public:
    static constexpr int kMinFrameSize = 18;
    static constexpr quint16 kListClients = 2;
    static constexpr quint16 kOtherInstance = 10;
    static constexpr quint16 kReplyBit = 0x8000;
    static constexpr quint16 kListClientsReply = kReplyBit | kListClients;

    VeskCommandMessage(const VeskMessageContext &context, const QByteArray &datagram,
                       const QHostAddress &host, quint16 port, QObject *parent = nullptr);
    // For sending: srcid is the lowest local client id (0 when none), destid 0.
    VeskCommandMessage(const VeskMessageContext &context, quint16 commandId, QObject *parent = nullptr);

    quint16 commandId() const { return m_commandId; }

    // Reads the little-endian command id of a raw frame (0 when absent).
    static quint16 commandIdOf(const QByteArray &datagram);

    void process() override;

private:
    QByteArray buildReplyPayload();

    quint16 m_commandId = 0;
};
