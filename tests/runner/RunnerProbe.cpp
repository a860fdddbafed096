// Cases for runner_test.sh, which runs them through vesk_case_client.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <chrono>

#include <unistd.h>

namespace {

int g_mark = 0;

std::string outFile(const char *name)
{
    const char *dir = std::getenv("PROBE_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

} // namespace

TEST(Probe, Passes) { std::printf("probe output\n"); }

TEST(Probe, Fails) { FAIL() << "probe failure"; }

TEST(Probe, Aborts) { std::abort(); }

// Run one after the other: the second must not see what the first did.
TEST(Probe, LeavesAMark) { g_mark = 1; }
TEST(Probe, SeesNoMark) { EXPECT_EQ(g_mark, 0); }

TEST(Probe, WritesItsEnvironmentAndDirectory)
{
    std::ofstream(outFile("environment")) << (std::getenv("PROBE_VALUE") ? std::getenv("PROBE_VALUE") : "") << "\n"
                                           << get_current_dir_name() << "\n";
}

// Writes its pid and waits to be killed, up to a bound.
TEST(Probe, WaitsToBeKilled)
{
    std::ofstream(outFile("pid")) << ::getpid() << "\n";
    for (int i = 0; i < 600; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
