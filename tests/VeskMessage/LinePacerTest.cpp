#include "VeskMessage/LinePacer.h"

#include "common/MessageCapture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::MessageCapture;

namespace {

QStringList repeated(const QString &line, int times)
{
    QStringList lines;
    for (int i = 0; i < times; ++i)
        lines << line;
    return lines;
}

TEST(LinePacer, PrintsAFewLinesOfAKindPerWindowThenOneCount)
{
    platform::ManualClock clock;
    LinePacer pacer(clock);
    MessageCapture capture;
    const QString routeKind = QStringLiteral("VESK: Can't route to ...");
    const auto route = [](int id) { return QStringLiteral("VESK: Can't route to %1.").arg(id); };

    for (int i = 0; i < LinePacer::kBurst + 7; ++i)
        pacer.debug(QStringLiteral("INVALID"));
    QStringList firstRoutes;
    for (int i = 0; i < LinePacer::kBurst + 2; ++i) {
        pacer.warning(route(i), routeKind);
        if (i < LinePacer::kBurst)
            firstRoutes << route(i);
    }
    EXPECT_EQ(capture.debugLines(), repeated("INVALID", LinePacer::kBurst));
    EXPECT_EQ(capture.warningLines(), firstRoutes)
        << "lines of one kind count as one line, each printed as it is";

    clock.advance(LinePacer::kWindow - 1ms);
    pacer.debug(QStringLiteral("INVALID"));
    pacer.flush();
    EXPECT_EQ(capture.allLines().size(), 2 * LinePacer::kBurst) << "nothing more inside the window";

    capture.clear();
    clock.advance(1ms);
    pacer.debug(QStringLiteral("INVALID"));
    EXPECT_EQ(capture.debugLines(),
              (QStringList{LinePacer::summaryText("INVALID", 8), QStringLiteral("INVALID")}))
        << "the next line after the window brings the count first";
    EXPECT_TRUE(capture.warningLines().isEmpty());

    capture.clear();
    pacer.flush();
    EXPECT_EQ(capture.warningLines(), QStringList{LinePacer::summaryText(routeKind, 2)})
        << "a kind that fell silent is counted on the next flush";
    EXPECT_TRUE(capture.debugLines().isEmpty()) << "the new INVALID window is still open";

    capture.clear();
    clock.advance(LinePacer::kWindow);
    pacer.flush();
    pacer.flush();
    EXPECT_TRUE(capture.allLines().isEmpty()) << "no count where nothing was held back";
    EXPECT_EQ(LinePacer::summaryText("INVALID", 8),
              QStringLiteral("INVALID (8 more such lines in the last second)"));
}

} // namespace
