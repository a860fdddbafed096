#include "common/wire/BigEndianReader.h"

#include <gtest/gtest.h>

namespace {

const char kBytes[] = "\x12\x34\x56\x78\x9a\xbc\xde";

TEST(BigEndianReaderTest, ReadsFieldsInOrderMostSignificantByteFirst)
{
    BigEndianReader in(kBytes, 7);
    quint16 word = 0;
    quint32 dword = 0;
    ASSERT_TRUE(in.readU16(word));
    EXPECT_EQ(word, 0x1234);
    ASSERT_TRUE(in.readU32(dword));
    EXPECT_EQ(dword, 0x56789abcu) << "no sign extension from the high bytes";
    EXPECT_EQ(in.remaining(), 1);
}

TEST(BigEndianReaderTest, ReadPastTheEndFailsAndMovesNothing)
{
    // Three bytes left: a 32-bit read must fail without touching its value
    // or the cursor, and the 16-bit field behind it still reads.
    BigEndianReader in(kBytes + 4, 3);
    quint32 dword = 0xfeedfaceu;
    EXPECT_FALSE(in.readU32(dword));
    EXPECT_EQ(dword, 0xfeedfaceu);
    EXPECT_EQ(in.remaining(), 3);
    quint16 word = 0;
    ASSERT_TRUE(in.readU16(word));
    EXPECT_EQ(word, 0x9abc);
    EXPECT_FALSE(in.readU16(word)) << "one byte is not a field";
    EXPECT_EQ(word, 0x9abc);
}

TEST(BigEndianReaderTest, NothingToReadFromEmptyNullOrNegativeInput)
{
    struct Case
    {
        const char *name;
        BigEndianReader reader;
    };
    Case cases[] = {
        {"empty byte array", BigEndianReader(QByteArray())},
        {"null data with a size", BigEndianReader(nullptr, 4)},
        {"negative size", BigEndianReader(kBytes, -1)},
    };
    for (Case &c : cases) {
        quint16 word = 7;
        EXPECT_EQ(c.reader.remaining(), 0) << c.name;
        EXPECT_FALSE(c.reader.readU16(word)) << c.name;
        EXPECT_EQ(word, 7) << c.name;
    }
}

} // namespace
