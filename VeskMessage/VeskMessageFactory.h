#pragma once

#include "VeskMessage/VeskMessageContext.h"

#include <QByteArray>
#include <QHostAddress>

#include <memory>

class VeskHeader;
class VeskMessage;

// Makes the message class that fits a frame's protid.
class VeskMessageFactory
{
public:
    explicit VeskMessageFactory(const VeskMessageContext &context = VeskMessageContext::processWide())
        : m_context(context)
    {
    }

    // What fromDatagram(...)->isValid() will say of a datagram of size bytes
    // that starts with header, without making the message (which prints).
    static bool isValidFrame(const VeskHeader &header, int size);

    std::unique_ptr<VeskMessage> fromDatagram(const QByteArray &datagram, const QHostAddress &host,
                                              quint16 port) const;
    // type 0: command message for sending with command id value; type 1:
    // outgoing link information with command value; else null.
    std::unique_ptr<VeskMessage> create(int type, quint16 value) const;

    const VeskMessageContext &context() const { return m_context; }

private:
    VeskMessageContext m_context;
};
