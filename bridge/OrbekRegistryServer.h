#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/base/DCID.h"
#include "acn/base/LockRank.h"

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <map>
#include <mutex>

class QUdpSocket;

// Tells desktop clients on this machine which receivers the bridge presents
// as components: requests arrive on 127.0.0.1 at the registry port, and
// every answer and notice, one line per datagram, goes to 127.0.0.1 at
// that port + 1, where the desktop client listens, whoever asked.
//
// The socket belongs to the server's own thread, which serves the requests
// and makes every send, so that a flood of requests cannot stall the
// thread that made the server (the bridge's agent thread) nor hold up its
// shut-down. Requests are read a bounded number per wake-up, so the queued
// lines and a quit get their turn between them.
class OrbekRegistryServer : public QThread
{
    Q_OBJECT
public:
    // Requests read per wake-up of the socket before the thread's other
    // events get their turn.
    static constexpr int kRequestsPerWake = 64;

    struct DeviceInfo
    {
        DCID dcid;
        QString modelName;
        QString name;
        CIPAddr address;
    };

    // Binds 127.0.0.1 at port (1 to 65534, the replies going to the next)
    // without sharing the address, so a second server cannot take the port;
    // a failed bind is logged and the server then receives nothing.
    explicit OrbekRegistryServer(quint16 port, QObject *parent = nullptr);
    // Quits and joins the thread, closes the socket, drops the records;
    // nothing is announced.
    ~OrbekRegistryServer() override;

    quint16 port() const { return m_port; }
    quint16 replyPort() const { return m_replyPort; }
    bool isBound() const;

    // Enters or overwrites the record and announces it.
    void AddDeviceInfo(const CID &cid, const DCID &dcid, const QString &modelName,
                       const QString &name, const CIPAddr &address);
    // Announces the removal and erases the record; nothing for an unknown CID.
    void SendDeviceRemoved(const CID &cid);
    // Sends the CID's ADDED line; warns for an unknown CID.
    void SendDeviceInfo(const CID &cid);
    // The CID's ADDED line; false (line untouched, warning) for an unknown CID.
    bool GetDeviceInfoStr(const CID &cid, QByteArray &line) const;
    void SendAllDeviceInfo();
    // Sends the CID's line when it has a record, else nothing.
    void SendDeviceInfoForCid(const CID &cid);

    // Serves one request datagram: "GET ALL" (up to a NUL) lists every
    // record, "GET " and a CID in any form lists that one. A "GET ALL" that
    // comes while an earlier one's lines are still queued is answered by
    // those: they leave after it, and any change since is announced after
    // them.
    void HandleRequest(const QByteArray &datagram);
    // Blocks until every line requested so far has been written; only while
    // the thread runs, and not on it.
    void WaitForSends();

public slots:
    void readPendingDatagrams();

protected:
    // Sends one line as a datagram to 127.0.0.1 at port; owner thread only.
    // The fuzzer records here instead.
    virtual void WriteLine(quint16 port, const QByteArray &line);

private:
    // Hands the line to the server thread's event loop even when called
    // there, so that the lines leave in the order they were requested in.
    void SendLine(const QByteArray &line);

    const quint16 m_port;
    const quint16 m_replyPort;
    // Moved to the server's thread at once; deleted once that has ended.
    QUdpSocket *m_socket;
    bool m_bound = false;
    std::atomic<bool> m_allQueued{false};
    mutable LockRank::Ranked<QRecursiveMutex, LockRank::kRegistry> m_lock;
    std::map<CID, DeviceInfo> m_devices;
};
