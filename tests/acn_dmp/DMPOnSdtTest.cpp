#include "acn/dmp/CDMPProxy.h"
#include "acn/dmp/CWinDMP.h"
#include "acn_dmp/support/RecordingComponent.h"
#include "tests/acn_sdt/support/SdtRig.h"

#include <gtest/gtest.h>

namespace {

// The DMP on the real SDT over the fake socket server: a component
// registered through its proxy becomes a local component of discovery.
TEST(DMPOnSdt, AComponentRegisteredThroughItsProxyIsLocal)
{
    SdtRig rig;
    ASSERT_TRUE(rig.Start());
    rig.SetNotifies();
    CWinDMP dmp;
    ASSERT_TRUE(dmp.Startup(&rig.log, 0, &rig.discovery, &rig.sdt, 0, -1, false));
    {
        RecordingComponent component;
        CDMPProxy proxy(&dmp, &component, &component, &rig.log, 0, 0, false);
        CID cid;
        cid.FromText("11111111-2222-3333-4444-555555555555");
        const std::uint32_t interfaces[] = {static_cast<std::uint32_t>(SdtRig::kInterface)};
        std::uint32_t handle = 0;
        ASSERT_EQ(proxy.RegisterComponent(cid, DCID(), true, "fctn", "uacn", handle, interfaces, 1,
                                          nullptr, nullptr, true),
                  0u);
        EXPECT_NE(handle & kDMPLocalHandleBit, 0u);
        EXPECT_TRUE(dmp.IsLocalComponentCID(cid));
        EXPECT_TRUE(dmp.IsLocalComponent(handle));
        EXPECT_TRUE(proxy.IsOpen(handle));
        ASSERT_EQ(proxy.UnregisterComponent(handle, interfaces, 1), 0u);
        EXPECT_FALSE(dmp.IsLocalComponentCID(cid));
        EXPECT_FALSE(proxy.IsOpen(handle));
    }
    dmp.Shutdown();
    rig.sdt.Shutdown();
}

} // namespace
