#include "acn_sockets/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

namespace {

using stacktest::ChildProcess;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Lines go in and come back in order; the end of input ends the child,
// whose exit status is read.
TEST(ChildProcessTest, LinesRoundTripAndTheExitStatusIsRead)
{
    ChildProcess child;
    ASSERT_TRUE(child.start({"sh", "-c", "while read -r l; do echo \"got $l\"; done; exit 3"}))
        << child.error();
    ASSERT_TRUE(child.writeLine("one"));
    ASSERT_TRUE(child.writeLine("two words"));
    std::string line;
    ASSERT_TRUE(child.readLine(line, seconds(10)));
    EXPECT_EQ(line, "got one");
    ASSERT_TRUE(child.readLine(line, seconds(10)));
    EXPECT_EQ(line, "got two words");
    child.closeInput();
    EXPECT_FALSE(child.readLine(line, seconds(10)));
    EXPECT_TRUE(child.atEnd());
    ASSERT_TRUE(child.wait(seconds(10)));
    EXPECT_FALSE(child.exitedCleanly());
    EXPECT_EQ(child.howItEnded(), "exit status 3");
}

// A line written in two pieces is handed out only once it is whole, and a
// read with nothing to read gives up at its time limit.
TEST(ChildProcessTest, PartialLineWaitsForItsNewline)
{
    ChildProcess child;
    ASSERT_TRUE(child.start({"sh", "-c", "printf half; read -r go; printf ' whole\\nnext\\n'"}))
        << child.error();
    std::string line;
    EXPECT_FALSE(child.readLine(line, milliseconds(200)));
    ASSERT_TRUE(child.writeLine("go"));
    ASSERT_TRUE(child.readLine(line, seconds(10)));
    EXPECT_EQ(line, "half whole");
    ASSERT_TRUE(child.readLine(line, seconds(10)));
    EXPECT_EQ(line, "next");
    ASSERT_TRUE(child.wait(seconds(10)));
    EXPECT_TRUE(child.exitedCleanly());
}

// A killed child shows its signal, and writing to it afterwards fails
// instead of raising SIGPIPE in the test.
TEST(ChildProcessTest, KilledChildReportsItsSignalAndRefusesInput)
{
    ChildProcess child;
    ASSERT_TRUE(child.start({"cat"})) << child.error();
    EXPECT_TRUE(child.running());
    ASSERT_TRUE(child.kill(SIGKILL));
    ASSERT_TRUE(child.wait(seconds(10)));
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.howItEnded(), "signal 9");
    bool refused = false;
    // The socket may take a few writes to notice the reader is gone.
    for (int i = 0; i < 100 && !refused; ++i)
        refused = !child.writeLine(std::string(4096, 'x'));
    EXPECT_TRUE(refused);
}

TEST(ChildProcessTest, MissingProgramDoesNotStartOrEndsWith127)
{
    ChildProcess child;
    // posix_spawnp reports a missing program either at once or as the
    // child's exit status 127, depending on the C library.
    if (child.start({"/nonexistent/program"})) {
        ASSERT_TRUE(child.wait(seconds(10)));
        EXPECT_EQ(child.howItEnded(), "exit status 127");
    } else {
        EXPECT_NE(child.error().find("cannot start"), std::string::npos) << child.error();
    }
    // The object can be used again.
    ASSERT_TRUE(child.start({"true"})) << child.error();
    ASSERT_TRUE(child.wait(seconds(10)));
    EXPECT_TRUE(child.exitedCleanly());
}

} // namespace
