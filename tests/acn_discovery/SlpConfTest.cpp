#include "acn/discovery/CWinDiscovery.h"
#include "acn/discovery/SlpConfRewriter.h"
#include "platform/FileReplace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class SlpConfTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vesk-slpconf-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        path = folder + "/slp.conf";
        DiscoveryOptions options;
        options.slpConfFolder = folder;
        discovery = std::make_unique<CWinDiscovery>(options);
    }
    void TearDown() override
    {
        ::unlink(path.c_str());
        ::unlink((path + ".old").c_str());
        ::rmdir(folder.c_str());
    }

    std::string folder;
    std::string path;
    std::unique_ptr<CWinDiscovery> discovery;
};

TEST_F(SlpConfTest, ReplacesSettingLinesAndKeepsEverythingElseWhole)
{
    const std::string comment = "#" + std::string(149, 'c');
    const std::string original = comment + "\n" +
                                 "; net.slp.useScopes = commented\n"
                                 "net.slp.useScopes = OLD\n"
                                 "net.slp.isDA = false\r\n"
                                 "net.slp.interfaces=1.2.3.4";
    WriteFile(path, original);
    ASSERT_TRUE(discovery->UpdateSlpConf("ACN-DEFAULT", "10.0.0.1,192.168.1.5"));
    EXPECT_EQ(ReadFile(path), comment + "\n" +
                                  "; net.slp.useScopes = commented\n"
                                  "net.slp.useScopes = ACN-DEFAULT\n"
                                  "net.slp.isDA = false\r\n"
                                  "net.slp.interfaces = 10.0.0.1,192.168.1.5\n");
    EXPECT_EQ(ReadFile(path + ".old"), original);
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(SlpConfTest, AppendsSettingsThatHadNoLine)
{
    WriteFile(path, "net.slp.isDA = false\n");
    ASSERT_TRUE(discovery->UpdateSlpConf("ACN-DEFAULT", "10.0.0.1"));
    EXPECT_EQ(ReadFile(path), "net.slp.isDA = false\n"
                              "net.slp.useScopes = ACN-DEFAULT\n"
                              "net.slp.interfaces = 10.0.0.1\n");
    ASSERT_TRUE(discovery->UpdateSlpConf(nullptr, "10.0.0.2"));
    EXPECT_EQ(ReadFile(path), "net.slp.isDA = false\n"
                              "net.slp.useScopes = ACN-DEFAULT\n"
                              "net.slp.interfaces = 10.0.0.2\n")
        << "a setting not asked for stays";
}

TEST_F(SlpConfTest, RefusesBadValuesAndFailedWritesWithTheFileUnchanged)
{
    const std::string original = "net.slp.useScopes = KEEP\n";
    WriteFile(path, original);
    struct Case
    {
        const char *name;
        const char *scopes;
        const char *interfaces;
    };
    const Case cases[] = {
        {"line feed in scopes", "A\nnet.slp.isDA = true", nullptr},
        {"carriage return in scopes", "A\r", nullptr},
        {"empty scopes", "", nullptr},
        {"interface name", nullptr, "eth0"},
        {"trailing comma", nullptr, "10.0.0.1,"},
        {"line feed in interfaces", nullptr, "10.0.0.1\n"},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(discovery->UpdateSlpConf(c.scopes, c.interfaces)) << c.name;
        EXPECT_EQ(ReadFile(path), original) << c.name;
    }
    CWinDiscovery unset;
    EXPECT_FALSE(unset.UpdateSlpConf("ACN-DEFAULT", nullptr)) << "no folder configured";
    EXPECT_FALSE(platform::ReplaceFile(folder + "/missing/slp.conf", "x")) << "folder that does not exist";
    ::unlink(path.c_str());
    EXPECT_FALSE(discovery->UpdateSlpConf("ACN-DEFAULT", nullptr)) << "no slp.conf to rewrite";
    struct stat info{};
    EXPECT_NE(::stat(path.c_str(), &info), 0) << "a failed update creates nothing";
}

} // namespace
