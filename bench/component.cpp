// Local components over a veth pair, one whole stack per process
// (acn_node): a device node in namespace A sends events on one address
// to 1, 5 and 20 controller nodes in namespace B that subscribed to it,
// and a controller gets a property one request at a time. The device is
// pinned to the first CPU this program may use and the controllers to the
// others, so that what the device costs is not shared out with theirs.
// Held against the reliable SDT wrappers between two stacks on the same
// pair, measured as SDT's own benchmark measures them (a window of 64, one
// member, payloads of 16 and 1000 octets standing for the 4- and
// 1000-octet events).
//
// Bursts: 4000 events per value size, reliable, each flushed, sent as fast
// as the device takes them, each measured burst after one of the same case
// that is not (counted for loss only); the device's send rate, each controller's
// delivered rate (every event numbered, so loss is counted), p50/p99 from
// the send call to the controller's sink on the monotonic clock all
// processes share, and the CPU time the device's threads spent per event
// (their scheduler run times, from sending the first event until every
// controller has the last), and each controller's first and last arrival
// after the first send. With one controller the events also go
// windowed, at most 64 ahead of the controller's sink, the shape SDT's
// figure has. Gets: 2000 round trips, p50, p99. Targets:
//   component_events <size> ratio: windowed events/s delivered to one
//       controller / SDT's windowed wrappers/s, medians of 3 runs (target 0.5)
//   component_delivery <n> controller(s) <size> ratio: lowest controller's
//       delivered rate / the highest's, the rate the events left the device
//       at (target 0.9), failed when any event was lost
//   component_p99 5 controllers <size>: the worst controller's p99 (at most
//       100 ms)
//   component_fanout <size> ratio: device CPU per event with one controller
//       / with 20 (target 0.5), failed when any event was lost
//   component_get p50 ratio: (4 x SDT one-way p50) / get p50 (target 1)
// Needs root for the namespaces; exits 1 when a target is missed.

#include "AcnNodeDriver.h"
#include "TargetVerdict.h"

#include "acn/base/CID.h"
#include "acn/base/CSDTSessionID.h"
#include "acn_sockets/support/VethPair.h"
#include "tests/acn_sdt/support/ReliableLoad.h"
#include "tests/acn_sdt/support/WireStack.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using stacktest::VethPair;
using Side = VethPair::Side;
using std::chrono::seconds;

constexpr std::uint32_t kEvents = 4000;
constexpr std::uint32_t kGets = 2000;
constexpr std::size_t kWrappers = 5000;
constexpr std::size_t kWindow = 64;
constexpr int kWindowedRuns = 3;
constexpr int kControllerCounts[] = {1, 5, 20};
constexpr int kFanoutControllers = 20;
constexpr int kStallControllers = 5;
constexpr double kEventsTarget = 0.5;
constexpr double kDeliveryTarget = 0.9;
constexpr double kFanoutTarget = 0.5;
constexpr double kStallLimitMs = 100;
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
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The CPUs this program may use: the device gets the first, the
// controllers the rest (all of them when there is only one).
struct CpuPlan
{
    cpu_set_t device;
    cpu_set_t controllers;
    std::string text;
};

CpuPlan PlanCpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    CpuPlan plan;
    CPU_ZERO(&plan.device);
    plan.controllers = allowed;
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            first = cpu;
    }
    if (first < 0)
        return plan;
    CPU_SET(first, &plan.device);
    if (CPU_COUNT(&allowed) > 1)
        CPU_CLR(first, &plan.controllers);
    std::string others;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &plan.controllers))
            others += (others.empty() ? "" : ",") + std::to_string(cpu);
    }
    plan.text = "device on CPU " + std::to_string(first) + ", controllers on CPUs " + others;
    return plan;
}

std::string HexMask(const cpu_set_t &cpus)
{
    std::string mask;
    for (int base = 0; base < 64; base += 4) {
        int digit = 0;
        for (int bit = 0; bit < 4; ++bit)
            digit |= CPU_ISSET(base + bit, &cpus) ? 1 << bit : 0;
        mask.insert(mask.begin(), "0123456789abcdef"[digit]);
    }
    // The kernel takes no digit beyond its CPU count.
    const std::size_t first = mask.find_first_not_of('0');
    return first == std::string::npos ? "0" : mask.substr(first);
}

