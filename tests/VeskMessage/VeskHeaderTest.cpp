#include "VeskMessage/VeskHeader.h"

#include "common/TestSupport.h"

#include <QDataStream>

#include <gtest/gtest.h>

using testsupport::hex;
using testsupport::toHex;

namespace {

quint16 crcOf(const QByteArray &bytes, quint32 seed = 0)
{
    return crc16(seed, reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size());
}

// The request and its reply that every implementation of the protocol must agree on.
const char kRequest[] = "00 00 00 77 00 00 00 10 00 05 00 00 00 02 4b b8";
const char kReply[] = "00 00 00 10 00 00 00 77 00 05 00 00 00 02 f8 4a";

} // namespace

TEST(Crc16, KnownVectors)
{
    struct Case
    {
        const char *name;
        QByteArray data;
        quint32 seed;
        quint16 expected;
    };
    const Case cases[] = {
        {"check value of the nine digits", QByteArray("123456789"), 0, 0xB4C8},
        {"fourteen zero bytes", QByteArray(14, '\0'), 0, 0xFE54},
        {"count 0 returns the complement of the preset", QByteArray(), 0, 0x0000},
        {"count 0 with a seed returns the seed", QByteArray(), 0x1234, 0x1234},
        {"only the seed's low 16 bits count", QByteArray(), 0xABCD1234u, 0x1234},
        {"header of the reference request", hex(kRequest).left(14), 0, 0x4BB8},
        {"header of the reference reply", hex(kReply).left(14), 0, 0xF84A},
    };
    for (const Case &c : cases)
        EXPECT_EQ(crcOf(c.data, c.seed), c.expected) << c.name;
}

TEST(Crc16, SeedContinuesAnEarlierResult)
{
    // Because the register starts as the complement of the seed, feeding a
    // result back as seed continues the computation over more bytes.
    const QByteArray digits("123456789");
    for (int split = 0; split <= digits.size(); ++split) {
        const quint16 first = crcOf(digits.left(split));
        EXPECT_EQ(crcOf(digits.mid(split), first), 0xB4C8) << "split at " << split;
    }
}

TEST(Crc16, ReadsOnlyCountBytes)
{
    const QByteArray digits("123456789XYZ");
    EXPECT_EQ(crc16(0, reinterpret_cast<const unsigned char *>(digits.constData()), 9), 0xB4C8);
}

TEST(VeskHeader, DefaultIsAllZeroAndSixteenBytes)
{
    const VeskHeader h;
    EXPECT_EQ(VeskHeader::size(), 16);
    EXPECT_EQ(toHex(h.toByteArray()), toHex(QByteArray(16, '\0')));
    // The checksum of fourteen zero bytes is not 0, so an all-zero header is invalid.
    EXPECT_FALSE(h.isValid());
    EXPECT_FALSE(VeskHeader::fromBytes(QByteArray(16, '\0')).isValid());
}

TEST(VeskHeader, ConstructedForSendingIsValid)
{
    const VeskHeader h(0x11223344u, 0xFFFFFFFFu, PROT_LNKINFO);
    EXPECT_EQ(h.srcId(), 0x11223344u);
    EXPECT_EQ(h.destId(), 0xFFFFFFFFu);
    EXPECT_EQ(h.protId(), PROT_LNKINFO);
    EXPECT_EQ(h.trId(), 0);
    EXPECT_EQ(h.length(), 0);
    EXPECT_TRUE(h.isValid());
    EXPECT_EQ(toHex(h.toByteArray().left(14)),
              toHex(hex("ff ff ff ff 11 22 33 44 00 00 00 01 00 00")));
    EXPECT_EQ(h.checksum(), crcOf(h.toByteArray().left(14)));
}

TEST(VeskHeader, ParsesAndSerializesTheReferenceRequest)
{
    const QByteArray bytes = hex(kRequest);
    const VeskHeader h = VeskHeader::fromBytes(bytes + hex("07 00"));
    EXPECT_EQ(h.destId(), 0x77u);
    EXPECT_EQ(h.srcId(), 0x10u);
    EXPECT_EQ(h.trId(), 5);
    EXPECT_EQ(h.protId(), PROT_COMMAND);
    EXPECT_EQ(h.length(), 2);
    EXPECT_EQ(h.checksum(), 0x4BB8);
    EXPECT_TRUE(h.isValid());
    EXPECT_EQ(toHex(h.toByteArray()), toHex(bytes));
}

TEST(VeskHeader, FieldsAreBigEndianAtTheirOffsets)
{
    const VeskHeader h =
        VeskHeader::fromBytes(hex("01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"));
    EXPECT_EQ(h.destId(), 0x01020304u);
    EXPECT_EQ(h.srcId(), 0x05060708u);
    EXPECT_EQ(h.trId(), 0x090a);
    EXPECT_EQ(h.protId(), 0x0b0c);
    EXPECT_EQ(h.length(), 0x0d0e);
    EXPECT_EQ(h.checksum(), 0x0f10);
}

