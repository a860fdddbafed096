// Local components over a veth pair, one whole stack per process
// (acn_node): a device node in namespace A sends events on one address
// to 1, 5 and 20 controller nodes in namespace B that subscribed to it,
// and a controller gets a property one request at a time. Held against
// the reliable SDT wrappers between two stacks on the same pair, measured
// in the same run as SDT's own benchmark measures them (a window of 64,
// one member, payloads of 16 and 1000 octets standing for the 4- and
// 1000-octet events).
//
// Events: 2000 per value size, reliable, each flushed; the device's send
// rate, each controller's delivered rate (every event numbered, so loss is
// counted), and p50/p99 from the send call to the controller's sink, on
// the monotonic clock all processes share. Gets: 2000 round trips, p50,
// p99. Targets:
//   component_events <size> ratio: events/s delivered to one controller
//       / SDT wrappers/s (target 0.5)
//   component_fanout <size> ratio: device send rate with 20 controllers
//       / with one (target 0.5), failed when any event was lost
//   component_get p50 ratio: (4 x SDT one-way p50) / get p50 (target 1)
// Needs root for the namespaces; exits 1 when a target is missed.

#include "AcnNodeDriver.h"
#include "TargetVerdict.h"

#include "acn/base/CID.h"
#include "acn/base/CSDTSessionID.h"
#include "acn_sockets/support/VethPair.h"
#include "tests/acn_sdt/support/ReliableLoad.h"
#include "tests/acn_sdt/support/WireStack.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using stacktest::VethPair;
using Side = VethPair::Side;
using std::chrono::seconds;

constexpr std::uint32_t kEvents = 2000;
constexpr std::uint32_t kGets = 2000;
constexpr std::size_t kWrappers = 5000;
constexpr int kControllerCounts[] = {1, 5, 20};
const std::string kDeviceCid = "DE000000-0000-4000-8000-000000000001";

struct EventCase
{
    std::uint32_t octets;
    const char *address; // of a property of that size, as acn_node serves it
    std::size_t sdtPayload;
};
constexpr EventCase kCases[] = {{4, "0x20", 16}, {1000, "0x40", 1000}};

struct SdtFigures
{
    double wrappersPerSecond = 0;
    double p50Us = 0;
    std::string fault;
};

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Client data shaped as DMP GET_PROPERTY PDUs, as SDT's benchmark sends
// it, numbered at octet 4.
std::vector<std::uint8_t> DmpPayload(std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        const std::size_t length = at + 16 > size ? size - at : 8;
        const std::uint8_t pdu[] = {static_cast<std::uint8_t>(0x70 | length >> 8),
                                    static_cast<std::uint8_t>(length),
                                    0x01,
                                    0x02,
                                    0,
                                    0,
                                    0,
                                    0};
        std::copy(std::begin(pdu), std::end(pdu), data.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return data;
}

// Reliable wrappers between two SDT stacks, one in each namespace, one
// member; after a warm-up run, one measured run per payload.
std::vector<SdtFigures> MeasureSdt(VethPair &pair)
{
    std::vector<SdtFigures> out(std::size(kCases));
    WireStack::Options options;
    options.name = "sdt-leader";
    options.ns = pair.ns(Side::A);
    options.address = 0x0A580001;
    WireStack leader(options);
    options.name = "sdt-member";
    options.ns = pair.ns(Side::B);
    options.address = 0x0A580002;
    WireStack member(options);
    std::string fault;
    CSDTSessionID session;
    if (!leader.Start(CID("5D7B0000-0000-4000-8000-000000000001")))
        fault = "leader: " + leader.Error();
    else if (!member.Start(CID("5D7B0000-0000-4000-8000-000000000002")))
        fault = "member: " + member.Error();
    if (fault.empty()) {
        leader.Know(member);
        member.Know(leader);
        if (!leader.LeadSession(session))
            fault = "the member did not join the session";
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!fault.empty()) {
            out[i].fault = fault;
            continue;
        }
        ReliableLoadOptions load;
        load.count = kWrappers;
        load.window = 64;
        load.payload = DmpPayload(kCases[i].sdtPayload);
        load.sequenceOffset = 4;
        RunReliableLoad(leader, member, session, load);
        const LoadFigures figures = RunReliableLoad(leader, member, session, load);
        out[i].fault = figures.fault;
        out[i].wrappersPerSecond = figures.messagesPerSecond;
        out[i].p50Us = figures.p50Us;
        std::printf("sdt reliable %zuB: %.0f wrappers/s, p50 %.1f us, p99 %.1f us%s%s\n",
                    kCases[i].sdtPayload, figures.messagesPerSecond, figures.p50Us, figures.p99Us,
                    figures.fault.empty() ? "" : ", ", figures.fault.c_str());
    }
    return out;
}

