#include "AcnNodeDriver.h"

#include "acn_sockets/support/VethPair.h"
#include "common/PollUntil.h"
#include "common/SkipOrFail.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A device node D (namespace A, 10.86.0.1) and a controller node C
// (namespace B, 10.86.0.2), each a whole stack in its own process, since
// discovery's supplemental channel is process-wide. acn_node.cpp lists the
// properties every node serves.

namespace {

using stacktest::VethPair;
using Side = VethPair::Side;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kCidD = "D1000000-0000-4000-8000-000000000001";
const std::string kCidD2 = "D2000000-0000-4000-8000-000000000002";
const std::string kCidC = "C1000000-0000-4000-8000-000000000001";
const std::string kCidC2 = "C2000000-0000-4000-8000-000000000002";
constexpr std::size_t npos = AcnNodeDriver::npos;

class ComponentEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!m_pair.ok())
            VESK_SKIP_OR_FAIL("network namespaces unavailable: " + m_pair.error());
        ASSERT_TRUE(m_pair.addAddress(Side::A, "10.86.0.1/24")) << m_pair.error();
        ASSERT_TRUE(m_pair.addAddress(Side::B, "10.86.0.2/24")) << m_pair.error();
        // Multicast leaves by the veth end: the only route.
        ASSERT_TRUE(m_pair.addRoute(Side::A, {"224.0.0.0/4", "dev", m_pair.link(Side::A)}))
            << m_pair.error();
        ASSERT_TRUE(m_pair.addRoute(Side::B, {"224.0.0.0/4", "dev", m_pair.link(Side::B)}))
            << m_pair.error();
        ASSERT_TRUE(m_d.start(ACN_NODE_PATH, m_pair.ns(Side::A))) << m_d.process().error();
        ASSERT_TRUE(m_c.start(ACN_NODE_PATH, m_pair.ns(Side::B))) << m_c.process().error();
        ASSERT_EQ(m_d.command("stack 10.86.0.1"), "ok") << m_d.tail();
        ASSERT_EQ(m_c.command("stack 10.86.0.2"), "ok") << m_c.tail();
    }

    // Both nodes end on "quit" with status 0: nothing leaked, no sanitizer
    // finding, no thread left blocking the exit.
    void ExpectCleanExits()
    {
        EXPECT_TRUE(m_c.quit()) << "C:\n" << m_c.tail();
        EXPECT_TRUE(m_d.quit()) << "D:\n" << m_d.tail();
    }

    // Steps 1-6 from C's slot cSlot (CID cidC) against D's slot dSlot
    // (CID cidD), both started already.
    void DiscoverConnectAndUse(int cSlot, const std::string &cidC, int dSlot,
                               const std::string &cidD)
    {
        const std::string c = std::to_string(cSlot) + " ";
        const std::string d = std::to_string(dSlot) + " ";
        SCOPED_TRACE("C slot " + c + "against D slot " + d);

        // Discovery, both ways.
        ASSERT_NE(m_c.waitFor("discovered " + c + cidD, seconds(10), m_cMark), npos) << m_c.tail();
        ASSERT_NE(m_d.waitFor("discovered " + d + cidC, seconds(10), m_dMark), npos) << m_d.tail();

        // One connection per remote component, none to itself.
        ASSERT_EQ(m_c.command("connect " + c + cidD), "ok") << m_c.tail();
        ASSERT_NE(m_c.waitFor("connected " + c + cidD, seconds(10), m_cMark), npos) << m_c.tail();
        EXPECT_EQ(m_c.command("connect " + c + cidD), "fail");
        EXPECT_EQ(m_c.command("connect " + c + cidC), "fail");

        // Gets: a plain property, one of the block handler's, no handler,
        // a refusal.
        for (const char *address : {"0x21", "0x10042", "0x70", "0x30"})
            ASSERT_EQ(m_c.command("get " + c + cidD + " " + address), "ok") << address;
        const std::string from = c + cidD + " ";
        EXPECT_NE(m_c.waitFor("getok " + from + "0x21 11223321", seconds(10), m_cMark), npos)
            << m_c.tail();
        EXPECT_NE(m_c.waitFor("getok " + from + "0x10042 00010042", seconds(10), m_cMark), npos)
            << m_c.tail();
        EXPECT_NE(m_c.waitFor("getfail " + from + "0x70 1", seconds(10), m_cMark), npos)
            << m_c.tail();
        EXPECT_NE(m_c.waitFor("getfail " + from + "0x30 3", seconds(10), m_cMark), npos)
            << m_c.tail();

        // A set reaches the handler with C's CID and reads back; a refusal
        // comes back with its reason.
        const std::string value = "a1b2c3" + std::to_string(10 + cSlot);
        ASSERT_EQ(m_c.command("set " + c + cidD + " 0x20 " + value), "ok");
        EXPECT_NE(m_d.waitFor("set " + d + cidC + " 0x20 " + value, seconds(10), m_dMark), npos)
            << m_d.tail();
        ASSERT_EQ(m_c.command("get " + c + cidD + " 0x20"), "ok");
        EXPECT_NE(m_c.waitFor("getok " + from + "0x20 " + value, seconds(10), m_cMark), npos)
            << m_c.tail();
        ASSERT_EQ(m_c.command("set " + c + cidD + " 0x30 01020304"), "ok");
        EXPECT_NE(m_c.waitFor("setfail " + from + "0x30 4", seconds(10), m_cMark), npos)
            << m_c.tail();

        // Subscriptions on both event sessions; no handler, no subscription.
        for (const char *address : {"0x20", "0x21", "0x70"})
            ASSERT_EQ(m_c.command("subscribe " + c + cidD + " " + address), "ok") << address;
        EXPECT_NE(m_c.waitFor("subok " + from + "0x20", seconds(10), m_cMark), npos) << m_c.tail();
        EXPECT_NE(m_c.waitFor("subok " + from + "0x21", seconds(10), m_cMark), npos) << m_c.tail();
        EXPECT_NE(m_c.waitFor("subreject " + from + "0x70 10", seconds(10), m_cMark), npos)
            << m_c.tail();
        EXPECT_EQ(m_d.command("count " + d + cidC), "ok 2");

        // Events on both sessions arrive with their bytes, each session's
        // in the order sent.
        const std::size_t events = m_c.mark();
        for (int i = 0; i < 5; ++i) {
            const std::string n = "0" + std::to_string(i);
            ASSERT_EQ(m_d.command("event " + d + "0x20 aaaa00" + n), "ok");
            ASSERT_EQ(m_d.command("event " + d + "0x21 bbbb00" + n), "ok");
        }
        std::size_t lastX = events;
        std::size_t lastY = events;
        for (int i = 0; i < 5; ++i) {
            const std::string n = "0" + std::to_string(i);
            lastX = m_c.waitFor("event " + from + "0x20 aaaa00" + n, seconds(10), lastX);
            ASSERT_NE(lastX, npos) << "X event " << i << "\n" << m_c.tail();
            lastY = m_c.waitFor("event " + from + "0x21 bbbb00" + n, seconds(10), lastY);
            ASSERT_NE(lastY, npos) << "Y event " << i << "\n" << m_c.tail();
        }
        m_cMark = m_c.mark();
        m_dMark = m_d.mark();
    }

    VethPair m_pair;
    AcnNodeDriver m_d;
    AcnNodeDriver m_c;
    std::size_t m_cMark = 0;
    std::size_t m_dMark = 0;
};

