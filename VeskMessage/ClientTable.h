#pragma once

#include <QHostAddress>
#include <QList>
#include <QVector>
#include <QtGlobal>

// Selector of ClientTable::getClientList. Any value other than Local and All
// selects the clients that are not local.
enum ClientType : int {
    LocalClients = 1,
    RemoteClients = 2,
    AllClients = 3,
};

// What the router and the messages see of the client table. ClientManager
// is the production table; tests hand in a fresh one or a fake.
class ClientTable
{
public:
    static constexpr quint32 kInvalidId = 0;
    static constexpr quint32 kBroadcastId = 0xFFFFFFFFu;
    // Neither the table nor the route map grows beyond this many ids.
    static constexpr int kMaxIds = 4096;

    static bool isLearnableId(quint32 id) { return id != kInvalidId && id != kBroadcastId; }

    virtual ~ClientTable();

    virtual void addLocalClient(quint32 id) = 0;
    virtual void addNetworkClient(quint32 id, const QHostAddress &host) = 0;
    virtual void removeNetworkClient(quint32 id) = 0;
    virtual void updateTimestamp(quint32 id) = 0;
    virtual void updateHostAddress(quint32 id, const QHostAddress &host) = 0;

    // One link-information list as a batch: for each id in order it adds the
    // id (local, or network with host), moves a network entry to host and
    // refreshes it; the per-id log lines come in order, the change signals
    // at most once each, at the end.
    virtual void learnClients(const QVector<quint32> &ids, bool local, const QHostAddress &host) = 0;

    virtual QList<quint32> getClientList(int type = AllClients) const = 0;
    virtual bool isLocal(quint32 id) const = 0;
    virtual QHostAddress getHostAddress(quint32 id) const = 0;

    bool anyLocalClients() const { return !getClientList(LocalClients).isEmpty(); }
    bool anyRemoteClients() const { return !getClientList(RemoteClients).isEmpty(); }
    quint32 getAnyLocalClientId() const;
    quint32 getAnyRemoteClientId() const;
};
