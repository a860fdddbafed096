// The bridge's RF scan taking a receiver's level messages: one full sweep
// of 470-960 MHz on channel 1, as RFLEVEL texts of 50 pairs fed through
// ProcessAsciiMsgReceived under the device lock, each sweep closed by its
// DONE (which starts the next, the scan being endless).
//
//   rf_samples_a_<n>   receiver A, 25 kHz steps: 19,601 levels stored and
//                      385 range events per level subscriber, n of them
//   rf_samples_b_<n>   receiver B, 125 kHz steps: 3,921 levels, 77 events
//   rf_encoded_a_<n>   A's sweep with its events built into PDU blocks by
//                      the stack's DMP (under its lock, flushed each as the
//                      bridge asks) and handed to an SDT that counts them:
//                      385 events a sweep for one subscriber, 1,540 for 4
//   rf_baseline_a      the texts of A's sweep tokenised and converted to
//                      numbers, nothing stored or sent
//
// In rf_samples_* DMP is a counting stand-in, so that they show the
// bridge's own work. Targets: one subscriber at 1,000,000 samples/s or more
// (a sweep in under 20 ms), the whole work at no less than a quarter of the
// bare conversion's rate, and the encoded sweeps at about half what a busy
// machine measured.

#include "FigureReporter.h"

#include "acn/component/testing/FakeComponentStack.h"
#include "acn/component/testing/SilentLog.h"
#include "bridge/BridgeFrames.h"
#include "bridge/CVeskAcnDevice.h"
#include "tests/acn_dmp/support/FakeSDT.h"

#include <QCoreApplication>
#include <QtEndian>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kBridgeId = 0x153C4D5E;
constexpr std::uint32_t kReceiver = 0x02123456;
constexpr std::uint32_t kReceiverHandle = 0x80000002;
constexpr std::int32_t kInterface = 1;
constexpr std::uint32_t kLow = 470000;
constexpr std::uint32_t kHigh = 960000;
constexpr std::uint32_t kPairsPerText = 50;
// Samples per second of A's sweep with its events encoded, one subscriber
// and four: about half what a busy machine measured.
constexpr double kEncodedOneTarget = 5000000;
constexpr double kEncodedFourTarget = 3000000;

// Counts the events; everything else as the fake stack does it.
class CountingDMP : public FakeStackDMP
{
public:
    using FakeStackDMP::FakeStackDMP;
    std::uint32_t Event(const CSDTSessionID &, std::uint32_t, const DMPAddress &, std::uint32_t, const std::uint8_t *,
                        const DMPValueInfo *, bool, bool) override
    {
        ++events;
        return kDMPResultOk;
    }
    std::uint64_t events = 0;
};

// Takes what the DMP sends and counts it, keeping nothing.
class CountingSDT : public FakeSDT
{
public:
    bool SendData(std::uint32_t, const CSDTSessionID &, std::uint32_t, const std::uint8_t *data, std::uint16_t length,
                  bool, bool, bool) override
    {
        ++packets;
        bytes += length;
        benchmark::DoNotOptimize(data[length - 1]);
        return true;
    }
    bool Flush(std::uint32_t, const CSDTSessionID &) override { return true; }

    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
};

// The SDT outlives the DMP, whose destructor still tells it goodbye.
struct CountingSDTHolder
{
    CountingSDT sdt;
};

// Events go through the stack's DMP, started on the counting SDT; the
// first event on an event session enters the session as the bridge's
// connection manager would have.
class EncodingDMP : public CountingSDTHolder, public FakeStackDMP
{
public:
    explicit EncodingDMP(CallJournal &journal)
        : FakeStackDMP(journal)
    {
        started = Startup(nullptr, 0, nullptr, &sdt, 0, -1, false);
    }

    std::uint32_t Event(const CSDTSessionID &session, std::uint32_t destination, const DMPAddress &address,
                        std::uint32_t size, const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                        bool reliable) override
    {
        std::uint32_t result = CWinDMP::Event(session, destination, address, size, data, info, flush, reliable);
        if (result == kDMPResultNotFound) {
            AddLeaderSession(session);
            result = CWinDMP::Event(session, destination, address, size, data, info, flush, reliable);
        }
        if (result == kDMPResultOk)
            ++events;
        return result;
    }

    bool started = false;
    std::uint64_t events = 0;
};

struct Frame
{
    VeskHeader header;
    QByteArray datagram;
};

Frame AsciiFrame(const std::string &text)
{
    Frame frame;
    frame.datagram = BridgeFrames::Wire(BridgeFrames::AsciiCommand(kReceiver, kBridgeId, text));
    frame.header = VeskHeader::fromBytes(frame.datagram);
    return frame;
}

