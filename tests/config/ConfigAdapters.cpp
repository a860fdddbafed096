#include "ConfigAdapters.h"

namespace configtest {

QList<NicInfo> threeAdapters()
{
    NicInfo down;
    down.name = QStringLiteral("d0");
    down.description = QStringLiteral("d0");
    down.hostName = QStringLiteral("studio-pc");

    NicInfo dhcp;
    dhcp.name = QStringLiteral("e0");
    dhcp.description = QStringLiteral("Onboard Ethernet (e0)");
    dhcp.hostName = QStringLiteral("studio-pc");
    dhcp.address = QHostAddress(QStringLiteral("192.0.2.10"));
    dhcp.netmask = QHostAddress(QStringLiteral("255.255.255.0"));
    dhcp.defaultGateway = QHostAddress(QStringLiteral("192.0.2.1"));
    dhcp.dhcpServer = QHostAddress(QStringLiteral("192.0.2.2"));
    dhcp.broadcast = QHostAddress(QStringLiteral("192.0.2.255"));
    dhcp.leaseObtained = QDateTime(QDate(2025, 12, 16), QTime(22, 55), Qt::LocalTime);
    dhcp.leaseTerminates = QDateTime(QDate(2025, 12, 17), QTime(10, 55), Qt::LocalTime);

    NicInfo fixed;
    fixed.name = QStringLiteral("w0");
    fixed.description = QStringLiteral("w0");
    fixed.hostName = QStringLiteral("studio-pc");
    fixed.address = QHostAddress(QStringLiteral("198.51.100.1"));
    fixed.netmask = QHostAddress(QStringLiteral("255.255.255.0"));
    fixed.defaultGateway = QHostAddress(QStringLiteral("198.51.100.254"));
    fixed.broadcast = QHostAddress(QStringLiteral("198.51.100.255"));

    return {down, dhcp, fixed};
}

NicInfo wideAdapter()
{
    NicInfo wide;
    wide.name = QStringLiteral("x0");
    wide.description = QStringLiteral("x0");
    wide.hostName = QStringLiteral("control-room-pc");
    wide.address = QHostAddress(QStringLiteral("198.251.255.254"));
    wide.netmask = QHostAddress(QStringLiteral("255.255.255.255"));
    wide.defaultGateway = QHostAddress(QStringLiteral("198.251.255.253"));
    wide.dhcpServer = QHostAddress(QStringLiteral("198.251.255.252"));
    wide.leaseObtained = QDateTime(QDate(2026, 9, 30), QTime(23, 58, 58), Qt::LocalTime);
    wide.leaseTerminates = QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58), Qt::LocalTime);
    return wide;
}

} // namespace configtest
