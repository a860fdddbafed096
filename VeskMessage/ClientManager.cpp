#include "VeskMessage/ClientManager.h"

#include <QDebug>

#include <algorithm>

namespace {

// Backslash and all on every platform: operators search their logs for
// exactly this text.
const char kReadLockFailure[] =
    ">>>     PROXY: [ERROR] VeskMessage\\ClientManager failed to obtain READ lock";
const char kWriteLockFailure[] =
    ">>>     PROXY: [ERROR] VeskMessage\\ClientManager failed to obtain WRITE lock";

// A flood of unannounced ids must not flood the log as well.
constexpr std::chrono::seconds kFullWarningInterval{10};

QString hexId(quint32 id)
{
    return QString::number(id, 16);
}

void printWarnings(const QStringList &warnings)
{
    for (const QString &w : warnings)
        qWarning().noquote() << w;
}

} // namespace

QString ClientManager::addedLocalText(quint32 id)
{
    return QStringLiteral("Adding local client 0x%1.").arg(hexId(id));
}

QString ClientManager::addedNetworkText(quint32 id, const QHostAddress &host)
{
    return QStringLiteral("Add client 0x%1 on %2.").arg(hexId(id), host.toString());
}

ClientManager &ClientManager::instance()
{
    // Deliberately never deleted: the router and the maintenance thread may
    // still call in while the process winds down.
    static ClientManager *table = new ClientManager();
    return *table;
}

ClientManager::ClientManager(platform::MonotonicClock &clock, int lockTimeoutMs, QObject *parent)
    : QObject(parent), m_clock(clock), m_lockTimeoutMs(lockTimeoutMs), m_sweepTimer(this)
{
    m_sweepTimer.setInterval(kSweepIntervalMs);
    connect(&m_sweepTimer, &QTimer::timeout, this, &ClientManager::cullOldClients);
    m_sweepTimer.start();
}

ClientManager::~ClientManager() = default;

bool ClientManager::lockForRead() const
{
    if (m_lock.tryLockForRead(m_lockTimeoutMs))
        return true;
    qWarning().noquote() << kReadLockFailure;
    return false;
}

bool ClientManager::lockForWrite() const
{
    if (m_lock.tryLockForWrite(m_lockTimeoutMs))
        return true;
    qWarning().noquote() << kWriteLockFailure;
    return false;
}

void ClientManager::emitLog(const QStringList &lines)
{
    for (const QString &line : lines)
        emit logEvent(line);
}

ClientManager::AddResult ClientManager::insertLocked(quint32 id, bool local,
                                                     const QHostAddress &host, QStringList &warnings)
{
    if (m_entries.contains(id))
        return AddResult::Present;
    // An id that was one of our own clients a moment ago is still ours: an
    // announcement from elsewhere would otherwise take its frames away
    // while it is between two of its own announcements.
    if (!local && isRecentLocalLocked(id))
        return AddResult::Refused;
    if (m_entries.size() >= kMaxIds) {
        const auto now = m_clock.now();
        if (!m_lastFullWarning || now - *m_lastFullWarning >= kFullWarningInterval) {
            m_lastFullWarning = now;
            warnings.append(QStringLiteral("VESK: client table is full (%1 ids), not adding %2")
                                .arg(kMaxIds)
                                .arg(hexId(id)));
        }
        return AddResult::Refused;
    }
    ClientInfo info(id);
    info.touch(m_clock);
    info.setLocal(local);
    if (!local)
        info.setHostAddress(host);
    m_entries.insert(id, info);
    if (local)
        rememberLocalLocked(id);
    return AddResult::Added;
}

bool ClientManager::moveHostLocked(quint32 id, const QHostAddress &host)
{
    auto it = m_entries.find(id);
    // A local entry never moves to a network host: a frame from outside
    // must not be able to take over one of our own clients.
    if (it == m_entries.end() || it->isLocal())
        return false;
    return it->setHostAddress(host);
}

bool ClientManager::isRecentLocalLocked(quint32 id) const
{
    return std::find(m_recentLocal.begin(), m_recentLocal.end(), id) != m_recentLocal.end();
}

void ClientManager::rememberLocalLocked(quint32 id)
{
    auto it = std::find(m_recentLocal.begin(), m_recentLocal.end(), id);
    if (it != m_recentLocal.end())
        m_recentLocal.erase(it);
    m_recentLocal.push_back(id);
    while (m_recentLocal.size() > static_cast<size_t>(kRecentLocalIds))
        m_recentLocal.pop_front();
}

