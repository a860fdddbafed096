#include "VeskMessage/VeskMessage.h"

#include "VeskMessage/ClientTable.h"

#include <QDebug>

VeskMessage::VeskMessage(const VeskMessageContext &context, const QByteArray &datagram,
                         const QHostAddress &host, quint16 port, QObject *parent)
    : QObject(parent), m_context(context), m_raw(datagram),
      m_header(VeskHeader::fromBytes(datagram)), m_host(host), m_port(port)
{
    // A zero-padded short header can match its own checksum; never trust one.
    m_longEnough = datagram.size() >= VeskHeader::kSize;
    if (datagram.size() <= VeskHeader::kSize)
        m_context.debugLine(QStringLiteral("No Payload!"));
    else
        m_payload = datagram.mid(VeskHeader::kSize);
}

VeskMessage::VeskMessage(const VeskMessageContext &context, quint32 srcId, quint32 destId,
                         quint16 protId, QObject *parent)
    : QObject(parent), m_context(context), m_header(srcId, destId, protId)
{
}

VeskMessage::~VeskMessage() = default;

bool VeskMessage::isValid() const
{
    if (!m_longEnough)
        return false;
    const quint16 expected = m_header.checksum();
    const quint16 internal = m_header.computeChecksum();
    if (internal == expected)
        return true;
    const QByteArray received = m_raw.size() >= VeskHeader::kSize ? m_raw : m_header.toByteArray();
    const quint16 calculated =
        crc16(0, reinterpret_cast<const unsigned char *>(received.constData()), VeskHeader::kSize - 2);
    m_context.debugLine(QStringLiteral("Checksums didn't match: %1 calculated, %2 internally "
                                       "calculated, expected: %3")
                            .arg(calculated)
                            .arg(internal)
                            .arg(expected),
                        QStringLiteral("Checksums didn't match"));
    return false;
}

void VeskMessage::process()
{
    emit sendMessage(clients().getHostAddress(destId()), m_raw);
}

QByteArray VeskMessage::toByteArray() const
{
    return m_raw;
}
