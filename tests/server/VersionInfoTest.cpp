#include "server/VersionInfo.h"

#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(VersionInfoTest, ShippedResourceGivesItsVersion)
{
    const VersionInfo &info = VersionInfo::instance();
    EXPECT_EQ(info.toString().toStdString(), "1.0.0.20");
    EXPECT_EQ(info.majorNumber(), 1);
    EXPECT_EQ(info.minorNumber(), 0);
    EXPECT_EQ(info.revision(), 0);
    EXPECT_EQ(info.build(), 20);
}

TEST(VersionInfoTest, ShippedResourceHasItsDocumentForm)
{
    // instance() registers the resource in this static-library build.
    (void)VersionInfo::instance();
    QFile file(QString::fromLatin1(VersionInfo::kResourcePath));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    EXPECT_GT(bytes.count("\r\n"), 2);
    EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n')) << "every line ends in CR LF";
    QDomDocument dom;
    ASSERT_TRUE(dom.setContent(bytes));
    EXPECT_EQ(dom.doctype().name().toStdString(), "VersoinML");
    EXPECT_EQ(dom.documentElement().tagName().toStdString(), "versionInfo");
}

TEST(VersionInfoTest, ReadsTheNumbersFromTheFirstFourChildren)
{
    struct Case
    {
        const char *name;
        const char *xml;
    };
    const Case cases[] = {
        {"the four alone",
         "<!DOCTYPE VersoinML>\r\n<versionInfo>\r\n"
         "<MajorVersion ORBEK=\"2\"/><MinorVersion ORBEK=\"15\"/>"
         "<RevisionNumber ORBEK=\"3\"/><BuildNumber ORBEK=\"4711\"/>\r\n</versionInfo>\r\n"},
        {"later children are not read",
         "<versionInfo><MajorVersion ORBEK=\"2\"/><MinorVersion ORBEK=\"15\"/>"
         "<RevisionNumber ORBEK=\"3\"/><BuildNumber ORBEK=\"4711\"/>"
         "<MajorVersion ORBEK=\"9\"/><Note/></versionInfo>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VersionInfo::fromXml(c.xml).toString().toStdString(), "2.15.3.4711") << c.name;
}

TEST(VersionInfoTest, MalformedDocumentGivesZeros)
{
    struct Case
    {
        const char *name;
        const char *xml;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not XML", "1.0.0.20"},
        {"truncated", "<versionInfo><MajorVersion ORBEK=\"1\"/><MinorVersion ORBEK=\"0\"/>"
                      "<RevisionNumber ORBEK=\"0\"/><BuildNumber ORBEK=\"20\"/>"},
        {"other root", "<version><MajorVersion ORBEK=\"1\"/><MinorVersion ORBEK=\"0\"/>"
                       "<RevisionNumber ORBEK=\"0\"/><BuildNumber ORBEK=\"20\"/></version>"},
        {"number missing", "<versionInfo><MajorVersion ORBEK=\"1\"/><MinorVersion ORBEK=\"0\"/>"
                           "<RevisionNumber ORBEK=\"0\"/></versionInfo>"},
        // Each of these holds all four numbers, just not as the first four
        // children in their order.
        {"another child first",
         "<versionInfo><Note/><MajorVersion ORBEK=\"1\"/><MinorVersion ORBEK=\"0\"/>"
         "<RevisionNumber ORBEK=\"0\"/><BuildNumber ORBEK=\"20\"/></versionInfo>"},
        {"out of order", "<versionInfo><BuildNumber ORBEK=\"20\"/><MajorVersion ORBEK=\"1\"/>"
                         "<MinorVersion ORBEK=\"0\"/><RevisionNumber ORBEK=\"0\"/></versionInfo>"},
        {"attribute missing",
         "<versionInfo><MajorVersion ORBEK=\"1\"/><MinorVersion ORBEK=\"0\"/>"
         "<RevisionNumber ORBEK=\"0\"/><BuildNumber VALUE=\"20\"/></versionInfo>"},
        {"not a number", "<versionInfo><MajorVersion ORBEK=\"one\"/><MinorVersion ORBEK=\"0\"/>"
                         "<RevisionNumber ORBEK=\"0\"/><BuildNumber ORBEK=\"20\"/></versionInfo>"},
        {"negative", "<versionInfo><MajorVersion ORBEK=\"1\"/><MinorVersion ORBEK=\"-1\"/>"
                     "<RevisionNumber ORBEK=\"0\"/><BuildNumber ORBEK=\"20\"/></versionInfo>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VersionInfo::fromXml(c.xml).toString().toStdString(), "0.0.0.0") << c.name;
}

TEST(VersionInfoTest, UnreadableFileGivesZeros)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(
        VersionInfo::fromFile(dir.path() + QStringLiteral("/missing.xml")).toString().toStdString(),
        "0.0.0.0");
}

} // namespace
