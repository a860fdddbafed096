#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/base/DCID.h"

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>
#include <QThread>

#include <map>

class QUdpSocket;

// Tells desktop clients on this machine which receivers the bridge presents
// as components: requests arrive on 127.0.0.1 at "Registry Server Port",
// and every answer and notice, one line per datagram, goes to 127.0.0.1 at
// that port + 1, where the desktop client listens, whoever asked.
//
// The object and its socket belong to the thread that makes it (the
// bridge's agent thread), which serves the requests and makes every send;
// the QThread itself only runs an empty event loop.
class OrbekRegistryServer : public QThread
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 2204;
    static const char kPortKey[];

    struct DeviceInfo
    {
        DCID dcid;
        QString modelName;
        QString name;
        CIPAddr address;
    };

    // Reads the port (storing the default when the key is missing) and
    // binds 127.0.0.1 there without sharing the address, so a second server
    // cannot take the port; a failed bind is logged and the server then
    // receives nothing.
    explicit OrbekRegistryServer(QObject *parent = nullptr);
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
    // record, "GET " and a CID in any form lists that one.
    void HandleRequest(const QByteArray &datagram);

public slots:
    void readPendingDatagrams();

protected:
    // Sends one line as a datagram to 127.0.0.1 at port; owner thread only.
    // The fuzzer records here instead.
    virtual void WriteLine(quint16 port, const QByteArray &line);

private:
    // Hands the line to the owner thread's event loop even when called
    // there, so that the lines leave in the order they were requested in.
    void SendLine(const QByteArray &line);

    quint16 m_port = kDefaultPort;
    quint16 m_replyPort = kDefaultPort + 1;
    QUdpSocket *m_socket;
    mutable QRecursiveMutex m_lock;
    std::map<CID, DeviceInfo> m_devices;
};