// The controller's whole round against one device: discovery, connection,
// gets, sets, subscriptions, events, unsubscribing, and the device's
// process killed under a live subscription.
TEST_F(ComponentEndToEndTest, ControllerUsesDeviceUntilTheDeviceDies)
{
    ASSERT_EQ(m_d.command("start 0 " + kCidD), "ok") << m_d.tail();
    ASSERT_EQ(m_c.command("start 0 " + kCidC), "ok") << m_c.tail();
    DiscoverConnectAndUse(0, kCidC, 0, kCidD);
    if (HasFatalFailure())
        return;

    // Unsubscribed, the device holds nothing for C and C hears no more
    // events. A later get on the same connection shows the device still
    // answers.
    ASSERT_EQ(m_c.command("unsubscribe 0 " + kCidD + " 0x20"), "ok");
    ASSERT_EQ(m_c.command("unsubscribe 0 " + kCidD + " 0x21"), "ok");
    EXPECT_TRUE([&] {
        for (int i = 0; i < 200; ++i) {
            if (m_d.command("count 0 " + kCidC) == "ok 0")
                return true;
            m_d.collectFor(milliseconds(50));
        }
        return false;
    }()) << m_d.tail();
    const std::size_t quiet = m_c.mark();
    ASSERT_EQ(m_d.command("event 0 0x20 cccc0001"), "ok");
    ASSERT_EQ(m_d.command("event 0 0x21 dddd0001"), "ok");
    ASSERT_EQ(m_c.command("get 0 " + kCidD + " 0x21"), "ok");
    EXPECT_NE(m_c.waitFor("getok 0 " + kCidD + " 0x21 11223321", seconds(10), quiet), npos)
        << m_c.tail();
    m_c.collectFor(milliseconds(1000));
    EXPECT_EQ(m_c.waitForPrefix("event ", milliseconds(0), quiet), npos) << m_c.tail();

    // Subscribed again, then the device's process dies: the connection
    // reports the device dropped and then gone, discovery loses it, and C's
    // node stays well, answering and ending cleanly. The receive channel
    // from the dead device expires before the send channel's MAK cycle
    // would give the device up, so the drop comes from that expiry.
    ASSERT_EQ(m_c.command("subscribe 0 " + kCidD + " 0x20"), "ok");
    ASSERT_NE(m_c.waitFor("subok 0 " + kCidD + " 0x20", seconds(10), quiet), npos) << m_c.tail();
    const std::size_t death = m_c.mark();
    ASSERT_TRUE(m_d.process().kill(SIGKILL));
    ASSERT_TRUE(m_d.process().wait(seconds(10)));
    const std::size_t reconnecting = m_c.waitFor("reconnecting 0 " + kCidD, seconds(40), death);
    ASSERT_NE(reconnecting, npos) << m_c.tail();
    EXPECT_NE(m_c.waitFor("disconnected 0 " + kCidD, seconds(40), reconnecting), npos) << m_c.tail();
    EXPECT_NE(m_c.waitFor("lost 0 " + kCidD, seconds(40), death), npos) << m_c.tail();
    // Discovery may still hold the lost device's record, so a new connect
    // can be taken; with nobody answering it must end disconnected without
    // ever connecting.
    const std::size_t again = m_c.mark();
    if (m_c.command("connect 0 " + kCidD) == "ok") {
        const std::size_t ended = m_c.waitFor("disconnected 0 " + kCidD, seconds(40), again);
        EXPECT_NE(ended, npos) << m_c.tail();
    }
    EXPECT_EQ(m_c.waitFor("connected 0 " + kCidD, milliseconds(0), again), npos) << m_c.tail();
    EXPECT_TRUE(m_c.quit()) << "C:\n" << m_c.tail();
}

