// Virtual address maps under a sequence of steps on one DMP engine with a
// mapping device behind its proxy (batch on this thread). Each step starts
// with an operation byte (allocate, deallocate, map, unmap, translate, or a
// raw block through the proxy) and a controller byte (0-11, top bit: the
// controller leads the session), then the operation's address fields and
// bytes. After every step the maps keep their invariants and every
// answered refusal left exactly one PDU with its vector and reason.

#include "acn/dmp/CDMP.h"
#include "acn/dmp/CDMPProxy.h"
#include "fuzz/FuzzCheck.h"
#include "tests/acn_dmp/support/FakePacketRef.h"
#include "tests/acn_dmp/support/FakeSDT.h"
#include "tests/acn_dmp/support/MappingComponent.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr int kControllers = 12;

// Reads the input front to back; zeros once it runs out.
struct Input
{
    const std::uint8_t *data;
    std::size_t left;

    std::uint8_t Byte()
    {
        if (left == 0)
            return 0;
        --left;
        return *data++;
    }
    std::uint32_t Number(int bytes)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | Byte();
        return value;
    }
    std::vector<std::uint8_t> Bytes(std::size_t n)
    {
        n = std::min(n, left);
        std::vector<std::uint8_t> out(data, data + n);
        data += n;
        left -= n;
        return out;
    }
};

struct Rig
{
    Rig()
        : component(&engine)
        , proxy(&engine, &component, &component, nullptr, 0, 0, false)
    {
        component.countOnly = true;
        engine.Startup(nullptr, 0, nullptr, &sdt);
        CID cid;
        const std::uint32_t interfaces[] = {1};
        proxy.RegisterComponent(cid, DCID(), false, "fuzz", "fuzz", local, interfaces, 1, nullptr,
                                nullptr, true);
        for (int c = 0; c < kControllers; ++c) {
            engine.AddMemberSession(Session(c, true), local);
            engine.AddMemberSession(Session(c, false), local);
        }
    }

    static std::uint32_t Controller(int c) { return 0x100u + static_cast<std::uint32_t>(c); }
    static CSDTSessionID Session(int c, bool leader)
    {
        return CSDTSessionID(leader ? Controller(c) : 0x200u + static_cast<std::uint32_t>(c), 1, 1, 9);
    }

    FakeSDT sdt;
    CDMP engine;
    MappingComponent component;
    CDMPProxy proxy;
    std::uint32_t local = 0;
};

DMPAddress ReadAddress(Input &in, bool isVirtual)
{
    static const std::uint32_t kCounts[] = {0, 1, 2, 3, 16, 65536, 65537, 70000, 0xFFFFFFFFu};
    const std::uint32_t address = in.Number(4);
    const std::uint32_t increment = in.Number(2);
    const std::uint8_t pick = in.Byte();
    const std::uint32_t count = pick < 9 ? kCounts[pick] : pick;
    DMPAddress out;
    out.Set(address, increment, count, 4, 0, isVirtual ? 1 : 0, in.Byte() % 4);
    return out;
}

// The one PDU an answered refusal sent: its vector and last byte.
void CheckOneAnswer(FakeSDT &sdt, std::uint8_t vector, std::uint8_t reason)
{
    const auto sends = sdt.TakeSends();
    FUZZ_CHECK(sends.size() == 1);
    const auto &bytes = sends[0].bytes;
    FUZZ_CHECK(bytes.size() >= 4 && bytes[2] == vector && bytes.back() == reason);
    // One PDU: its length is the block's.
    FUZZ_CHECK(((bytes[0] & 0x0F) << 8 | bytes[1]) == static_cast<int>(bytes.size()));
}