// A veth pair hands a datagram to the receiving sockets on the sending
// CPU, so with 20 controllers the device's CPU would pay for 20 local
// deliveries that a network would make on 20 machines. Steering the
// controllers' side's receive work to their own CPUs charges it to them.
bool SteerReceives(const std::string &ns, const std::string &link, const cpu_set_t &cpus)
{
    const std::string command = "ip netns exec " + ns + " sh -c 'echo " + HexMask(cpus) +
                                " > /sys/class/net/" + link + "/queues/rx-0/rps_cpus'";
    return std::system(command.c_str()) == 0;
}

// Every thread the process has now; threads made later inherit it.
void Pin(pid_t pid, const cpu_set_t &cpus)
{
    std::error_code error;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        ::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof cpus, &cpus);
}

// Nanoseconds each thread of the process has run, by thread name (threads
// of one name summed).
std::map<std::string, double> ThreadCpuNs(pid_t pid)
{
    std::map<std::string, double> out;
    std::error_code error;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        std::ifstream comm(task.path() / "comm");
        double ns = 0;
        std::string name;
        if (stat >> ns && std::getline(comm, name))
            out[name] += ns;
    }
    return out;
}

double TotalNs(const std::map<std::string, double> &threads)
{
    double total = 0;
    for (const auto &thread : threads)
        total += thread.second;
    return total;
}

// Per thread name, microseconds per event between two readings.
std::string CpuBreakdown(const std::map<std::string, double> &before,
                         const std::map<std::string, double> &after, std::uint32_t events)
{
    std::string out;
    for (const auto &thread : after) {
        const auto earlier = before.find(thread.first);
        const double ns = thread.second - (earlier == before.end() ? 0 : earlier->second);
        if (ns <= 0)
            continue;
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.2f", out.empty() ? "" : ", ",
                      thread.first.c_str(), ns / 1e3 / events);
        out += part;
    }
    return out;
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
// member; after a warm-up run, kWindowedRuns measured runs per payload,
// their median.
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
        load.window = kWindow;
        load.payload = DmpPayload(kCases[i].sdtPayload);
        load.sequenceOffset = 4;
        RunReliableLoad(leader, member, session, load);
        std::vector<double> rates, p50s;
        for (int run = 0; run < kWindowedRuns && out[i].fault.empty(); ++run) {
            const LoadFigures figures = RunReliableLoad(leader, member, session, load);
            out[i].fault = figures.fault;
            rates.push_back(figures.messagesPerSecond);
            p50s.push_back(figures.p50Us);
            std::printf("sdt reliable %zuB: %.0f wrappers/s, p50 %.1f us, p99 %.1f us%s%s\n",
                        kCases[i].sdtPayload, figures.messagesPerSecond, figures.p50Us,
                        figures.p99Us, figures.fault.empty() ? "" : ", ", figures.fault.c_str());
        }
        out[i].wrappersPerSecond = Median(rates);
        out[i].p50Us = Median(p50s);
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
std::string BringUpController(AcnNodeDriver &node, const std::string &ns, int index,
                              const cpu_set_t &cpus)
{
    const std::string cid = ControllerCid(index);
    if (!node.start(ACN_NODE_PATH, ns))
        return node.process().error();
    Pin(node.process().pid(), cpus);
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
    // The rate at which the events left the device: a send the device
    // holds returns at once, so the send calls' rate is not it.
    double deliveredMax = 0;
    double deliveredMedian = 0;
    double lost = 0;
    double refused = 0;
    int subscribed = 0;
    double p50Us = 0;
    double p99Us = 0;
    // The device's threads, from the first send until every controller
    // had the last event.
    double deviceCpuUsPerEvent = 0;
    std::string deviceCpuThreads;
    std::string spans;
    std::string fault;
};

