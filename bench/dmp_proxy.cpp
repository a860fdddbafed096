// The DMP proxy's receive path on one core, with a component that does
// nothing: addresses per second parsing one range GET (4-byte fields, an
// RF-level band's 19,600 addresses) through the proxy's batch, against the
// same addresses handed straight to the component in the same run; PDUs
// per second for 233 inherited single GETs and for building REPLY bursts;
// splits per second for an 800 x u2 event; and allocations per parsed block
// once warm.
//
// Lines: "dmp_proxy_range_get ratio: <proxy / direct> (target 0.3)",
// "dmp_proxy_range_get: <n> addresses/s (target 20000000)" and
// "dmp_proxy allocations per parsed block: <n> allocations (at most 0)".

#include "acn/dmp/CDMPComponent.h"
#include "acn/dmp/CDMPNotifyBase.h"
#include "acn/dmp/CDMPProxy.h"
#include "acn/dmp/DMPCodec.h"
#include "acn/dmp/IDMPBlockSink.h"
#include "tests/acn_dmp/support/FakeDMP.h"
#include "tests/acn_dmp/support/FakePacketRef.h"
#include "tests/acn_dmp/support/NullComponent.h"

#include "FigureReporter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <ostream>
#include <vector>

namespace {

std::atomic<long> g_allocations{0};
// This thread's share of g_allocations. A batch run through ProcessPacket
// parses on the calling thread, so that is where its allocations show;
// the rigs' proxies also start workers of their own, each of which
// reserves its batch list once when it first runs, and on a loaded or
// single core that can fall inside the measured stretch.
thread_local long t_allocations = 0;

constexpr std::uint32_t kBand = 19600;
constexpr std::uint32_t kInheritedGets = 233;
constexpr std::uint32_t kBurst = 100;

class NullSink : public IDMPBlockSink
{
public:
    sdt::SendResult SendBlock(const CSDTSessionID &, std::uint32_t, std::uint32_t, const std::uint8_t *data,
                              std::uint32_t length, bool, bool) override
    {
        benchmark::DoNotOptimize(data[length - 1]);
        return sdt::SendResult::kTaken;
    }
    bool FlushSession(const CSDTSessionID &, std::uint32_t) override { return true; }
};

struct Rig
{
    explicit Rig(std::vector<std::uint8_t> block)
        : proxy(&dmp, &component, &component, nullptr, 0, 0, false)
    {
        const std::uint32_t interfaces[] = {1};
        proxy.RegisterComponent(CID(), DCID(), true, "bench", "bench", handle, interfaces, 1,
                                nullptr, nullptr, true);
        packet = std::make_unique<FakePacketRef>(
            block, std::vector<SDTDeliveryEntry>{MakeEntry(7, handle, CSDTSessionID(7, 1, 1, 9), 0,
                                                           static_cast<std::uint16_t>(block.size()))},
            0);
    }

    // One batch as the proxy's worker runs it, with the reference SDT and
    // the DMP would have added.
    void Parse()
    {
        packet->AddRef(1);
        proxy.ProcessPacket(packet.get());
    }

    FakeDMP dmp;
    NullComponent component;
    CDMPProxy proxy;
    std::uint32_t handle = 0;
    std::unique_ptr<FakePacketRef> packet;
};

std::vector<std::uint8_t> RangeGetBlock()
{
    std::vector<std::uint8_t> block(16);
    block[0] = 0x70;
    block[1] = 16;
    block[2] = kDMPGetProperty;
    block[3] = 0x12; // one value for all, 4-byte fields
    DMPCodec::WriteAddress(block.data() + 4, 0x10000000, 1, kBand, 4);
    return block;
}

std::vector<std::uint8_t> InheritedGetsBlock()
{
    std::vector<std::uint8_t> block = {0x70, 0x05, kDMPGetProperty, 0x00, 0x00};
    for (std::uint32_t i = 1; i < kInheritedGets; ++i) {
        block.push_back(0x10);
        block.push_back(0x03);
        block.push_back(static_cast<std::uint8_t>(i));
    }
    return block;
}

void rangeGetThroughProxy(benchmark::State &state)
{
    Rig rig(RangeGetBlock());
    for (auto _ : state)
        rig.Parse();
    benchmark::DoNotOptimize(rig.component.calls);
    state.SetItemsProcessed(state.iterations() * kBand);
}

void rangeGetDirect(benchmark::State &state)
{
    NullComponent component;
    const CSDTSessionID session(7, 1, 1, 9);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kBand; ++i) {
            DMPAddress address(0x10000000 + i);
            benchmark::DoNotOptimize(address);
            component.GetPropRequest(session, 0x80000001, address, true);
        }
    }
    benchmark::DoNotOptimize(component.calls);
    state.SetItemsProcessed(state.iterations() * kBand);
}

