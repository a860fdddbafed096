#include "VeskMessage/ClientInfo.h"

#include "common/debug/DebugFlag.h"

#include <QDebug>

bool ClientInfo::setHostAddress(const QHostAddress &host)
{
    if (host == m_host)
        return false;
    m_host = host;
    if (vesk::debugEnabled()) {
        qDebug().noquote() << QStringLiteral("VESK: set host address to %1 for %2")
                                  .arg(host.toString())
                                  .arg(m_id, 0, 16);
    }
    return true;
}
