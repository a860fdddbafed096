#include "acn/component/CAcnComponent.h"

#include "acn/component/testing/FakeComponentStack.h"

#include "acn_sockets/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Entries = std::vector<std::string>;

const CID kOwnCID("11111111-2222-3333-4444-555555555555");
const DCID kOwnDCID("99999999-8888-7777-6666-555555555555");
constexpr std::int32_t kInterface = 2;
constexpr std::uint32_t kOwn = 0x80000001;

class ComponentTest : public ::testing::Test
{
protected:
    void TearDown() override { component.Stop(); }

    bool Start()
    {
        const std::int32_t interfaces[] = {kInterface};
        return component.Start(kOwnCID, kOwnDCID, "fctn", "uacn", &stack.facade, interfaces, 1, 0);
    }

    FakeComponentStack stack;
    RecordingLog log;
    CAcnComponent component{&log};
};

TEST_F(ComponentTest, StartsAsALocalComponentAndKeepsItsIdentity)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(component.GetComponentHandle(), kOwn);
    CID cid;
    DCID dcid;
    component.GetCID(cid);
    component.GetDCID(dcid);
    EXPECT_EQ(cid, kOwnCID);
    EXPECT_EQ(dcid, kOwnDCID);
    component.Stop();
    EXPECT_FALSE(component.IsStarted());
}

} // namespace