std::vector<double> Numbers(const std::string &reply)
{
    std::istringstream in(reply);
    std::string word;
    in >> word;
    std::vector<double> numbers;
    for (double value = 0; in >> value;)
        numbers.push_back(value);
    return numbers;
}

std::string ControllerCid(int index)
{
    char cid[40];
    std::snprintf(cid, sizeof cid, "C0000000-0000-4000-8000-%012d", index);
    return cid;
}

// A controller node subscribed to both event addresses of the device.
std::string BringUpController(AcnNodeDriver &node, const std::string &ns, int index)
{
    const std::string cid = ControllerCid(index);
    if (!node.start(ACN_NODE_PATH, ns))
        return node.process().error();
    if (!node.ok("stack 10.88.0.2") || !node.ok("start 0 " + cid))
        return "no stack or component";
    if (node.waitFor("discovered 0 " + kDeviceCid, seconds(20)) == AcnNodeDriver::npos)
        return "the device was not discovered";
    if (!node.ok("connect 0 " + kDeviceCid) ||
        node.waitFor("connected 0 " + kDeviceCid, seconds(20)) == AcnNodeDriver::npos)
        return "no connection to the device";
    for (const EventCase &event : kCases) {
        const std::string address = event.address;
        if (!node.ok("subscribe 0 " + kDeviceCid + " " + address) ||
            node.waitFor("subok 0 " + kDeviceCid + " " + address, seconds(20)) ==
                AcnNodeDriver::npos)
            return "no subscription to " + address;
    }
    return {};
}

struct EventFigures
{
    double sendRate = 0;
    double deliveredMin = 0;
    double deliveredMedian = 0;
    double lost = 0;
    double refused = 0;
    int subscribed = 0;
    double p50Us = 0;
    double p99Us = 0;
    std::string fault;
};