// A device's component stopped and started again on its running stack
// serves a controller that meets it afresh, and both processes end cleanly.
TEST_F(ComponentEndToEndTest, DeviceComponentRestartsOnItsRunningStack)
{
    ASSERT_EQ(m_d.command("start 0 " + kCidD), "ok") << m_d.tail();
    ASSERT_EQ(m_c.command("start 0 " + kCidC), "ok") << m_c.tail();
    DiscoverConnectAndUse(0, kCidC, 0, kCidD);
    if (HasFatalFailure())
        return;

    const std::size_t restart = m_c.mark();
    ASSERT_EQ(m_d.command("stop 0"), "ok") << m_d.tail();
    ASSERT_EQ(m_d.command("start 0 " + kCidD), "ok") << m_d.tail();
    ASSERT_EQ(m_c.command("start 1 " + kCidC2), "ok") << m_c.tail();
    m_dMark = m_d.mark();
    DiscoverConnectAndUse(1, kCidC2, 0, kCidD);
    if (HasFatalFailure())
        return;

    // The first controller's connection saw the device go and came back
    // to the restarted component.
    const std::size_t reconnecting = m_c.waitFor("reconnecting 0 " + kCidD, seconds(40), restart);
    ASSERT_NE(reconnecting, npos) << m_c.tail();
    EXPECT_NE(m_c.waitFor("connected 0 " + kCidD, seconds(40), reconnecting), npos) << m_c.tail();
    ExpectCleanExits();
}

// Two components share the device's stack, each with its own facade: the
// controller reaches both, and each one's events arrive from its own CID.
TEST_F(ComponentEndToEndTest, TwoComponentsOnOneStackBothDeliverEvents)
{
    ASSERT_EQ(m_d.command("start 0 " + kCidD), "ok") << m_d.tail();
    ASSERT_EQ(m_d.command("start 1 " + kCidD2), "ok") << m_d.tail();
    ASSERT_EQ(m_c.command("start 0 " + kCidC), "ok") << m_c.tail();
    DiscoverConnectAndUse(0, kCidC, 0, kCidD);
    if (HasFatalFailure())
        return;
    m_cMark = 0;
    m_dMark = 0;
    DiscoverConnectAndUse(0, kCidC, 1, kCidD2);
    if (HasFatalFailure())
        return;

    // Events from both at once: each reaches C under its own CID only.
    const std::size_t both = m_c.mark();
    ASSERT_EQ(m_d.command("event 0 0x20 0d0d0001"), "ok");
    ASSERT_EQ(m_d.command("event 1 0x20 0d0d0002"), "ok");
    EXPECT_NE(m_c.waitFor("event 0 " + kCidD + " 0x20 0d0d0001", seconds(10), both), npos)
        << m_c.tail();
    EXPECT_NE(m_c.waitFor("event 0 " + kCidD2 + " 0x20 0d0d0002", seconds(10), both), npos)
        << m_c.tail();
    EXPECT_EQ(m_c.waitFor("event 0 " + kCidD2 + " 0x20 0d0d0001", milliseconds(0), both), npos);
    EXPECT_EQ(m_c.waitFor("event 0 " + kCidD + " 0x20 0d0d0002", milliseconds(0), both), npos);
    EXPECT_EQ(m_d.command("count 0 " + kCidC), "ok 2");
    EXPECT_EQ(m_d.command("count 1 " + kCidC), "ok 2");
    ExpectCleanExits();
}

