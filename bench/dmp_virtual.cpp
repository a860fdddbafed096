// Virtual address translation on the DMP proxy's receive path, one core,
// with a component that does nothing: addresses per second for a virtual
// GET against the same GET on the actual addresses, in the same run.
// - dmp_virtual_1to1: one virtual range GET of 19,600 addresses (4-byte
//   fields), each mapped to its own actual address 0x10000000 + i.
// - dmp_virtual_run: one virtual address mapped to 1,000 consecutive actual
//   addresses, against a range GET of those 1,000.
// - dmp_virtual_many: 64 controllers, each mapping virtual addresses 1 to 8
//   to runs of 16 actual addresses; one packet of 512 GETs in which every
//   block comes from the next controller, so no two blocks in a row share a
//   map, against the same GETs on the actual addresses.
//
// Lines: "dmp_virtual_1to1 ratio: <virtual / direct> (target 0.25)",
// "dmp_virtual_run ratio: <virtual / direct> (target 0.8)" and
// "dmp_virtual_many ratio: <virtual / direct> (target 0.08)".

#include "acn/dmp/CDMP.h"
#include "acn/dmp/CDMPProxy.h"
#include "acn/dmp/DMPCodec.h"
#include "tests/acn_dmp/support/FakePacketRef.h"
#include "tests/acn_dmp/support/FakeSDT.h"
#include "tests/acn_dmp/support/NullComponent.h"

#include "FigureReporter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kBand = 19600;
constexpr std::uint32_t kRun = 1000;
constexpr std::uint32_t kController = 7;
constexpr std::uint32_t kFirstActual = 0x10000000;

// A range GET block: address, increment 1, count, 4-byte fields; virtual
// when asked.
std::vector<std::uint8_t> RangeGet(std::uint32_t first, std::uint32_t count, bool isVirtual)
{
    std::vector<std::uint8_t> block(16);
    block[0] = 0x70;
    block[1] = 16;
    block[2] = kDMPGetProperty;
    block[3] = static_cast<std::uint8_t>((isVirtual ? 0x80 : 0x00) | 0x12);
    DMPCodec::WriteAddress(block.data() + 4, first, 1, count, 4);
    return block;
}

// The engine, a proxy with one registered component and the packet it
// parses; the rigs below add the controllers' maps and the blocks.
struct ProxyRig
{
    ProxyRig()
        : proxy(&engine, &component, &component, nullptr, 0, 0, false)
    {
        engine.Startup(nullptr, 0, nullptr, &sdt);
        const std::uint32_t interfaces[] = {1};
        proxy.RegisterComponent(CID(), DCID(), false, "bench", "bench", handle, interfaces, 1,
                                nullptr, nullptr, true);
    }

    // One batch as the proxy's worker runs it.
    void Parse()
    {
        packet->AddRef(1);
        proxy.ProcessPacket(packet.get());
    }

    FakeSDT sdt;
    CDMP engine;
    // Room for as many records as the 1:1 map gives, as a device keeping
    // maps would ask.
    NullComponent component{kBand};
    CDMPProxy proxy;
    std::uint32_t handle = 0;
    std::unique_ptr<FakePacketRef> packet;
};

// One controller's map and one block to parse.
struct Rig : ProxyRig
{
    enum class Map { OneToOne, Run };

    Rig(Map map, std::vector<std::uint8_t> block)
    {
        const CSDTSessionID session(kController, 1, 1, 9);
        engine.AddMemberSession(session, handle);
        engine.HandleAllocateMap(session, kController, handle);
        DMPAddress actual;
        if (map == Map::OneToOne) {
            std::vector<std::uint32_t> numbers(kBand);
            for (std::uint32_t i = 0; i < kBand; ++i)
                numbers[i] = i;
            actual.SetRange(kFirstActual, 1, kBand, 0, 0, DMPAddress::kRangeArray);
            engine.HandleMapProperty(session, kController, handle, actual, kBand * 4,
                                     reinterpret_cast<const std::uint8_t *>(numbers.data()));
        } else {
            const std::uint8_t seven = 7;
            actual.SetRange(kFirstActual, 1, kRun, 0, 0, DMPAddress::kRangeSingle);
            engine.HandleMapProperty(session, kController, handle, actual, 1, &seven);
        }
        packet = std::make_unique<FakePacketRef>(
            block, std::vector<SDTDeliveryEntry>{MakeEntry(kController, handle, session, 0,
                                                           static_cast<std::uint16_t>(block.size()))},
            0);
    }
};

// Many controllers' maps, each block of one packet from the next of them.
struct ManyRig : ProxyRig
{
    static constexpr std::uint32_t kControllers = 64;
    static constexpr std::uint8_t kVirtuals = 8;
    static constexpr std::uint32_t kRunLength = 16;
    static constexpr std::uint32_t kBlocks = 512;

