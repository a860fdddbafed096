#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QString>

namespace platform::netif {
class InterfaceSource;
}

// One IPv4 network adapter. Every address and time the system does not
// report stays null.
struct NicInfo
{
    QString name;        // kernel interface name; what "Network adapter" holds
    QString description; // "<udev model> (<name>)", or the name alone
    QString hostName;    // the machine's; empty when unreadable
    QHostAddress address;
    QHostAddress netmask;
    QHostAddress defaultGateway;
    QHostAddress dhcpServer;
    QHostAddress broadcast;
    QDateTime leaseObtained;   // local time
    QDateTime leaseTerminates; // local time
};

Q_DECLARE_METATYPE(NicInfo)

// The machine's adapters, enumerated afresh on every call, stably sorted by
// description (code units, case-sensitive). Loopback and tunnel interfaces
// are left out. An adapter that is down carries name, description and host
// name only. An adapter that is up is listed when it has an address other
// than 0.0.0.0 or, still waiting for one, a known DHCP server; DHCP server,
// lease times and the lease's router apply only to an adapter that holds a
// DHCP lease, the others take their gateway from the route table.
QList<NicInfo> enumerateNics();

// The same over a given interface list, with every file read under rootDir
// ("/" for the live system) and the given host name.
QList<NicInfo> enumerateNics(const platform::netif::InterfaceSource &interfaces,
                             const QString &rootDir, const QString &hostName);
