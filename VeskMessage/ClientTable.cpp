#include "VeskMessage/ClientTable.h"

ClientTable::~ClientTable() = default;

quint32 ClientTable::getAnyLocalClientId() const
{
    const QList<quint32> ids = getClientList(LocalClients);
    return ids.isEmpty() ? 0 : ids.first();
}

quint32 ClientTable::getAnyRemoteClientId() const
{
    const QList<quint32> ids = getClientList(RemoteClients);
    return ids.isEmpty() ? 0 : ids.first();
}
