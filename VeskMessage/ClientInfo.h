#pragma once

#include "platform/MonotonicClock.h"

#include <QHostAddress>
#include <QtGlobal>

#include <optional>

// One entry of the client table.
class ClientInfo
{
public:
    using time_point = platform::MonotonicClock::time_point;

    explicit ClientInfo(quint32 id = 0) : m_id(id) {}

    quint32 id() const { return m_id; }

    void touch(const platform::MonotonicClock &clock) { m_lastSeen = clock.now(); }
    // Empty until the first refresh.
    std::optional<time_point> lastSeen() const { return m_lastSeen; }

    // Returns false when host is the stored one.
    bool setHostAddress(const QHostAddress &host);
    QHostAddress host() const { return m_host; }

    void setLocal(bool local) { m_local = local; }
    bool isLocal() const { return m_local; }

private:
    quint32 m_id;
    QHostAddress m_host;
    std::optional<time_point> m_lastSeen;
    bool m_local = false;
};
