#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

// A restartable repeating timer that ends the server when the watched link
// stays silent for its period.
class Watchdog : public QObject
{
    Q_OBJECT
public:
    explicit Watchdog(QObject *parent = nullptr);
    ~Watchdog() override;

    // Replaces the timer with a new one connected to receiver's slot.
    void start(int msec, const QObject *receiver, const char *slot,
               Qt::ConnectionType type = Qt::AutoConnection);
    // Printed on the warning channel whenever it fires, before the
    // receiver's slot runs: a server that ends itself says why.
    void setExpiryWarning(const QString &line) { m_expiryWarning = line; }

    bool isActive() const;
    int interval() const;
    int remainingTime() const;

public slots:
    void start(int timeout);
    void start();
    void stop();
    void reset();

private:
    std::unique_ptr<QTimer> m_timer;
    QString m_expiryWarning;
};
