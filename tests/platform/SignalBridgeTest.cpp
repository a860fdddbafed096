#include "platform/qt/SignalBridge.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>

using namespace std::chrono_literals;

namespace {

std::atomic<int> g_previousHandlerCalls{0};

void previousHandler(int)
{
    ++g_previousHandlerCalls;
}

class SignalBridgeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { testsupport::ensureCoreApplication(); }
};

TEST_F(SignalBridgeTest, EachStopSignalRequestsTheCloseOnce)
{
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string name = std::string("signal ") + std::to_string(signalNumber);
        SignalBridge bridge;
        // A bridge that is not installed would let the signal end the test run.
        ASSERT_TRUE(bridge.isInstalled()) << name;
        QList<int> requests;
        QObject::connect(&bridge, &SignalBridge::closeRequested,
                         [&](int number) { requests.append(number); });
        bridge.start();

        ASSERT_EQ(std::raise(signalNumber), 0) << name;
        ASSERT_TRUE(testsupport::waitUntil([&] { return !requests.isEmpty(); }, 5s)) << name;

        EXPECT_EQ(requests, QList<int>{signalNumber}) << name;
    }
}

TEST_F(SignalBridgeTest, LaterSignalsAreIgnored)
{
    SignalBridge bridge;
    ASSERT_TRUE(bridge.isInstalled());
    int requests = 0;
    QObject::connect(&bridge, &SignalBridge::closeRequested, [&] { ++requests; });
    bridge.start();

    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return requests == 1; }, 5s));
    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_EQ(std::raise(SIGINT), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return bridge.receivedCount() == 3; }, 5s))
        << "the later signals were caught and read";

    EXPECT_EQ(requests, 1);
}

TEST_F(SignalBridgeTest, SignalBeforeStartIsDeliveredOnStart)
{
    SignalBridge bridge;
    ASSERT_TRUE(bridge.isInstalled());
    int requests = 0;
    QObject::connect(&bridge, &SignalBridge::closeRequested, [&] { ++requests; });

    ASSERT_EQ(std::raise(SIGHUP), 0);
    bridge.start();

    ASSERT_TRUE(testsupport::waitUntil([&] { return requests == 1; }, 5s));
}

TEST_F(SignalBridgeTest, PreviousHandlersComeBackAfterwards)
{
    struct sigaction previous = {};
    previous.sa_handler = previousHandler;
    sigemptyset(&previous.sa_mask);
    struct sigaction original = {};
    ASSERT_EQ(::sigaction(SIGHUP, &previous, &original), 0);
    g_previousHandlerCalls = 0;

    {
        SignalBridge bridge;
        ASSERT_TRUE(bridge.isInstalled());
        ASSERT_EQ(std::raise(SIGHUP), 0);
        EXPECT_EQ(g_previousHandlerCalls, 0) << "the bridge catches it while it lives";
    }
    ASSERT_EQ(std::raise(SIGHUP), 0);
    EXPECT_EQ(g_previousHandlerCalls, 1);

    ::sigaction(SIGHUP, &original, nullptr);
}

TEST_F(SignalBridgeTest, OnlyOneBridgePerProcess)
{
    SignalBridge first;
    ASSERT_TRUE(first.isInstalled());
    SignalBridge second;
    EXPECT_FALSE(second.isInstalled());
}

} // namespace
