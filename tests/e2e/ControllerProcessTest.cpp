#include "common/SkipOrFail.h"
#include "common/TestSupport.h"
#include "e2e/support/ControllerProcess.h"
#include "e2e/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <ostream>
#include <tuple>

// Replies and lines print as text when an expectation fails.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace e2e {
namespace {

using namespace std::chrono_literals;

const QString kCidDevice = QStringLiteral("D5000000-0000-4000-8000-000000000005");
const QString kCidController = QStringLiteral("C5000000-0000-4000-8000-000000000005");
const QString kNodeDcid = QStringLiteral("D0D0D0D0-0000-4000-8000-0000000000D0");

// Two node programs wrapped as controllers, one in each of two namespaces
// joined by a veth pair: one serves its component's properties, the other
// finds, connects to and uses it.
class ControllerProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureCoreApplication();
        if (::geteuid() != 0)
            VESK_SKIP_OR_FAIL("the controller's test needs root for network namespaces");
        m_deviceNs = std::make_unique<NetNamespace>();
        m_controllerNs = std::make_unique<NetNamespace>();
        if (!m_deviceNs->isValid() || !m_controllerNs->isValid())
            VESK_SKIP_OR_FAIL("cannot make a network namespace");
        ASSERT_TRUE(m_deviceNs->ip({"link", "add", "cp0", "type", "veth", "peer", "name", "cp1",
                                    "netns", m_controllerNs->name()}))
            << m_deviceNs->error().toStdString();
        for (const auto &[ns, link, address] :
             {std::make_tuple(m_deviceNs.get(), "cp0", "10.88.0.1/24"),
              std::make_tuple(m_controllerNs.get(), "cp1", "10.88.0.2/24")}) {
            ASSERT_TRUE(ns->ip({"addr", "add", address, "dev", link})) << ns->error().toStdString();
            ASSERT_TRUE(ns->ip({"link", "set", link, "up", "multicast", "on"}))
                << ns->error().toStdString();
            // Multicast leaves by the veth end: the only route.
            ASSERT_TRUE(ns->ip({"route", "add", "224.0.0.0/4", "dev", link}))
                << ns->error().toStdString();
        }
        ASSERT_TRUE(m_device.start(*m_deviceNs, QStringLiteral(ACN_NODE_PATH)))
            << m_device.errorString().toStdString();
        ASSERT_TRUE(m_controller.start(*m_controllerNs, QStringLiteral(ACN_NODE_PATH)))
            << m_controller.errorString().toStdString();
        ASSERT_EQ(m_device.command("stack 10.88.0.1"), "ok") << m_device.tail();
        ASSERT_EQ(m_controller.command("stack 10.88.0.2"), "ok") << m_controller.tail();
    }

    std::unique_ptr<NetNamespace> m_deviceNs;
    std::unique_ptr<NetNamespace> m_controllerNs;
    ControllerProcess m_device;
    ControllerProcess m_controller;
};

TEST_F(ControllerProcessTest, FindsConnectsToAndHearsADevice)
{
    ASSERT_EQ(m_device.command("start 0 " + kCidDevice), "ok") << m_device.tail();
    ASSERT_EQ(m_controller.command("start 0 " + kCidController), "ok") << m_controller.tail();
    EXPECT_EQ(m_controller.command("bogus"), "fail unknown command bogus");

    // Found by announcement, and listed with what it announced.
    ASSERT_GE(m_controller.waitFor("discovered 0 " + kCidDevice, 10s), 0) << m_controller.tail();
    const QVector<ControllerProcess::Component> found = m_controller.components();
    ASSERT_EQ(found.size(), 1) << m_controller.tail();
    EXPECT_EQ(found[0].cid, kCidDevice);
    EXPECT_EQ(found[0].dcid, kNodeDcid);
    EXPECT_EQ(found[0].fctn, "acn_node");
    EXPECT_EQ(found[0].uacn, "node 0");
    EXPECT_TRUE(found[0].address.startsWith("10.88.0.1:")) << found[0].address.toStdString();

    // A reply and an event, each reported once, in order and timed.
    ASSERT_EQ(m_controller.command("connect 0 " + kCidDevice), "ok");
    ASSERT_GE(m_controller.waitFor("connected 0 " + kCidDevice, 10s), 0) << m_controller.tail();
    ASSERT_EQ(m_controller.command("timed"), "ok");
    const int from = m_controller.mark();
    ASSERT_EQ(m_controller.command("subscribe 0 " + kCidDevice + " 0x20"), "ok");
    const int accepted = m_controller.waitForPrefix("subok 0 " + kCidDevice + " 0x20 ", 10s, from);
    ASSERT_GE(accepted, 0) << m_controller.tail();
    ASSERT_EQ(m_device.command("event 0 0x20 0badcafe"), "ok");
    const int event =
        m_controller.waitForPrefix("event 0 " + kCidDevice + " 0x20 0badcafe ", 10s, from);
    ASSERT_GT(event, accepted) << m_controller.tail();
    EXPECT_LE(m_controller.arrivedAt(accepted), m_controller.arrivedAt(event));
    EXPECT_EQ(m_controller.waitForPrefix("event ", 0ms, event + 1), -1) << m_controller.tail();

    // Killed, the controller answers nothing more and no wait outlasts its
    // bound; the device ends cleanly.
    ASSERT_TRUE(m_controller.kill());
    EXPECT_EQ(m_controller.command("components"), "gone");
    EXPECT_TRUE(m_controller.components().isEmpty());
    EXPECT_EQ(m_controller.waitFor("never", 200ms), -1);
    EXPECT_TRUE(m_device.quit()) << m_device.tail();
}

// The kernel sends SIGHUP and SIGCONT to a process group that becomes
// orphaned while one of its members is stopped. A node sharing the test's
// group could thus resume in the middle of a test that stopped it, whenever
// the shell that started the test run went away; in a session of its own it
// is resumed only by the test.
TEST_F(ControllerProcessTest, NodeRunsInASessionOfItsOwn)
{
    const pid_t node = pid_t(m_controller.processId());
    ASSERT_GT(node, 0);
    EXPECT_EQ(::getsid(node), node);
    EXPECT_EQ(::getpgid(node), node);
    EXPECT_NE(::getsid(node), ::getsid(0));
    EXPECT_TRUE(m_device.quit()) << m_device.tail();
    EXPECT_TRUE(m_controller.quit()) << m_controller.tail();
}

// A process stops thread by thread: kill() returns once SIGSTOP is queued,
// and a thread that is not scheduled for a while may go on running code
// until the stop reaches it. On a busy machine a node "stopped" that way
// still took in events; signal() returns only once every thread stands.
TEST_F(ControllerProcessTest, StopReturnsOnceEveryThreadStands)
{
    const qint64 node = m_controller.processId();
    ASSERT_GT(node, 0);
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(m_controller.signal(SIGSTOP));
        const QStringList states = ControllerProcess::threadStates(node);
        ASSERT_GT(states.size(), 1) << "the node runs several threads";
        EXPECT_EQ(states.count(QStringLiteral("T")), states.size())
            << "round " << round << ": " << states.join(QLatin1Char(' ')).toStdString();
        ASSERT_TRUE(m_controller.signal(SIGCONT));
    }
    EXPECT_TRUE(m_device.quit()) << m_device.tail();
    EXPECT_TRUE(m_controller.quit()) << m_controller.tail();
}

} // namespace
} // namespace e2e