EventFigures MeasureEvents(AcnNodeDriver &device,
                           std::vector<std::unique_ptr<AcnNodeDriver>> &controllers,
                           const EventCase &event, const std::string &timesFile)
{
    EventFigures out;
    // A controller the device dropped from its event session under an
    // earlier burst no longer holds the address.
    for (std::size_t i = 0; i < controllers.size(); ++i)
        out.subscribed +=
            device.command("count 0 " + ControllerCid(static_cast<int>(i) + 1)) != "ok 0";
    for (auto &controller : controllers) {
        if (!controller->ok(std::string("tally 0 ") + event.address)) {
            out.fault = "a controller would not tally";
            return out;
        }
    }
    const std::string burst =
        device.command("burst 0 " + std::string(event.address) + " " + std::to_string(kEvents) +
                           " " + std::to_string(event.octets) + " " + timesFile,
                       seconds(120));
    const std::vector<double> sent = Numbers(burst);
    if (burst.rfind("ok", 0) != 0 || sent.empty() || sent[0] <= 0) {
        out.fault = "burst: " + burst;
        return out;
    }
    out.sendRate = kEvents / sent[0];
    out.refused = sent.size() > 1 ? sent[1] : 0;
    std::vector<double> rates, p50s;
    // Reliable delivery may still be repairing: wait (bounded, once for
    // all controllers) for the last numbers before counting them lost.
    const auto deadline = std::chrono::steady_clock::now() + seconds(15);
    for (auto &controller : controllers) {
        std::vector<double> tally;
        do {
            tally = Numbers(
                controller->command("tallied 0 " + std::to_string(kEvents) + " " + timesFile));
            if (tally.size() == 5 && tally[1] == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        if (tally.size() != 5) {
            out.fault = "a controller's tally could not be read";
            return out;
        }
        out.lost += tally[1];
        p50s.push_back(tally[2]);
        out.p99Us = std::max(out.p99Us, tally[3]);
        rates.push_back(tally[4]);
    }
    out.deliveredMin = *std::min_element(rates.begin(), rates.end());
    out.deliveredMedian = Median(rates);
    out.p50Us = Median(p50s);
    return out;
}

} // namespace

int main()
{
    vesk::bench::TargetVerdict verdict;
    VethPair pair;
    if (!pair.ok() || !pair.addAddress(Side::A, "10.88.0.1/24") ||
        !pair.addAddress(Side::B, "10.88.0.2/24") ||
        !pair.addRoute(Side::A, {"224.0.0.0/4", "dev", pair.link(Side::A)}) ||
        !pair.addRoute(Side::B, {"224.0.0.0/4", "dev", pair.link(Side::B)})) {
        verdict.failed(std::cout, "component_bench", "no veth pair (root needed): " + pair.error());
        verdict.printVerdict(std::cout);
        return verdict.exitCode();
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const std::vector<SdtFigures> sdt = MeasureSdt(pair);

    AcnNodeDriver device;
    if (!device.start(ACN_NODE_PATH, pair.ns(Side::A)) || !device.ok("stack 10.88.0.1") ||
        !device.ok("start 0 " + kDeviceCid)) {
        verdict.failed(std::cout, "component_bench",
                       "the device node did not start:\n" + device.tail());
        verdict.printVerdict(std::cout);
        return verdict.exitCode();
    }
    const std::string timesFile = "/tmp/component_bench." + std::to_string(::getpid()) + ".times";
    std::vector<std::unique_ptr<AcnNodeDriver>> controllers;
    std::vector<EventFigures> withOne(std::size(kCases));
    std::string fault;
    for (int count : kControllerCounts) {
        while (fault.empty() && static_cast<int>(controllers.size()) < count) {
            controllers.push_back(std::make_unique<AcnNodeDriver>());
            const std::string why = BringUpController(*controllers.back(), pair.ns(Side::B),
                                                      static_cast<int>(controllers.size()));
            if (!why.empty())
                fault = "controller " + std::to_string(controllers.size()) + ": " + why + "\n" +
                        controllers.back()->tail();
        }
        for (std::size_t i = 0; fault.empty() && i < std::size(kCases); ++i) {
            const EventFigures figures = MeasureEvents(device, controllers, kCases[i], timesFile);
            if (!figures.fault.empty()) {
                fault = figures.fault;
                break;
            }
            std::printf("component_events %d controller(s) %uB: sender %.0f events/s, delivered "
                        "%.0f events/s "
                        "per controller (lowest %.0f), lost %.0f (%.0f refused by the sender), p50 "
                        "%.1f us, p99 %.1f us, %d of %zu still subscribed\n",
                        count, kCases[i].octets, figures.sendRate, figures.deliveredMedian,
                        figures.deliveredMin, figures.lost, figures.refused, figures.p50Us,
                        figures.p99Us, figures.subscribed, controllers.size());
            const std::string size = std::to_string(kCases[i].octets) + "B";
            if (count == 1) {
                withOne[i] = figures;
                if (sdt[i].fault.empty())
                    verdict.ratio(std::cout, "component_events " + size,
                                  figures.deliveredMedian / sdt[i].wrappersPerSecond, 0.5);
                else
                    verdict.failedRatio(std::cout, "component_events " + size, 0.5,
                                        "SDT: " + sdt[i].fault);
            }
            if (count == 20) {
                if (figures.lost > 0)
                    verdict.failedRatio(std::cout, "component_fanout " + size, 0.5,
                                        std::to_string(static_cast<long>(figures.lost)) +
                                            " events lost");
                else
                    verdict.ratio(std::cout, "component_fanout " + size,
                                  figures.sendRate / withOne[i].sendRate, 0.5);
            }
        }
        if (count == 1 && fault.empty()) {
            const std::vector<double> gets = Numbers(controllers[0]->command(
                "getloop 0 " + kDeviceCid + " 0x21 " + std::to_string(kGets), seconds(120)));
            if (gets.size() != 4) {
                verdict.failed(std::cout, "component_get p50", "the get loop did not finish");
            } else {
                std::printf(
                    "component_get: %.0f round trips/s, p50 %.1f us, p99 %.1f us, %.0f failed\n",
                    gets[0], gets[1], gets[2], gets[3]);
                if (sdt[0].fault.empty() && gets[1] > 0)
                    verdict.ratio(std::cout, "component_get p50", 4 * sdt[0].p50Us / gets[1], 1);
                else
                    verdict.failedRatio(std::cout, "component_get p50", 1, "SDT: " + sdt[0].fault);
            }
        }
    }
    ::unlink(timesFile.c_str());
    if (!fault.empty())
        verdict.failed(std::cout, "component_bench", fault);
    for (auto &controller : controllers)
        controller->quit();
    device.quit();
    verdict.printVerdict(std::cout);
    return verdict.exitCode();
}
