#pragma once

#include "VeskMessage/VeskHeader.h"
#include "VeskMessage/VeskLink.h"
#include "fuzz/FuzzCheck.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QList>

// For checks that walk whole tables: their comparisons tell the fuzzer
// nothing about the code under test, and tracing each of them made a run
// on a full table several times slower.
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

namespace fuzzsupport {

// The client table starts a QTimer, which needs an application object; the
// log lines are silenced because printing them would dominate each run.
inline void initQt()
{
    static int argc = 1;
    static char name[] = "vesk_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = nullptr;
    if (!app)
        app = new QCoreApplication(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

// Bit-by-bit CRC-16/USB, written independently of the table-driven crc16
// so that the two can check each other.
inline quint16 referenceCrc16(const unsigned char *data, int count)
{
    quint16 crc = 0xFFFF;
    for (int i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<quint16>((crc >> 1) ^ 0xA001u)
                             : static_cast<quint16>(crc >> 1);
    }
    return static_cast<quint16>(~crc);
}

inline quint32 be32(const unsigned char *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

inline quint16 be16(const unsigned char *p)
{
    return static_cast<quint16>((p[0] << 8) | p[1]);
}

inline quint16 le16(const unsigned char *p)
{
    return static_cast<quint16>(p[0] | (p[1] << 8));
}

inline quint32 le32(const unsigned char *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

inline const unsigned char *bytes(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}

// A link that keeps everything it is asked to send, whatever its tracking
// state: the checks are about what the core hands to the links.
class RecordingLink : public VeskLink
{
public:
    struct Sent
    {
        QHostAddress host;
        QByteArray datagram;
    };

    RecordingLink(const char *objectName, QHostAddress subnet = QHostAddress(), int prefix = -1)
        : m_subnet(subnet, prefix)
    {
        setObjectName(QString::fromLatin1(objectName));
    }

    void receive(const QByteArray &datagram, const QHostAddress &sender, quint16 port)
    {
        emit datagramReceived(datagram, sender, port);
    }

    bool acceptsSender(const QHostAddress &host) const override
    {
        return m_subnet.second < 0 || host.isInSubnet(m_subnet);
    }

    void sendMessage(const QHostAddress &host, const QByteArray &datagram) override
    {
        sent.append(Sent{host, datagram});
    }

    void stopTracking() override { ++stopTrackingCalls; }

    QList<Sent> sent;
    int stopTrackingCalls = 0;

private:
    QPair<QHostAddress, int> m_subnet;
};

} // namespace fuzzsupport
