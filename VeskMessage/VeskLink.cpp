#include "VeskMessage/VeskLink.h"

VeskLink::VeskLink(QObject *parent) : QObject(parent) {}

VeskLink::~VeskLink() = default;

bool VeskLink::acceptsSender(const QHostAddress &) const
{
    return true;
}

bool VeskLink::isLocalSide() const
{
    const QString name = objectName();
    return name == QLatin1String(kLocalName) || name == QLatin1String(kProxyName);
}

void VeskLink::stopTracking() {}
