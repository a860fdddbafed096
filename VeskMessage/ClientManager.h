#pragma once

#include "VeskMessage/ClientInfo.h"
#include "VeskMessage/ClientTable.h"
#include "platform/MonotonicClock.h"

#include <QMap>
#include <QObject>
#include <QReadWriteLock>
#include <QStringList>
#include <QTimer>

#include <deque>

// The table of Vesk ids the server has heard of. Every operation may be
// called from any thread; signals are emitted on the calling thread after the
// lock has been released, so a slot may call straight back into the table.
class ClientManager : public QObject, public ClientTable
{
    Q_OBJECT
public:
    static constexpr int kDefaultLockTimeoutMs = 3000;
    static constexpr int kSweepIntervalMs = 1500;
    static constexpr std::chrono::milliseconds kMaxAge{5000};
    static constexpr int kRecentLocalIds = 10;

    // The log lines of an id's first addition.
    static QString addedLocalText(quint32 id);
    static QString addedNetworkText(quint32 id, const QHostAddress &host);

    // The process's table, made on first use and kept until exit.
    static ClientManager &instance();

    explicit ClientManager(platform::MonotonicClock &clock = platform::MonotonicClock::system(),
                           int lockTimeoutMs = kDefaultLockTimeoutMs, QObject *parent = nullptr);
    ~ClientManager() override;

    QList<quint32> getClientList(int type = AllClients) const override;
    bool isLocal(quint32 id) const override;
    QHostAddress getHostAddress(quint32 id) const override;
    void learnClients(const QVector<quint32> &ids, bool local, const QHostAddress &host) override;

signals:
    void clientListChanged();
    void clientRemoved(quint32 id);
    void localClientListChanged();
    void logEvent(const QString &text);

public slots:
    void addLocalClient(quint32 id) override;
    void addNetworkClient(quint32 id, const QHostAddress &host) override;
    void removeNetworkClient(quint32 id) override;
    void updateTimestamp(quint32 id) override;
    void updateHostAddress(quint32 id, const QHostAddress &host) override;
    void cullOldClients();

private:
    enum class AddResult { Added, Present, Refused };

    // Callers hold the write lock.
    AddResult insertLocked(quint32 id, bool local, const QHostAddress &host, QStringList &log);
    bool moveHostLocked(quint32 id, const QHostAddress &host);
    void rememberLocalLocked(quint32 id);
    bool isRecentLocalLocked(quint32 id) const;

    bool lockForRead() const;
    bool lockForWrite() const;
    void emitLog(const QStringList &lines);

    platform::MonotonicClock &m_clock;
    const int m_lockTimeoutMs;
    mutable QReadWriteLock m_lock{QReadWriteLock::Recursive};
    QMap<quint32, ClientInfo> m_entries;
    std::deque<quint32> m_recentLocal; // oldest first
    std::optional<platform::MonotonicClock::time_point> m_lastFullWarning;
    QTimer m_sweepTimer;
};
