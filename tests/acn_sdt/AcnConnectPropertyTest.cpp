// The fuzz target's generator on seeded random bytes: whatever runs of
// calls and events come, the manager's tables hold together after every
// step, every JOIN record is answered once and Shutdown leaves nothing.
#include "acn/sdt/testing/ConnectScenario.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(AcnConnectProperty, RandomRunsKeepTheTablesConsistent)
{
    std::mt19937 random(20261217);
    for (int run = 0; run < 300; ++run) {
        std::vector<std::uint8_t> bytes(400 + random() % 1200);
        for (auto &b : bytes)
            b = std::uint8_t(random());
        ConnectScenario scenario;
        EXPECT_EQ(scenario.Run(bytes.data(), bytes.size()), "") << "run " << run;
    }
}

} // namespace
