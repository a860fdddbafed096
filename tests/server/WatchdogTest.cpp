#include "server/Watchdog.h"

#include "common/TestSupport.h"

#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class FireCounter : public QObject
{
    Q_OBJECT
public:
    int fired = 0;

public slots:
    void onFired() { ++fired; }
};

class WatchdogTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { testsupport::ensureCoreApplication(); }
};

TEST_F(WatchdogTest, FiresAfterItsPeriodWhenNothingResetsIt)
{
    Watchdog watchdog;
    FireCounter counter;
    QElapsedTimer clock;
    clock.start();
    watchdog.start(60, &counter, SLOT(onFired()));

    ASSERT_TRUE(testsupport::waitUntil([&] { return counter.fired > 0; }, 5s));
    // Coarse timers may fire up to 5 % early.
    EXPECT_GE(clock.elapsed(), 55);
    EXPECT_TRUE(watchdog.isActive()) << "it keeps running after firing";
}

TEST_F(WatchdogTest, ResetRestartsTheFullPeriod)
{
    // Qt may move a coarse timer's expiry by up to 5 % of its period, so a
    // restarted timer has at least 1900 ms left; the bound of 1500 leaves
    // 400 ms for this thread to be kept off the CPU between the reset and
    // the reading, and a reset that restarts nothing leaves 1200 or less.
    constexpr int kPeriod = 2000;
    constexpr int kRunDown = 1200;
    constexpr int kFresh = 1500;
    Watchdog watchdog;
    FireCounter counter;
    watchdog.start(kPeriod, &counter, SLOT(onFired()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return watchdog.remainingTime() <= kRunDown; }));

    watchdog.reset();

    EXPECT_GE(watchdog.remainingTime(), kFresh);
    EXPECT_EQ(watchdog.interval(), kPeriod);
    EXPECT_EQ(counter.fired, 0);
}

TEST_F(WatchdogTest, ResetKeepsAShortWatchdogFromFiring)
{
    // A reset every 40 ms lets this thread miss the CPU for most of a
    // period before the watchdog may fire; without working resets it fires
    // after one period, well inside the two that the resets last.
    constexpr int kPeriod = 1000;
    Watchdog watchdog;
    FireCounter counter;
    watchdog.start(kPeriod, &counter, SLOT(onFired()));

    // Reset well inside the period for more than two periods.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 2 * kPeriod + 100) {
        const qint64 next = elapsed.elapsed() + 40;
        testsupport::waitUntil([&] { return elapsed.elapsed() >= next; }, 1s);
        watchdog.reset();
    }
    EXPECT_EQ(counter.fired, 0);

    EXPECT_TRUE(testsupport::waitUntil([&] { return counter.fired > 0; }, 5s))
        << "it fires once the resets stop";
}

TEST_F(WatchdogTest, StopKeepsItQuiet)
{
    Watchdog watchdog;
    FireCounter counter;
    watchdog.start(30, &counter, SLOT(onFired()));
    watchdog.stop();

    EXPECT_FALSE(watchdog.isActive());
    EXPECT_FALSE(testsupport::waitUntil([&] { return counter.fired > 0; }, 200ms));
}

TEST_F(WatchdogTest, StartWithMinusOneRestartsWithTheCurrentInterval)
{
    Watchdog watchdog;
    FireCounter counter;
    watchdog.start(5000, &counter, SLOT(onFired()));
    watchdog.stop();

    watchdog.start(-1);
    EXPECT_TRUE(watchdog.isActive());
    EXPECT_EQ(watchdog.interval(), 5000);
    // Not a full period: the second between this bound and the period is
    // for a loaded machine. A start that kept -1 or no timer reads -1.
    EXPECT_GE(watchdog.remainingTime(), 4000) << "a full period, give or take coarse rounding";

    watchdog.stop();
    watchdog.start();
    EXPECT_TRUE(watchdog.isActive());
    EXPECT_EQ(watchdog.interval(), 5000);

    watchdog.start(40);
    EXPECT_EQ(watchdog.interval(), 40);
    EXPECT_TRUE(testsupport::waitUntil([&] { return counter.fired > 0; }, 5s))
        << "a new period keeps the timer's connection";
}

TEST_F(WatchdogTest, WithoutATimerOnlyStartMakesOne)
{
    Watchdog watchdog;
    watchdog.reset();
    watchdog.stop();
    EXPECT_FALSE(watchdog.isActive());
    EXPECT_EQ(watchdog.interval(), -1);
    EXPECT_EQ(watchdog.remainingTime(), -1);

    watchdog.start(1234);
    EXPECT_TRUE(watchdog.isActive());
    EXPECT_EQ(watchdog.interval(), 1234);
}

TEST_F(WatchdogTest, StartingWithAReceiverReplacesTheOldTimerAndItsConnection)
{
    Watchdog watchdog;
    FireCounter first;
    FireCounter second;
    watchdog.start(20, &first, SLOT(onFired()));
    watchdog.start(30, &second, SLOT(onFired()));

    // Long enough for the first timer to have fired twice, had it survived.
    ASSERT_TRUE(testsupport::waitUntil([&] { return second.fired >= 3; }, 5s));
    EXPECT_EQ(first.fired, 0);
    EXPECT_EQ(watchdog.interval(), 30);
}

} // namespace

#include "WatchdogTest.moc"