// RFLEVEL texts of 50 pairs over the sweep, then its DONE.
std::vector<std::string> SweepTexts(std::uint32_t step)
{
    std::vector<std::string> texts;
    for (std::uint32_t first = kLow; first <= kHigh; first += kPairsPerText * step) {
        const std::uint32_t count = std::min(kPairsPerText, (kHigh - first) / step + 1);
        std::string text = "* RFLEVEL 1 " + std::to_string(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t kHz = first + i * step;
            text += " " + std::to_string(kHz) + " -" + std::to_string(40 + kHz / step % 60);
        }
        texts.push_back(text + " *");
    }
    texts.push_back("* SCAN DONE 1 *");
    return texts;
}

// A started bridge with the receiver bridged and scanning channel 1 over
// the whole range, endlessly, for subscribers level subscribers; events go
// to a DMP of type Dmp.
template <typename Dmp>
struct Rig
{
    Rig(bool wideStep, int subscribers)
    {
        bridge.SetOwnVeskId(kBridgeId);
        bridge.SetBridgeInterface(kInterface);
        bridge.SetFrameWriter([](const BridgeFrame &) {});
        const std::int32_t interfaces[] = {kInterface};
        started = bridge.Start(CID(std::string_view("153C4D5E-0000-11DD-A000-02A7F1CCCCCC")),
                               DCID(std::string_view("CCDAB3D0-E139-11DF-925C-0015C5F3F612")), "ORBEK", "",
                               &stack.facade, interfaces, 1, 0);
        QByteArray list(4, '\0');
        char id[4];
        qToLittleEndian(kReceiver, id);
        list.append(id, 4);
        Deliver(BridgeFrames::Wire(BridgeFrames::Frame(0, kBridgeId, PROT_COMMAND, list)));
        Text("* REPORT MODEL_NAME RX9A *");
        Text(wideStep ? "* REPORT FREQ_BAND K31 *" : "* REPORT FREQ_BAND G50 *");
        Text("* REPORT BANDLIMITS 470000 960000 0 0 *");
        stack.facade.SetDMPForTesting(&dmp);
        for (int i = 0; i < subscribers; ++i)
            bridge.SubscribeRequest(CSDTSessionID(0x1001 + std::uint32_t(i), kInterface, 1, std::uint16_t(4 + i)),
                                    kReceiverHandle, DMPAddress(0x1FFFFFFF));
        const CSDTSessionID controller(0x1001, kInterface, 1, 4);
        bridge.GetPropRequest(controller, kReceiverHandle, DMPAddress(0x0200090F), true);
        Text("* SCAN RESERVE 1 ACK xyz *");
        Set(0x02000900, kLow, 4);
        Set(0x02000901, kHigh, 4);
        Set(0x02000902, wideStep ? 125 : 25, 4);
        Set(0x02000909, 0xFF, 1); // endless
        Set(0x02000903, 0, 1);
        for (const std::string &text : SweepTexts(wideStep ? 125 : 25))
            frames.push_back(AsciiFrame(text));
        samples = (kHigh - kLow) / (wideStep ? 125 : 25) + 1;
    }
    ~Rig()
    {
        bridge.Stop();
        stack.facade.SetDMPForTesting(&stack.dmp);
    }

    void Deliver(const QByteArray &datagram)
    {
        bridge.ReceivePacket_interactor(VeskHeader::fromBytes(datagram), datagram);
    }
    void Text(const char *text) { Deliver(BridgeFrames::Wire(BridgeFrames::AsciiCommand(kReceiver, kBridgeId, text))); }
    void Set(std::uint32_t address, std::uint32_t value, std::uint32_t size)
    {
        bridge.SetPropRequest(CSDTSessionID(0x1001, kInterface, 1, 4), kReceiverHandle, DMPAddress(address), size,
                              reinterpret_cast<const std::uint8_t *>(&value), true);
    }
    // One sweep, a text at a time under the lock, as the link's thread does.
    void Sweep()
    {
        for (const Frame &frame : frames) {
            if (!bridge.TryWriteLock("rf_scan_bench", 1000))
                std::abort();
            bridge.Frames().ProcessAsciiMsgReceived(frame.header, frame.datagram);
            bridge.UnlockDevices();
        }
    }

    FakeComponentStack stack;
    Dmp dmp{stack.journal};
    SilentLog log;
    CVeskAcnDevice bridge{&log};
    std::vector<Frame> frames;
    std::uint32_t samples = 0;
    bool started = false;
};

bool CheckEncoded(benchmark::State &, const CountingDMP &)
{
    return true;
}

// Every event of the first sweep went out as a packet of its own (each is
// flushed), with its 50 levels of 2 bytes at least.
bool CheckEncoded(benchmark::State &state, EncodingDMP &dmp)
{
    if (!dmp.started || dmp.sdt.packets != dmp.events || dmp.sdt.bytes < dmp.sdt.packets * 100) {
        state.SkipWithError(("encoded: " + std::to_string(dmp.events) + " events in " +
                             std::to_string(dmp.sdt.packets) + " packets of " +
                             std::to_string(dmp.sdt.bytes) + " bytes")
                                .c_str());
        return false;
    }
    return true;
}

