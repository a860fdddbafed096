#pragma once

#include "VeskMessage/VeskHeader.h"
#include "VeskMessage/VeskMessageContext.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

// One received or locally built Vesk frame. Whoever makes a message deletes it.
class VeskMessage : public QObject
{
    Q_OBJECT
public:
    // From a received datagram; every byte after the header is the payload.
    VeskMessage(const VeskMessageContext &context, const QByteArray &datagram,
                const QHostAddress &host, quint16 port, QObject *parent = nullptr);
    // For sending: header (srcId, destId, protId), no frame bytes yet.
    VeskMessage(const VeskMessageContext &context, quint32 srcId, quint32 destId, quint16 protId,
                QObject *parent = nullptr);
    ~VeskMessage() override;

    quint16 protId() const { return m_header.protId(); }
    quint32 destId() const { return m_header.destId(); }
    quint32 srcId() const { return m_header.srcId(); }
    const VeskHeader &header() const { return m_header; }
    const QByteArray &payload() const { return m_payload; }
    QHostAddress senderHost() const { return m_host; }
    quint16 senderPort() const { return m_port; }

    // False for a frame too short for its kind or with a checksum mismatch.
    bool isValid() const;

    // Default: forwards the unchanged frame to the host the client table
    // holds for destid, through whatever is connected to sendMessage.
    virtual void process();
    virtual QByteArray toByteArray() const;

signals:
    void sendMessage(const QHostAddress &host, const QByteArray &datagram);
    void logEvent(const QString &text);

protected:
    void setLongEnough(bool longEnough) { m_longEnough = longEnough; }
    ClientTable &clients() const { return *m_context.clients; }

    VeskMessageContext m_context;
    QByteArray m_raw;
    VeskHeader m_header;
    QByteArray m_payload;
    QHostAddress m_host;
    quint16 m_port = 0;

private:
    bool m_longEnough = true;
};
