#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// Keeps one instance of a program per user and machine. The first instance
// holds a lock file and listens on a local socket beside it; a later one
// sees the lock and can hand the running one a text message.
//
// Both files live in $XDG_RUNTIME_DIR (else the temporary directory) and are
// named from the id and the user id, so instances in different network
// namespaces still see each other. A lock whose owner died is taken over.
class InstanceGuard : public QObject
{
    Q_OBJECT
public:
    explicit InstanceGuard(const QString &id, QObject *parent = nullptr);
    ~InstanceGuard() override;

    QString id() const { return m_id; }
    QString lockFilePath() const;
    QString serverPath() const;

    // True when another live instance holds the lock. When nobody does, this
    // instance takes the lock and starts listening, and so becomes the
    // running instance itself.
    bool isRunning();

    // Hands message to the running instance. True only when that instance
    // acknowledged it within timeoutMs; false when there is none (this
    // instance then becomes the running one, as with isRunning).
    bool sendMessage(const QString &message, int timeoutMs);

    // Makes this the running instance if nobody else is. True when this
    // instance holds the lock and listens.
    bool initialize();

    bool isPrimary() const;

signals:
    void messageReceived(const QString &message);

private:
    bool becomePrimary();
    void acceptConnections();
    void readFrom(QLocalSocket *socket);

    QString m_id;
    QString m_baseName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