// A burst of kEvents to every controller; with a window, at most that many
// ahead of the slowest controller's sink.
EventFigures MeasureEvents(AcnNodeDriver &device,
                           std::vector<std::unique_ptr<AcnNodeDriver>> &controllers,
                           const EventCase &event, const std::string &timesFile,
                           std::size_t window = 0)
{
    EventFigures out;
    // A controller the device dropped from its event session under an
    // earlier burst no longer holds the address.
    for (std::size_t i = 0; i < controllers.size(); ++i)
        out.subscribed +=
            device.command("count 0 " + ControllerCid(static_cast<int>(i) + 1)) != "ok 0";
    std::string countFiles;
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        const std::string countFile = window ? timesFile + ".count" + std::to_string(i) : "";
        if (!controllers[i]->ok(std::string("tally 0 ") + event.address + " " + countFile)) {
            out.fault = "a controller would not tally";
            return out;
        }
        countFiles += " " + countFile;
    }
    const std::string windowed = window ? " " + std::to_string(window) + countFiles : "";
    const std::map<std::string, double> cpuBefore = ThreadCpuNs(device.process().pid());
    const std::string burst =
        device.command("burst 0 " + std::string(event.address) + " " + std::to_string(kEvents) +
                           " " + std::to_string(event.octets) + " " + timesFile + windowed,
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
            if (tally.size() == 7 && tally[1] == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        if (tally.size() != 7) {
            out.fault = "a controller's tally could not be read";
            return out;
        }
        out.lost += tally[1];
        p50s.push_back(tally[2]);
        out.p99Us = std::max(out.p99Us, tally[3]);
        rates.push_back(tally[4]);
        out.spans += (out.spans.empty() ? "" : ", ") + std::to_string(long(tally[5] / 1e3)) + "-" +
                     std::to_string(long(tally[6] / 1e3));
    }
    const std::map<std::string, double> cpuAfter = ThreadCpuNs(device.process().pid());
    out.deviceCpuUsPerEvent = (TotalNs(cpuAfter) - TotalNs(cpuBefore)) / 1e3 / kEvents;
    out.deviceCpuThreads = CpuBreakdown(cpuBefore, cpuAfter, kEvents);
    for (std::size_t i = 0; window && i < controllers.size(); ++i)
        ::unlink((timesFile + ".count" + std::to_string(i)).c_str());
    out.deliveredMin = *std::min_element(rates.begin(), rates.end());
    out.deliveredMax = *std::max_element(rates.begin(), rates.end());
    out.deliveredMedian = Median(rates);
    out.p50Us = Median(p50s);
    return out;
}

// Datagrams the kernel dropped so far for want of receive buffer, summed
// over every UDP socket in the namespace.
long UdpDrops(const std::string &ns)
{
    std::FILE *table = ::popen(("ip netns exec " + ns + " cat /proc/net/udp").c_str(), "r");
    if (!table)
        return -1;
    long drops = 0;
    char line[512];
    for (bool header = true; std::fgets(line, sizeof line, table); header = false) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; !header && i < 13 && fields >> field; ++i) {
            if (i == 12)
                drops += std::stol(field);
        }
    }
    ::pclose(table);
    return drops;
}

std::string LostText(double lost)
{
    return std::to_string(static_cast<long>(lost)) + " events lost";
}

} // namespace

