#include "acn/base/qt/MyCDLInterface.h"

#include "common/MessageCapture.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using testsupport::DebugFlagGuard;
using testsupport::MessageCapture;
using testsupport::waitUntil;

TEST(MyCDLInterface, WritesProxyLogLinesOnTheDebugChannelWithTheDebugSwitch)
{
    DebugFlagGuard debug(true);
    MessageCapture capture;
    MyCDLInterface sink;
    ASSERT_TRUE(sink.Start(0, -1));
    sink.SetEnabled(true);
    sink.SetFilter(5, 0xFFFFFFFFu, 0xFFFFFFFFu);
    sink.Log(7, 1, 4, 1, "CID %s discovered at handle 0x%x", "say \"hi\"", 0x2a);
    ASSERT_TRUE(waitUntil([&] { return !capture.debugLines().isEmpty(); }));
    EXPECT_EQ(capture.debugLines(), QStringList{QStringLiteral("Proxy: log CID say \"hi\" discovered at handle 0x2a")})
        << "the text follows directly, unquoted; context, level and masks are not printed";
    EXPECT_TRUE(capture.warningLines().isEmpty());
    sink.Stop();
}

TEST(MyCDLInterface, WritesNothingWithoutTheDebugSwitch)
{
    MessageCapture capture;
    MyCDLInterface sink;
    {
        DebugFlagGuard debug(false);
        sink.Output(0, 1, 4, 1, "quiet");
        EXPECT_TRUE(capture.allLines().isEmpty());
    }
    DebugFlagGuard debug(true);
    sink.Output(0, 1, 4, 1, nullptr);
    EXPECT_TRUE(capture.allLines().isEmpty()) << "a null text is not written";
}

TEST(MyCDLInterface, DeletedWithItsWorkerRunningShutsItDown)
{
    DebugFlagGuard debug(true);
    MessageCapture capture;
    std::unique_ptr<CDLInterface> sink = std::make_unique<MyCDLInterface>();
    ASSERT_TRUE(sink->Start(0, -1));
    ASSERT_TRUE(sink->Start(0, -1)); // the bring-up starts it once more than it is stopped
    sink->SetEnabled(true);
    sink->SetFilter(5, 0xFFFFFFFFu, 0xFFFFFFFFu);
    for (int i = 0; i < 100; ++i)
        sink->Log(0, 1, 4, 1, "line %d", i);
    sink->Stop();
    sink.reset();
    const QStringList lines = capture.debugLines();
    EXPECT_LE(lines.size(), 100);
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], QStringLiteral("Proxy: log line %1").arg(i)) << "in order, none twice";
}
