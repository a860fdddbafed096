// One received DMP PDU block through a component's proxy, batch run on
// this thread. Input: two bytes that choose the component's answer for
// every property's type (0-13) and size (below 128 as given, then in steps
// of 16 up to 2000), then the block.

#include "acn/dmp/CDMPProxy.h"
#include "fuzz/FuzzCheck.h"
#include "tests/acn_dmp/support/FakeDMP.h"
#include "tests/acn_dmp/support/FakePacketRef.h"
#include "tests/acn_dmp/support/RecordingComponent.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

struct Rig
{
    Rig()
        : proxy(&dmp, &component, &component, nullptr, 0, 0, false)
    {
        component.countOnly = true;
        component.onEndOfBatch = [this](const CSDTSessionID &, std::uint32_t) { ++ends; };
        CID cid;
        DCID dcid;
        const std::uint32_t interfaces[] = {1};
        proxy.RegisterComponent(cid, dcid, false, "fuzz", "fuzz", handle, interfaces, 1, nullptr,
                                nullptr, true);
    }

    FakeDMP dmp;
    RecordingComponent component;
    CDMPProxy proxy;
    std::uint32_t handle = 0;
    std::size_t ends = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Rig rig;
    if (size < 2 || size > 0xFFFF + 2)
        return 0;
    const std::uint32_t dataType = data[0] % 14;
    // Exact small sizes, then coarse steps up to past the unpack buffer.
    const std::uint32_t valueSize =
        data[1] < 128 ? data[1] : std::min<std::uint32_t>((data[1] - 128u) * 16u, 2000u);
    rig.component.SetDefaultProperty({dataType, valueSize});

    const std::vector<std::uint8_t> block(data + 2, data + size);
    const CSDTSessionID session(7, 0, 1, 3);
    FakePacketRef packet(block, {MakeEntry(7, rig.handle, session, 0,
                                           static_cast<std::uint16_t>(block.size()))});
    const std::size_t callsBefore = rig.component.CallCount();
    const std::size_t endsBefore = rig.ends;
    const std::int32_t releasesBefore = rig.dmp.Releases();
    rig.proxy.ProcessPacket(&packet);

    const std::size_t ends = rig.ends - endsBefore;
    const std::size_t dispatched = rig.component.CallCount() - callsBefore - ends;
    FUZZ_CHECK(ends == 1);
    FUZZ_CHECK(dispatched <= CDMPProxy::kMaxBlockAddresses);
    FUZZ_CHECK(rig.dmp.Releases() - releasesBefore == 1);
    FUZZ_CHECK(packet.Count() == 0);
    rig.dmp.TakeCalls();
    return 0;
}