int main(int argc, char **argv)
{
    // --controllers 1,5: only these counts (for a look at one case).
    std::vector<int> counts(std::begin(kControllerCounts), std::end(kControllerCounts));
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--controllers") {
            counts.clear();
            std::istringstream list(argv[i + 1]);
            for (std::string count; std::getline(list, count, ',');)
                counts.push_back(std::stoi(count));
        }
    }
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

    const CpuPlan cpus = PlanCpus();
    const bool steered = SteerReceives(pair.ns(Side::B), pair.link(Side::B), cpus.controllers);
    std::printf("component_bench: %s, their receives %s\n", cpus.text.c_str(),
                steered ? "steered to their CPUs" : "not steered (no RPS)");
    AcnNodeDriver device;
    bool started = device.start(ACN_NODE_PATH, pair.ns(Side::A));
    if (started)
        Pin(device.process().pid(), cpus.device);
    if (!started || !device.ok("stack 10.88.0.1") || !device.ok("start 0 " + kDeviceCid)) {
        verdict.failed(std::cout, "component_bench",
                       "the device node did not start:\n" + device.tail());
        verdict.printVerdict(std::cout);
        return verdict.exitCode();
    }
    const std::string timesFile = "/tmp/component_bench." + std::to_string(::getpid()) + ".times";
    std::vector<std::unique_ptr<AcnNodeDriver>> controllers;
    std::vector<EventFigures> withOne(std::size(kCases));
    std::string fault;
    for (int count : counts) {
        while (fault.empty() && static_cast<int>(controllers.size()) < count) {
            controllers.push_back(std::make_unique<AcnNodeDriver>());
            const std::string why =
                BringUpController(*controllers.back(), pair.ns(Side::B),
                                  static_cast<int>(controllers.size()), cpus.controllers);
            if (!why.empty())
                fault = "controller " + std::to_string(controllers.size()) + ": " + why + "\n" +
                        controllers.back()->tail();
        }
        for (std::size_t i = 0; fault.empty() && i < std::size(kCases); ++i) {
            const long dropsBefore = UdpDrops(pair.ns(Side::B)) + UdpDrops(pair.ns(Side::A));
            // A burst of the same case first, not measured but counted for
            // loss: SDT's figures come after a warm-up run too, and a node's
            // first burst pays for its pools and heap (page faults), which
            // made the controllers that had just joined the late ones.
            const EventFigures warm = MeasureEvents(device, controllers, kCases[i], timesFile);
            EventFigures figures =
                warm.fault.empty() ? MeasureEvents(device, controllers, kCases[i], timesFile) : warm;
            const long drops = UdpDrops(pair.ns(Side::B)) + UdpDrops(pair.ns(Side::A)) - dropsBefore;
            if (!figures.fault.empty()) {
                fault = figures.fault;
                break;
            }
            figures.lost += warm.lost;
            const std::string size = std::to_string(kCases[i].octets) + "B";
            const std::string counted =
                std::to_string(count) + (count == 1 ? " controller " : " controllers ") + size;
            std::printf("component_events %s: sender %.0f events/s, delivered %.0f events/s per "
                        "controller (lowest %.0f), lost %.0f (%.0f refused by the sender), p50 "
                        "%.1f us, p99 %.1f us, %d of %zu still subscribed, %ld datagrams dropped by "
                        "the kernel; device CPU %.2f us per event (%s)\n",
                        counted.c_str(), figures.sendRate, figures.deliveredMedian,
                        figures.deliveredMin, figures.lost, figures.refused, figures.p50Us,
                        figures.p99Us, figures.subscribed, controllers.size(), drops,
                        figures.deviceCpuUsPerEvent, figures.deviceCpuThreads.c_str());
            std::printf("  spans ms: %s\n", figures.spans.c_str());
            if (figures.lost > 0)
                verdict.failedRatio(std::cout, "component_delivery " + counted, kDeliveryTarget,
                                    LostText(figures.lost));
            else
                verdict.ratio(std::cout, "component_delivery " + counted,
                              figures.deliveredMin / figures.deliveredMax, kDeliveryTarget);
            if (count == kStallControllers)
                verdict.ceiling(std::cout, "component_p99 " + counted, figures.p99Us / 1e3, "ms",
                                kStallLimitMs);
            if (count == 1) {
                withOne[i] = figures;
                std::vector<double> rates;
                for (int run = 0; run < kWindowedRuns && fault.empty(); ++run) {
                    const EventFigures windowed =
                        MeasureEvents(device, controllers, kCases[i], timesFile, kWindow);
                    fault = windowed.fault;
                    rates.push_back(windowed.deliveredMedian);
                    std::printf("component_events 1 controller %s, window %zu: %.0f events/s, "
                                "p50 %.1f us, p99 %.1f us, lost %.0f\n",
                                size.c_str(), kWindow, windowed.deliveredMedian, windowed.p50Us,
                                windowed.p99Us, windowed.lost);
                }
                if (!fault.empty())
                    verdict.failedRatio(std::cout, "component_events " + size, kEventsTarget,
                                        fault);
                else if (sdt[i].fault.empty())
                    verdict.ratio(std::cout, "component_events " + size,
                                  Median(rates) / sdt[i].wrappersPerSecond, kEventsTarget);
                else
                    verdict.failedRatio(std::cout, "component_events " + size, kEventsTarget,
                                        "SDT: " + sdt[i].fault);
            }
            if (count == kFanoutControllers) {
                if (figures.lost > 0)
                    verdict.failedRatio(std::cout, "component_fanout " + size, kFanoutTarget,
                                        LostText(figures.lost));
                else if (figures.deviceCpuUsPerEvent <= 0)
                    verdict.failedRatio(std::cout, "component_fanout " + size, kFanoutTarget,
                                        "no CPU time of the device could be read");
                else
                    verdict.ratio(std::cout, "component_fanout " + size,
                                  withOne[i].deviceCpuUsPerEvent / figures.deviceCpuUsPerEvent,
                                  kFanoutTarget);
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
