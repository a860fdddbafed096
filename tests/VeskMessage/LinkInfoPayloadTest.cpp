#include "VeskMessage/LinkInfoPayload.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::hex;

namespace {

TEST(LinkInfoPayloadTest, ReadsWhatThePayloadHoldsAndNothingMore)
{
    struct Case
    {
        const char *name;
        const char *payload;
        quint16 command;
        quint16 count;
        QVector<quint32> ids;
    };
    const Case cases[] = {
        {"empty", "", 0, 0, {}},
        {"command only", "00 01", 1, 0, {}},
        {"command and half a count", "00 03 00", 3, 0, {}},
        {"command and count, no ids", "00 01 00 02", 1, 2, {}},
        {"two ids",
         "00 01"        // command: reachable ids
         "00 02"        // count
         "0a 0b 0c 0d"  // id
         "ff ff ff ff", // id: kept, the readers decide what to learn
         1, 2, {0x0a0b0c0d, 0xffffffffu}},
        {"count past the ids", "00 01 ff ff 00 00 00 20", 1, 0xffff, {0x20}},
        {"count below the ids", "00 01 00 01 00 00 00 20 00 00 00 21", 1, 1, {0x20}},
        {"trailing part of an id", "00 01 00 02 00 00 00 20 00 00 00", 1, 2, {0x20}},
    };
    for (const Case &c : cases) {
        const LinkInfoPayload parsed = LinkInfoPayload::parse(hex(c.payload));
        EXPECT_EQ(parsed.command, c.command) << c.name;
        EXPECT_EQ(parsed.announcedCount, c.count) << c.name;
        EXPECT_EQ(parsed.ids, c.ids) << c.name;
    }
}

TEST(LinkInfoPayloadTest, AppendWritesWhatParseReads)
{
    QByteArray out("head");
    const quint32 ids[] = {0x0a0b0c0d, 0xffffffffu};
    LinkInfoPayload::append(out, 1, ids, 2);
    EXPECT_EQ(out, QByteArray("head") + hex("00 01"        // command
                                           "00 02"        // count
                                           "0a 0b 0c 0d"  // id
                                           "ff ff ff ff")) // id
        << "appended behind what out held, big-endian";
    const LinkInfoPayload parsed = LinkInfoPayload::parse(out.mid(4));
    EXPECT_EQ(parsed.command, 1) << "command read back";
    EXPECT_EQ(parsed.announcedCount, 2) << "count read back";
    EXPECT_EQ(parsed.ids, (QVector<quint32>{0x0a0b0c0d, 0xffffffffu})) << "ids read back";

    QByteArray none;
    LinkInfoPayload::append(none, 7, nullptr, 0);
    EXPECT_EQ(none, hex("00 07 00 00")) << "no ids: command and a zero count";
}

} // namespace
