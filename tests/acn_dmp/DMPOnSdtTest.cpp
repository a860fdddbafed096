#include "acn/discovery/DiscoveryRecords.h"
#include "acn/discovery/DiscoveryTypes.h"
#include "acn/dmp/CDMPProxy.h"
#include "acn/dmp/CWinDMP.h"
#include "acn_dmp/support/RecordingComponent.h"
#include "tests/acn_sdt/support/SdtRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// The rig's discovery, keeping a copy of each DMP record SDT hands it with
// a local component, as the real cache would publish it.
class RecordKeepingDiscovery : public stacktest::FakeDiscovery
{
public:
    bool AddLocalComponent(const CID &cid, const CIPAddr &address, std::uint32_t protocol, const void *data,
                           std::uint32_t &handle) override
    {
        if (!stacktest::FakeDiscovery::AddLocalComponent(cid, address, protocol, data, handle))
            return false;
        if (protocol == discovery::kProtocolDmp && data) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_records[handle] = *static_cast<const DMPDiscoveryRecord *>(data);
        }
        return true;
    }

    bool Record(std::uint32_t handle, DMPDiscoveryRecord &record)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = m_records.find(handle);
        if (found == m_records.end())
            return false;
        record = found->second;
        return true;
    }

private:
    std::mutex m_mutex;
    std::map<std::uint32_t, DMPDiscoveryRecord> m_records;
};

// The DMP on the real SDT over the fake socket server: a component
// registered through its proxy becomes a local component of discovery,
// with its names cut to what the record holds and the registration choice
// carried.
TEST(DMPOnSdt, AComponentRegisteredThroughItsProxyIsLocal)
{
    SdtRig rig;
    RecordKeepingDiscovery discovery;
    ASSERT_TRUE(rig.StartWith(discovery));
    rig.SetNotifies();
    CWinDMP dmp;
    ASSERT_TRUE(dmp.Startup(&rig.log, 0, &discovery, &rig.sdt, 0, -1, false));
    {
        RecordingComponent component;
        CDMPProxy proxy(&dmp, &component, &component, &rig.log, 0, 0, false);
        const std::uint32_t interfaces[] = {static_cast<std::uint32_t>(SdtRig::kInterface)};
        const std::string longName(300, 'f');
        const std::string longUacn(256, 'u');
        const struct
        {
            const char *cid;
            bool controller;
            bool registerIt;
        } cases[] = {
            {"11111111-2222-3333-4444-555555555555", true, true},
            {"11111111-2222-3333-4444-666666666666", false, false},
        };
        for (const auto &c : cases) {
            CID cid;
            cid.FromText(c.cid);
            DCID dcid;
            dcid.FromText("dddddddd-2222-3333-4444-555555555555");
            std::uint32_t handle = 0;
            ASSERT_EQ(proxy.RegisterComponent(cid, dcid, c.controller, longName.c_str(), longUacn.c_str(), handle,
                                              interfaces, 1, "values", nullptr, c.registerIt),
                      0u)
                << c.cid;
            EXPECT_NE(handle & kDMPLocalHandleBit, 0u) << c.cid;
            EXPECT_TRUE(dmp.IsLocalComponentCID(cid)) << c.cid;
            EXPECT_TRUE(dmp.IsLocalComponent(handle)) << c.cid;
            EXPECT_TRUE(proxy.IsOpen(handle)) << c.cid;

            DMPDiscoveryRecord record;
            ASSERT_TRUE(discovery.Record(handle, record)) << c.cid;
            EXPECT_EQ(std::string(record.fctn), std::string(255, 'f')) << c.cid;
            EXPECT_EQ(std::string(record.uacn), std::string(255, 'u')) << c.cid;
            EXPECT_STREQ(record.dmpValues, "values") << c.cid;
            EXPECT_STREQ(record.deviceDescription, "") << c.cid;
            EXPECT_EQ(record.noRegistration, !c.registerIt) << c.cid;
            EXPECT_EQ(record.controller, c.controller) << c.cid;
            EXPECT_TRUE(record.dcid == dcid) << c.cid;

            ASSERT_EQ(proxy.UnregisterComponent(handle, interfaces, 1), 0u) << c.cid;
            EXPECT_FALSE(dmp.IsLocalComponentCID(cid)) << c.cid;
            EXPECT_FALSE(proxy.IsOpen(handle)) << c.cid;
        }
    }
    dmp.Shutdown();
    rig.sdt.Shutdown();
}

} // namespace
