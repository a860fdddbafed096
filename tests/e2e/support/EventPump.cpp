#include "e2e/support/EventPump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace e2e {

bool pumpUntil(const std::function<bool()> &cond, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    // The loop blocks until something happens; this tick bounds each block so
    // the deadline and conditions no event signals (a clock) are seen.
    QTimer tick;
    tick.start(10);
    while (!cond()) {
        if (clock.elapsed() >= timeout.count())
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void pumpFor(std::chrono::milliseconds period)
{
    pumpUntil([] { return false; }, period);
}

} // namespace e2e