void ClientManager::addLocalClient(quint32 id)
{
    if (!isLearnableId(id))
        return;
    if (!lockForWrite())
        return;
    QStringList warnings;
    const AddResult result = insertLocked(id, true, QHostAddress(), warnings);
    m_lock.unlock();
    printWarnings(warnings);
    if (result == AddResult::Added) {
        emit logEvent(addedLocalText(id));
        emit localClientListChanged();
    }
}

void ClientManager::addNetworkClient(quint32 id, const QHostAddress &host)
{
    if (!isLearnableId(id))
        return;
    if (!lockForWrite())
        return;
    QStringList warnings;
    const AddResult result = insertLocked(id, false, host, warnings);
    m_lock.unlock();
    printWarnings(warnings);
    if (result == AddResult::Added) {
        emit logEvent(addedNetworkText(id, host));
        emit clientListChanged();
    }
}

void ClientManager::removeNetworkClient(quint32 id)
{
    if (!lockForWrite())
        return;
    const bool removed = m_entries.remove(id) > 0;
    m_lock.unlock();
    if (removed) {
        emit clientRemoved(id);
        emit clientListChanged();
    }
}

void ClientManager::updateTimestamp(quint32 id)
{
    if (!lockForWrite())
        return;
    auto it = m_entries.find(id);
    if (it != m_entries.end())
        it->touch(m_clock);
    m_lock.unlock();
}

void ClientManager::updateHostAddress(quint32 id, const QHostAddress &host)
{
    if (!lockForWrite())
        return;
    const bool changed = moveHostLocked(id, host);
    m_lock.unlock();
    if (changed)
        emit clientListChanged();
}

void ClientManager::learnClients(const QVector<quint32> &ids, bool local, const QHostAddress &host)
{
    if (ids.isEmpty())
        return;
    if (!lockForWrite())
        return;
    QStringList lines;
    QStringList warnings;
    bool listChanged = false;
    bool localListChanged = false;
    for (quint32 id : ids) {
        if (!isLearnableId(id))
            continue;
        if (insertLocked(id, local, host, warnings) == AddResult::Added) {
            if (local) {
                lines.append(addedLocalText(id));
                localListChanged = true;
            } else {
                lines.append(addedNetworkText(id, host));
                listChanged = true;
            }
        } else if (!local && moveHostLocked(id, host)) {
            listChanged = true;
        }
        auto it = m_entries.find(id);
        if (it != m_entries.end())
            it->touch(m_clock);
    }
    m_lock.unlock();
    printWarnings(warnings);
    emitLog(lines);
    // One signal per frame: each one makes the router send a full list and
    // run a maintenance tick.
    if (listChanged)
        emit clientListChanged();
    if (localListChanged)
        emit localClientListChanged();
}

QList<quint32> ClientManager::getClientList(int type) const
{
    QList<quint32> ids;
    if (!lockForRead())
        return ids;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const bool local = it->isLocal();
        if (type == AllClients || (type == LocalClients && local) ||
            (type != LocalClients && type != AllClients && !local))
            ids.append(it.key());
    }
    m_lock.unlock();
    return ids;
}

bool ClientManager::isLocal(quint32 id) const
{
    if (!lockForRead())
        return false;
    bool local;
    auto it = m_entries.constFind(id);
    if (it != m_entries.cend())
        local = it->isLocal();
    else
        local = isRecentLocalLocked(id);
    m_lock.unlock();
    return local;
}

QHostAddress ClientManager::getHostAddress(quint32 id) const
{
    if (!lockForRead())
        return QHostAddress();
    QHostAddress host;
    auto it = m_entries.constFind(id);
    if (it != m_entries.cend())
        host = it->host();
    m_lock.unlock();
    return host;
}

void ClientManager::cullOldClients()
{
    if (!lockForWrite())
        return;
    const auto cutoff = m_clock.now() - kMaxAge;
    QList<quint32> expired;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const auto seen = it->lastSeen();
        if (!seen || *seen < cutoff) {
            expired.append(it.key());
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    m_lock.unlock();
    for (quint32 id : qAsConst(expired)) {
        emit logEvent(QStringLiteral("Timing Out client %1").arg(hexId(id)));
        emit clientRemoved(id);
    }
    // Once for the whole sweep: each change makes the router send the full
    // list and run a maintenance tick, which for thousands of ids one by one
    // would hold the main thread for seconds.
    if (!expired.isEmpty())
        emit clientListChanged();
}