template <typename Dmp>
void SweepCase(benchmark::State &state, bool wideStep, int subscribers)
{
    Rig<Dmp> rig(wideStep, subscribers);
    // One sweep first, to check what it should produce.
    rig.Sweep();
    const std::uint64_t expected = std::uint64_t(wideStep ? 77 : 385) * std::uint64_t(subscribers);
    if (!rig.started || rig.dmp.events != expected) {
        state.SkipWithError(("events per sweep: " + std::to_string(rig.dmp.events) + ", expected " +
                             std::to_string(expected))
                                .c_str());
        return;
    }
    if (!CheckEncoded(state, rig.dmp))
        return;
    rig.dmp.events = 0;
    for (auto _ : state)
        rig.Sweep();
    state.SetItemsProcessed(std::int64_t(state.iterations()) * rig.samples);
    state.counters["events"] = benchmark::Counter(double(rig.dmp.events), benchmark::Counter::kIsRate);
}

void Baseline(benchmark::State &state)
{
    std::vector<std::string> texts = SweepTexts(25);
    texts.pop_back();
    std::uint64_t samples = 0;
    for (auto _ : state) {
        for (const std::string &text : texts) {
            const char *at = text.c_str() + 10; // after "* RFLEVEL "
            char *end = nullptr;
            const unsigned long channel = std::strtoul(at, &end, 10);
            const unsigned long count = std::strtoul(end, &end, 10);
            for (unsigned long i = 0; i < count; ++i) {
                const unsigned long kHz = std::strtoul(end, &end, 10);
                while (*end == ' ' || *end == '-')
                    ++end;
                const unsigned long level = std::strtoul(end, &end, 10);
                benchmark::DoNotOptimize(kHz + level + channel);
            }
            samples += count;
        }
    }
    state.SetItemsProcessed(std::int64_t(samples));
}

class ScanReporter : public vesk::bench::FigureReporter
{
public:
    ScanReporter() : FigureReporter("samples/s") {}

protected:
    void printComparisons(std::ostream &out) override
    {
        const struct
        {
            const char *name;
            double samples;
            double events; // per subscriber and sweep
            int subscribers;
        } cases[] = {
            {"rf_samples_a_1", 19601, 385, 1},
            {"rf_samples_a_4", 19601, 385, 4},
            {"rf_samples_b_1", 3921, 77, 1},
            {"rf_samples_b_4", 3921, 77, 4},
            {"rf_encoded_a_1", 19601, 385, 1},
            {"rf_encoded_a_4", 19601, 385, 4},
        };
        for (const auto &c : cases) {
            const double *rate = figure(c.name);
            if (!rate || *rate <= 0)
                continue;
            const double sweeps = *rate / c.samples;
            out << c.name << " rf_samples: " << std::uint64_t(*rate) << " samples/s\n";
            out << c.name << " rf_events: " << std::uint64_t(sweeps * c.events * c.subscribers) << " events/s\n";
            out << c.name << " sweep: " << 1e6 / sweeps << " us\n";
        }
        if (const double *rate = figure("rf_samples_a_1"))
            verdict().figure(out, "rf_samples one subscriber", *rate, "samples/s", 1000000);
        else
            verdict().failed(out, "rf_samples one subscriber", "no figure");
        const struct
        {
            const char *name;
            const char *label;
            double target;
        } encoded[] = {
            {"rf_encoded_a_1", "rf_encoded 385 events", kEncodedOneTarget},
            {"rf_encoded_a_4", "rf_encoded 1540 events", kEncodedFourTarget},
        };
        for (const auto &e : encoded) {
            if (const double *rate = figure(e.name))
                verdict().figure(out, e.label, *rate, "samples/s", e.target);
            else
                verdict().failed(out, e.label, "no figure");
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    vesk::bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    // The bridge's warnings are not what is measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchmark::RegisterBenchmark("rf_samples_a_1", SweepCase<CountingDMP>, false, 1);
    benchmark::RegisterBenchmark("rf_samples_a_4", SweepCase<CountingDMP>, false, 4);
    benchmark::RegisterBenchmark("rf_samples_b_1", SweepCase<CountingDMP>, true, 1);
    benchmark::RegisterBenchmark("rf_samples_b_4", SweepCase<CountingDMP>, true, 4);
    benchmark::RegisterBenchmark("rf_encoded_a_1", SweepCase<EncodingDMP>, false, 1);
    benchmark::RegisterBenchmark("rf_encoded_a_4", SweepCase<EncodingDMP>, false, 4);
    benchmark::RegisterBenchmark("rf_baseline_a", Baseline);
    ScanReporter reporter;
    reporter.compare("rf_samples", "rf_samples_a_1", "rf_baseline_a", 0.25);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.exitCode();
}