void inheritedGets(benchmark::State &state)
{
    Rig rig(InheritedGetsBlock());
    for (auto _ : state)
        rig.Parse();
    state.SetItemsProcessed(state.iterations() * kInheritedGets);
}

void replyBursts(benchmark::State &state)
{
    NullSink sink;
    CDMPComponent builder(sink, nullptr, 0, CSDTSessionID(7, 1, 1, 9), 0x80000001, 1400);
    const DMPValueInfo u2{DMPu2int, 2, 1};
    const std::uint16_t value = 500;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kBurst; ++i)
            builder.QueueValues(kDMPGetPropertyReply, 7, DMPAddress(0x100 + i), 2,
                                reinterpret_cast<const std::uint8_t *>(&value), &u2, true);
        builder.Flush(true);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

void splitEvent(benchmark::State &state)
{
    NullSink sink;
    CDMPComponent builder(sink, nullptr, 0, CSDTSessionID(7, 1, 1, 9), 0x80000001, 1400);
    const DMPValueInfo u2{DMPu2int, 2, 1};
    const std::vector<std::uint8_t> data(1600, 1);
    DMPAddress range;
    range.Set(0x10000000, 1, 800, 4, 0, 0, DMPAddress::kRangeArray);
    for (auto _ : state)
        builder.QueueValues(kDMPEvent, 7, range, 1600, data.data(), &u2, true);
    state.SetItemsProcessed(state.iterations());
}

struct Allocations
{
    double perBlock;   // on the parsing thread
    long elsewhere;    // on other threads meanwhile
};

// Allocations per parsed block once the proxy is warm: a batch should need
// none, whatever it parses.
Allocations AllocationsPerBlock()
{
    Rig rig(RangeGetBlock());
    Rig inherited(InheritedGetsBlock());
    rig.Parse();
    inherited.Parse();
    constexpr int kBlocks = 200;
    const long before = g_allocations.load();
    const long ownBefore = t_allocations;
    for (int i = 0; i < kBlocks / 2; ++i) {
        rig.Parse();
        inherited.Parse();
    }
    const long own = t_allocations - ownBefore;
    return {double(own) / kBlocks, g_allocations.load() - before - own};
}

class ProxyReporter : public vesk::bench::FigureReporter
{
public:
    ProxyReporter()
        : FigureReporter("items/s")
    {
    }

protected:
    void printComparisons(std::ostream &out) override
    {
        if (const double *own = figure("dmp_proxy/range_get_proxy"))
            verdict().figure(out, "dmp_proxy_range_get", *own, "addresses/s", 20e6);
        else
            verdict().failed(out, "dmp_proxy_range_get", "no figure");
        const Allocations allocations = AllocationsPerBlock();
        verdict().ceiling(out, "dmp_proxy allocations per parsed block", allocations.perBlock, "allocations", 0);
        out << "dmp_proxy allocations on other threads meanwhile: " << allocations.elsewhere
            << " (the idle workers starting; not part of the batch)\n";
    }
};

} // namespace

// Counts every allocation of the program; malloc and free underneath, as
// the default ones use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void *operator new(std::size_t size)
{
    ++g_allocations;
    ++t_allocations;
    if (void *block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void *block) noexcept
{
    std::free(block);
}

void operator delete(void *block, std::size_t) noexcept
{
    std::free(block);
}

int main(int argc, char **argv)
{
    vesk::bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("dmp_proxy/range_get_proxy", rangeGetThroughProxy);
    benchmark::RegisterBenchmark("dmp_proxy/range_get_direct", rangeGetDirect);
    benchmark::RegisterBenchmark("dmp_proxy/inherited_single_gets", inheritedGets);
    benchmark::RegisterBenchmark("dmp_proxy/reply_bursts", replyBursts);
    benchmark::RegisterBenchmark("dmp_proxy/split_800_u2_event", splitEvent);
    ProxyReporter reporter;
    reporter.compare("dmp_proxy_range_get", "dmp_proxy/range_get_proxy", "dmp_proxy/range_get_direct", 0.3);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.exitCode();
}