TEST(VeskHeader, SettersLeaveTheHeaderValid)
{
    // Each setter starts from a header whose checksum is wrong, so a setter
    // that forgot to recompute cannot pass by luck.
    struct Setter
    {
        const char *name;
        void (*apply)(VeskHeader &);
        bool (*check)(const VeskHeader &);
    };
    const Setter setters[] = {
        {"setSrcId", [](VeskHeader &h) { h.setSrcId(0xDEADBEEFu); },
         [](const VeskHeader &h) { return h.srcId() == 0xDEADBEEFu; }},
        {"setDestId", [](VeskHeader &h) { h.setDestId(0x80000001u); },
         [](const VeskHeader &h) { return h.destId() == 0x80000001u; }},
        {"setLength", [](VeskHeader &h) { h.setLength(0xFFFF); },
         [](const VeskHeader &h) { return h.length() == 0xFFFF; }},
    };
    for (const Setter &s : setters) {
        VeskHeader h = VeskHeader::fromBytes(hex(kRequest));
        h.setChecksum(0x1234);
        ASSERT_FALSE(h.isValid()) << s.name;
        s.apply(h);
        EXPECT_TRUE(s.check(h)) << s.name;
        EXPECT_TRUE(h.isValid()) << s.name;
        EXPECT_EQ(h.checksum(), crcOf(h.toByteArray().left(14))) << s.name;
    }
}

TEST(VeskHeader, BuildsTheReferenceReplyBySwappingIds)
{
    VeskHeader reply = VeskHeader::fromBytes(hex(kRequest));
    const quint32 src = reply.srcId();
    reply.setSrcId(reply.destId());
    reply.setDestId(src);
    reply.setLength(2);
    EXPECT_EQ(toHex(reply.toByteArray()), toHex(hex(kReply)));
}

TEST(VeskHeader, ChecksumIgnoresNothingInBytesZeroToThirteen)
{
    const QByteArray good = hex(kRequest);
    for (int i = 0; i < 14; ++i) {
        QByteArray bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        EXPECT_FALSE(VeskHeader::fromBytes(bad).isValid()) << "flipped bit in byte " << i;
    }
}

TEST(VeskHeader, FromShortBytesLeavesMissingFieldsZero)
{
    const QByteArray bytes = hex(kRequest);
    const VeskHeader empty = VeskHeader::fromBytes(QByteArray());
    EXPECT_EQ(empty, VeskHeader());

    const VeskHeader eight = VeskHeader::fromBytes(bytes.left(8));
    EXPECT_EQ(eight.destId(), 0x77u);
    EXPECT_EQ(eight.srcId(), 0x10u);
    EXPECT_EQ(eight.trId(), 0);
    EXPECT_EQ(eight.protId(), 0);
    EXPECT_EQ(eight.length(), 0);
    EXPECT_EQ(eight.checksum(), 0);
}

TEST(VeskHeaderStream, RoundTripsThroughADataStream)
{
    VeskHeader original(0xCAFEBABEu, 0x01020304u, 0xABCD);
    original.setTrId(0x8001);
    original.setLength(0x1234);

    QByteArray buffer;
    {
        QDataStream out(&buffer, QIODevice::WriteOnly);
        out << original;
        EXPECT_EQ(out.status(), QDataStream::Ok);
    }
    EXPECT_EQ(toHex(buffer), toHex(original.toByteArray()));

    QDataStream in(buffer);
    VeskHeader read;
    in >> read;
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(read, original);
    EXPECT_TRUE(read.isValid());
}

TEST(VeskHeaderStream, IsBigEndianWhateverTheStreamByteOrder)
{
    const QByteArray bytes = hex(kRequest);
    QDataStream in(bytes);
    in.setByteOrder(QDataStream::LittleEndian);
    VeskHeader h;
    in >> h;
    EXPECT_EQ(h.destId(), 0x77u);
    EXPECT_EQ(h.checksum(), 0x4BB8);

    QByteArray written;
    QDataStream out(&written, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << h;
    EXPECT_EQ(toHex(written), toHex(bytes));
}

TEST(VeskHeaderStream, ReadsConsecutiveHeaders)
{
    const QByteArray bytes = hex(kRequest) + hex(kReply);
    QDataStream in(bytes);
    VeskHeader first;
    VeskHeader second;
    in >> first >> second;
    EXPECT_EQ(first.destId(), 0x77u);
    EXPECT_EQ(second.destId(), 0x10u);
    EXPECT_TRUE(second.isValid());
}

TEST(VeskHeaderStream, ShortStreamLeavesMissingFieldsZero)
{
    const QByteArray full = hex(kRequest);
    struct Case
    {
        const char *name;
        int available;
        VeskHeader expected;
    };
    VeskHeader destOnly;
    destOnly.setDestId(0x77);
    destOnly.setChecksum(0);
    VeskHeader upToLength = VeskHeader::fromBytes(full);
    upToLength.setChecksum(0);
    const Case cases[] = {
        {"empty stream", 0, VeskHeader()},
        {"destid only", 4, destOnly},
        {"destid and half of srcid", 6, destOnly},
        {"all but the checksum", 14, upToLength},
        {"checksum cut in half", 15, upToLength},
    };
    for (const Case &c : cases) {
        // Start from a header with every field set, so stale values would show.
        VeskHeader h(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF);
        h.setTrId(0xFFFF);
        h.setLength(0xFFFF);
        QDataStream in(full.left(c.available));
        in >> h;
        EXPECT_EQ(h, c.expected) << c.name << ": got " << toHex(h.toByteArray());
        EXPECT_NE(in.status(), QDataStream::Ok) << c.name;
    }
}

TEST(VeskProtocolName, NamesEveryKnownIdAndNoOther)
{
    struct Case
    {
        quint16 id;
        const char *name;
    };
    const Case cases[] = {
        {0, "PROT_COMMAND"},  {1, "PROT_LNKINFO"}, {2, "PROT_MODINFO(ping)"}, {3, "PROT_ASCII"},
        {4, "PROT_DOWNLOAD"}, {5, "PROT_RAWVESK"}, {6, "PROT_BINARY"},        {7, ""},
        {0xFFFF, ""},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(veskProtocolName(c.id), c.name) << "protid " << c.id;
}
