#pragma once

#include "VeskMessage/ClientManager.h"
#include "platform/MonotonicClock.h"
#include "server/VeskDaemon.h"

#include <QObject>

// Header only and free of GTest: the fuzzers and benchmarks cannot link the
// test library, yet must build their routers the way the tests do.
namespace testsupport {

// A router that never starts a watchdog and reads the given clock, so that
// its paced warnings follow the caller's time.
inline RouterConfig routerConfig(int mode, quint16 networkPort, platform::MonotonicClock &clock)
{
    RouterConfig config;
    config.mode = mode;
    config.networkPort = networkPort;
    config.watchdogPeriodMs = -1;
    config.clock = &clock;
    return config;
}

} // namespace testsupport
