#include "server/AdapterStartLines.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The roads the end-to-end test does not take: adapters without an address
// and machines without any adapter.
TEST(AdapterStartLinesTest, SayWhatEachHalfRunsOn)
{
    struct Case
    {
        const char *name;
        QString setting;
        AdapterChoice router;
        std::optional<AdapterChoice> bridge;
        QStringList lines;
    };
    const AdapterChoice e0{QStringLiteral("e0"), QStringLiteral("192.0.2.10"), true};
    const Case cases[] = {
        {"mode 5", {}, e0, std::nullopt,
         {QStringLiteral("VESK: network link on adapter e0 (192.0.2.10)")}},
        {"named adapter down, no IPv4", QStringLiteral("d1"),
         {QStringLiteral("d1"), {}, true}, std::nullopt,
         {QStringLiteral("VESK: network link on adapter d1 (no IPv4 address: every interface, "
                         "every sender)")}},
        {"no adapter at all", {}, {}, AdapterChoice{},
         {QStringLiteral("VESK: network link on every interface (no adapter has an address)"),
          QStringLiteral("VESK: device bridge finds no adapter with an address")}},
        // Only one half has an adapter: nothing to compare.
        {"router without adapter", {}, {}, e0,
         {QStringLiteral("VESK: network link on every interface (no adapter has an address)"),
          QStringLiteral("VESK: device bridge on adapter e0 (192.0.2.10)")}},
    };
    for (const Case &c : cases) {
        const QStringList lines =
            adapterStartLines(c.setting, c.router, c.bridge ? &*c.bridge : nullptr);
        EXPECT_EQ(lines, c.lines) << c.name << ": " << lines.join('|').toStdString();
    }
}

} // namespace