// What the bridge's tests use C for: the list of what discovery holds,
// a component entered by hand, remote sizes, timed controller lines and a
// disconnect that lets the controller connect afresh.
TEST_F(ComponentEndToEndTest, ControllerListsAddsTimesAndDisconnects)
{
    ASSERT_EQ(m_d.command("start 0 " + kCidD), "ok") << m_d.tail();
    ASSERT_EQ(m_c.command("start 0 " + kCidC), "ok") << m_c.tail();
    ASSERT_NE(m_c.waitFor("discovered 0 " + kCidD, seconds(10)), npos) << m_c.tail();

    // The announced device with its class, names and SDT address, and a
    // component entered by hand with the class given and no names.
    const std::string kDcid = "D0D0D0D0-0000-4000-8000-0000000000D0";
    const std::string kCidE = "E1000000-0000-4000-8000-000000000001";
    const std::string kDcidE = "CCB8DB5C-E139-11DF-8A4C-0015C5F3F612";
    EXPECT_EQ(m_c.command("add " + kCidE + " 10.86.0.9"), "fail usage: add <cid> <ip:port> <dcid>");
    EXPECT_EQ(m_c.command("add " + kCidE + " nowhere " + kDcidE), "fail bad address nowhere");
    ASSERT_EQ(m_c.command("add " + kCidE + " 10.86.0.9:5573 " + kDcidE).rfind("ok ", 0), 0u)
        << m_c.tail();
    const std::size_t listed = m_c.mark();
    EXPECT_EQ(m_c.command("components"), "ok 2") << m_c.tail();
    EXPECT_NE(m_c.waitForPrefix("component " + kCidD + " " + kDcid +
                                    " \"acn_node\" \"node 0\" 10.86.0.1:",
                                seconds(0), listed),
              npos)
        << m_c.tail();
    EXPECT_NE(m_c.waitFor("component " + kCidE + " " + kDcidE + " \"\" \"\" 10.86.0.9:5573",
                          seconds(0), listed),
              npos)
        << m_c.tail();

    // Timed: replies and events end in their arrival time, events first
    // in the address's increment and count (both 0 for a single address).
    ASSERT_EQ(m_c.command("connect 0 " + kCidD), "ok") << m_c.tail();
    ASSERT_NE(m_c.waitFor("connected 0 " + kCidD, seconds(10)), npos) << m_c.tail();
    ASSERT_EQ(m_c.command("timed"), "ok");
    const std::size_t timed = m_c.mark();
    ASSERT_EQ(m_c.command("get 0 " + kCidD + " 0x21"), "ok");
    ASSERT_EQ(m_c.command("subscribe 0 " + kCidD + " 0x20"), "ok");
    ASSERT_NE(m_c.waitForPrefix("subok 0 " + kCidD + " 0x20 ", seconds(10), timed), npos)
        << m_c.tail();
    ASSERT_EQ(m_d.command("event 0 0x20 aaaa0001"), "ok");
    const std::string from = "0 " + kCidD + " ";
    const std::size_t got = m_c.waitForPrefix("getok " + from + "0x21 11223321 ", seconds(10), timed);
    const std::size_t event = m_c.waitForPrefix("event " + from + "0x20 aaaa0001 ", seconds(10), timed);
    ASSERT_NE(got, npos) << m_c.tail();
    ASSERT_NE(event, npos) << m_c.tail();
    const auto fields = [](const std::string &line, std::size_t skip) {
        std::istringstream in(line);
        std::string word;
        for (std::size_t i = 0; i < skip; ++i)
            in >> word;
        std::vector<long long> numbers;
        long long number = 0;
        while (in >> number)
            numbers.push_back(number);
        return numbers;
    };
    const std::vector<long long> gotAt = fields(m_c.observations()[got], 5);
    const std::vector<long long> eventAt = fields(m_c.observations()[event], 5);
    ASSERT_EQ(gotAt.size(), 1u) << m_c.observations()[got];
    ASSERT_EQ(eventAt.size(), 3u) << m_c.observations()[event];
    EXPECT_EQ(eventAt[0], 0) << "a single address carries no range";
    EXPECT_EQ(eventAt[1], 0) << "a single address carries no range";
    EXPECT_GT(gotAt[0], 0);
    EXPECT_GE(eventAt[2], gotAt[0] - 10000) << "the same clock";

    // A remote size the test gives is what C reads values by: a 4-octet
    // property read as 2 octets no longer comes back as its 4.
    ASSERT_EQ(m_c.command("size 0x21 2"), "ok");
    const std::size_t sized = m_c.mark();
    ASSERT_EQ(m_c.command("get 0 " + kCidD + " 0x21"), "ok");
    m_c.collectFor(milliseconds(1500));
    EXPECT_EQ(m_c.waitForPrefix("getok " + from + "0x21 11223321 ", milliseconds(0), sized), npos)
        << m_c.tail();

    // Disconnected, C holds no session (a second disconnect fails) and can
    // connect to the device afresh.
    ASSERT_EQ(m_c.command("disconnect 0 " + kCidD), "ok") << m_c.tail();
    EXPECT_EQ(m_c.command("disconnect 0 " + kCidD), "fail");
    const std::size_t again = m_c.mark();
    ASSERT_EQ(m_c.command("connect 0 " + kCidD), "ok") << m_c.tail();
    EXPECT_NE(m_c.waitFor("connected 0 " + kCidD, seconds(10), again), npos) << m_c.tail();
    ExpectCleanExits();
}