    explicit ManyRig(bool isVirtual)
    {
        for (std::uint32_t c = 0; c < kControllers; ++c) {
            const CSDTSessionID session = SessionOf(c);
            engine.AddMemberSession(session, handle);
            engine.HandleAllocateMap(session, ControllerOf(c), handle);
            for (std::uint8_t v = 1; v <= kVirtuals; ++v) {
                DMPAddress actual;
                actual.SetRange(ActualOf(v), 1, kRunLength, 0, 0, DMPAddress::kRangeSingle);
                engine.HandleMapProperty(session, ControllerOf(c), handle, actual, 1, &v);
            }
        }
        std::vector<std::uint8_t> bytes;
        std::vector<SDTDeliveryEntry> entries;
        for (std::uint32_t b = 0; b < kBlocks; ++b) {
            const std::uint32_t c = b % kControllers;
            const std::uint8_t v = static_cast<std::uint8_t>(1 + (b / kControllers) % kVirtuals);
            const std::vector<std::uint8_t> block = isVirtual
                                                         ? std::vector<std::uint8_t>{0x70, 0x05, kDMPGetProperty, 0x80, v}
                                                         : RangeGet(ActualOf(v), kRunLength, false);
            entries.push_back(MakeEntry(ControllerOf(c), handle, SessionOf(c), static_cast<std::uint16_t>(bytes.size()),
                                        static_cast<std::uint16_t>(block.size())));
            bytes.insert(bytes.end(), block.begin(), block.end());
        }
        packet = std::make_unique<FakePacketRef>(bytes, std::move(entries), 0);
    }

    static std::uint32_t ControllerOf(std::uint32_t c) { return 100 + c; }
    static CSDTSessionID SessionOf(std::uint32_t c) { return CSDTSessionID(ControllerOf(c), 1, 1, 9); }
    static std::uint32_t ActualOf(std::uint8_t v) { return kFirstActual + v * kRunLength; }
};

void measure(benchmark::State &state, ProxyRig &rig, std::uint64_t addresses)
{
    rig.Parse();
    if (rig.component.calls == 0) {
        state.SkipWithError("nothing reached the component");
        return;
    }
    for (auto _ : state)
        rig.Parse();
    benchmark::DoNotOptimize(rig.component.calls);
    state.SetItemsProcessed(state.iterations() * addresses);
}

void run(benchmark::State &state, Rig::Map map, std::vector<std::uint8_t> block, std::uint32_t addresses)
{
    Rig rig(map, std::move(block));
    measure(state, rig, addresses);
}

void many(benchmark::State &state, bool isVirtual)
{
    ManyRig rig(isVirtual);
    measure(state, rig, ManyRig::kBlocks * ManyRig::kRunLength);
}

void oneToOneVirtual(benchmark::State &state)
{
    run(state, Rig::Map::OneToOne, RangeGet(0, kBand, true), kBand);
}

void oneToOneDirect(benchmark::State &state)
{
    run(state, Rig::Map::OneToOne, RangeGet(kFirstActual, kBand, false), kBand);
}

void runVirtual(benchmark::State &state)
{
    const std::vector<std::uint8_t> block = {0x70, 0x05, kDMPGetProperty, 0x80, 0x07};
    run(state, Rig::Map::Run, block, kRun);
}

void runDirect(benchmark::State &state)
{
    run(state, Rig::Map::Run, RangeGet(kFirstActual, kRun, false), kRun);
}

} // namespace

int main(int argc, char **argv)
{
    vesk::bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("dmp_virtual/1to1_virtual", oneToOneVirtual);
    benchmark::RegisterBenchmark("dmp_virtual/1to1_direct", oneToOneDirect);
    benchmark::RegisterBenchmark("dmp_virtual/run_virtual", runVirtual);
    benchmark::RegisterBenchmark("dmp_virtual/run_direct", runDirect);
    benchmark::RegisterBenchmark("dmp_virtual/many_virtual", many, true);
    benchmark::RegisterBenchmark("dmp_virtual/many_direct", many, false);
    vesk::bench::FigureReporter reporter("addresses/s");
    reporter.compare("dmp_virtual_1to1", "dmp_virtual/1to1_virtual", "dmp_virtual/1to1_direct", 0.25);
    reporter.compare("dmp_virtual_run", "dmp_virtual/run_virtual", "dmp_virtual/run_direct", 0.8);
    // About half the 0.17 a busy machine measures.
    reporter.compare("dmp_virtual_many", "dmp_virtual/many_virtual", "dmp_virtual/many_direct", 0.08);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.exitCode();
}