void CheckMaps(const CDMP &engine)
{
    FUZZ_CHECK(engine.Maps().size() <= CDMP::kMaxMaps);
    for (const auto &entry : engine.Maps()) {
        FUZZ_CHECK(entry.second.IsConsistent());
        FUZZ_CHECK(entry.second.Size() <= CDMPAddressMap::kMaxPairs);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Rig rig;
    // Each input starts from no maps.
    for (int c = 0; c < kControllers; ++c)
        rig.engine.HandleDeallocateMap(Rig::Session(c, true), Rig::Controller(c));
    rig.sdt.TakeSends();
    Input in{data, size};
    for (int step = 0; step < 64 && in.left >= 2; ++step) {
        const std::uint8_t op = in.Byte() % 6;
        const std::uint8_t who = in.Byte();
        const int c = (who & 0x7F) % kControllers;
        const bool leads = (who & 0x80) != 0;
        const CSDTSessionID session = Rig::Session(c, leads);
        const std::uint32_t controller = Rig::Controller(c);
        switch (op) {
        case 0: {
            const std::uint32_t result = rig.engine.HandleAllocateMap(session, controller, rig.local);
            if (result == kDMPResultOk)
                FUZZ_CHECK(rig.sdt.TakeSends().empty());
            else
                CheckOneAnswer(rig.sdt, kDMPAllocateMapReply, kDMPReasonMapNotAllocated);
            FUZZ_CHECK(result != kDMPResultNotFound || !leads);
            break;
        }
        case 1:
            rig.engine.HandleDeallocateMap(session, controller);
            FUZZ_CHECK(rig.sdt.TakeSends().empty());
            break;
        case 2: {
            const DMPAddress actual = ReadAddress(in, false);
            // An exact-size heap copy: a read past it shows.
            const std::vector<std::uint8_t> numbers = in.Bytes(in.Byte());
            const auto *bytes = numbers.empty() ? nullptr : new std::uint8_t[numbers.size()];
            if (bytes)
                std::copy(numbers.begin(), numbers.end(), const_cast<std::uint8_t *>(bytes));
            const bool hadMap = rig.engine.Maps().count(controller) != 0;
            const std::size_t pairsBefore = hadMap ? rig.engine.Maps().at(controller).Size() : 0;
            const std::uint32_t result = rig.engine.HandleMapProperty(
                session, controller, rig.local, actual, static_cast<std::uint32_t>(numbers.size()), bytes);
            delete[] bytes;
            const std::uint32_t n = actual.count ? actual.count : 1;
            const bool overflow = actual.address + static_cast<std::uint64_t>(n - 1) * actual.increment > 0xFFFFFFFFu;
            if (result == kDMPResultNotFound) {
                CheckOneAnswer(rig.sdt, kDMPMapPropertyFail, leads ? kDMPReasonNoMap : kDMPReasonNotLeader);
            } else if (result == kDMPResultFailed && overflow) {
                FUZZ_CHECK(rig.sdt.TakeSends().empty());
            } else if (result == kDMPResultFailed) {
                const auto sends = rig.sdt.TakeSends();
                FUZZ_CHECK(sends.size() == 1 && sends[0].bytes[2] == kDMPMapPropertyFail);
                const std::uint8_t reason = sends[0].bytes.back();
                FUZZ_CHECK(reason == kDMPReasonUnspecified || reason == kDMPReasonMapNotAllocated);
            } else {
                FUZZ_CHECK(rig.sdt.TakeSends().empty());
            }
            if (result != kDMPResultOk && hadMap)
                FUZZ_CHECK(rig.engine.Maps().at(controller).Size() == pairsBefore);
            break;
        }
        case 3:
            rig.engine.HandleUnMapProperty(session, controller, ReadAddress(in, false));
            FUZZ_CHECK(rig.sdt.TakeSends().empty());
            break;
        case 4: {
            const DMPAddress item = ReadAddress(in, true);
            std::uint16_t dataSize = static_cast<std::uint16_t>(in.Number(2));
            const std::uint32_t capacity = in.Byte();
            std::vector<DMPAddress> room(capacity);
            std::vector<std::uint16_t> offsets(capacity);
            std::uint16_t count = 0, skipped = 0;
            const std::uint32_t result = rig.engine.TranslateVirtAddr(
                session, controller, rig.local, item, dataSize, count, room.data(), capacity,
                offsets.data(), skipped);
            if (result == kDMPResultNotFound) {
                CheckOneAnswer(rig.sdt, kDMPMapPropertyFail, kDMPReasonNoMap);
                break;
            }
            FUZZ_CHECK(rig.sdt.TakeSends().empty());
            if (result != kDMPResultOk)
                break;
            FUZZ_CHECK(count <= capacity);
            for (std::uint16_t i = 0; i < count; ++i) {
                const DMPAddress &r = room[i];
                FUZZ_CHECK(r.relative == 0 && r.isVirtual == 0);
                const std::uint32_t rn = r.count ? r.count : 1;
                FUZZ_CHECK(r.address + static_cast<std::uint64_t>(rn - 1) * r.increment <= 0xFFFFFFFFu);
            }
            break;
        }
        default: {
            const std::vector<std::uint8_t> block = in.Bytes(in.Number(2));
            FakePacketRef packet(block, {MakeEntry(controller, rig.local, session, 0,
                                                   static_cast<std::uint16_t>(block.size()))});
            rig.proxy.ProcessPacket(&packet);
            FUZZ_CHECK(packet.Count() == 0);
            rig.engine.Flush(session, rig.local);
            rig.sdt.TakeSends();
            break;
        }
        }
        CheckMaps(rig.engine);
    }
    return 0;
}