// Recording: events are kept instead of printed, and written with their
// arrival times, in order, as often as asked.
TEST_F(ComponentEndToEndTest, ControllerRecordsEventsInsteadOfPrintingThem)
{
    ASSERT_EQ(m_d.command("start 0 " + kCidD), "ok") << m_d.tail();
    ASSERT_EQ(m_c.command("start 0 " + kCidC), "ok") << m_c.tail();
    ASSERT_NE(m_c.waitFor("discovered 0 " + kCidD, seconds(10)), npos) << m_c.tail();
    ASSERT_EQ(m_c.command("connect 0 " + kCidD), "ok") << m_c.tail();
    ASSERT_NE(m_c.waitFor("connected 0 " + kCidD, seconds(10)), npos) << m_c.tail();
    ASSERT_EQ(m_c.command("subscribe 0 " + kCidD + " 0x20"), "ok");
    ASSERT_NE(m_c.waitForPrefix("subok 0 " + kCidD + " 0x20", seconds(10)), npos) << m_c.tail();
    EXPECT_EQ(m_c.command("record 9"), "fail usage: record <slot>");
    ASSERT_EQ(m_c.command("record 0"), "ok");
    const std::size_t recording = m_c.mark();
    for (const char *value : {"aaaa0001", "aaaa0002", "aaaa0003"})
        ASSERT_EQ(m_d.command(std::string("event 0 0x20 ") + value), "ok");

    const std::string file = ::testing::TempDir() + "recorded-" + std::to_string(::getpid());
    EXPECT_EQ(m_c.command("recorded 0 /nonexistent/dir/file"), "fail cannot write /nonexistent/dir/file");
    // The count alone while waiting, then the file once.
    ASSERT_TRUE(testsupport::pollUntil([&] { return m_c.command("recorded 0") == "ok 3"; })) << m_c.tail();
    ASSERT_EQ(m_c.command("recorded 0 " + file), "ok 3");
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::remove(file.c_str());
    ASSERT_EQ(lines.size(), 3u);
    long long previous = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::istringstream fields(lines[i]);
        long long arrival = 0;
        std::string cid;
        std::string address;
        std::string value;
        fields >> arrival >> cid >> address >> value;
        EXPECT_GE(arrival, previous) << lines[i];
        EXPECT_EQ(cid, kCidD) << lines[i];
        EXPECT_EQ(address, "0x20") << lines[i];
        EXPECT_EQ(value, "aaaa000" + std::to_string(i + 1)) << lines[i];
        previous = arrival;
    }
    EXPECT_EQ(m_c.waitForPrefix("event ", milliseconds(0), recording), npos) << m_c.tail();
    ExpectCleanExits();
}

} // namespace
