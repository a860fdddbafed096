// tshark's own E1.17 dissector reads every datagram that the writers build:
// nothing it flags as malformed or warns about, and an SDT vector on every
// frame (an undecoded frame would pass the first check unseen).

#include "tests/acn_sdt/support/GoldenRows.h"
#include "tests/acn_sdt/support/PcapWriter.h"
#include "tests/common/SkipOrFail.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

bool HaveTshark()
{
    return std::system("command -v tshark >/dev/null 2>&1") == 0;
}

// Runs command and returns what it printed on stdout; sets ok to whether it
// exited 0.
std::string Run(const std::string &command, bool &ok)
{
    std::string output;
    ok = false;
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, got);
    ok = pclose(pipe) == 0;
    return output;
}

class TempFile
{
public:
    TempFile()
    {
        char pattern[] = "/tmp/vesk-sdt-XXXXXX.pcap";
        const int fd = mkstemps(pattern, 5);
        if (fd >= 0) {
            close(fd);
            m_path = pattern;
        }
    }
    ~TempFile()
    {
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};

// Checks every frame of the file; names holds the frames' names in order
// for the messages.
void ExpectCleanDecode(const std::string &path, const std::vector<std::string> &names)
{
    bool ok = false;
    const std::string flagged =
        Run("tshark -r " + path +
                " --enable-heuristic acn -Y '_ws.malformed || _ws.expert.severity >= \"warning\"'"
                " -T fields -e frame.number 2>/dev/null",
            ok);
    ASSERT_TRUE(ok) << "tshark failed: " << flagged;
    std::string flaggedNames;
    for (std::size_t pos = 0; pos < flagged.size();) {
        const std::size_t end = flagged.find('\n', pos);
        const int frame = std::atoi(flagged.substr(pos, end - pos).c_str());
        if (frame >= 1 && static_cast<std::size_t>(frame) <= names.size())
            flaggedNames += names[frame - 1] + " ";
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    EXPECT_TRUE(flagged.empty()) << "frames flagged: " << flagged << "(" << flaggedNames << ")";

    const std::string vectors =
        Run("tshark -r " + path + " --enable-heuristic acn -T fields -e acn.sdt_vector 2>/dev/null", ok);
    ASSERT_TRUE(ok) << "tshark failed: " << vectors;
    std::size_t line = 0;
    for (std::size_t pos = 0; pos < vectors.size() && line < names.size(); ++line) {
        const std::size_t end = vectors.find('\n', pos);
        const std::string value = vectors.substr(pos, end - pos);
        EXPECT_FALSE(value.empty()) << names[line] << " was not decoded as SDT";
        pos = end == std::string::npos ? vectors.size() : end + 1;
    }
    EXPECT_EQ(line, names.size()) << "tshark printed fewer frames than were written";
}

TEST(SdtTsharkDecodeTest, EveryBuiltDatagramDecodesCleanly)
{
    if (!HaveTshark())
        VESK_SKIP_OR_FAIL("tshark not installed: ACN decode check skipped");
    TempFile file;
    ASSERT_FALSE(file.Path().empty());
    PcapWriter pcap;
    ASSERT_TRUE(pcap.Open(file.Path()));
    const CIPAddr source = sdttest::Ipv4(-1, "127.0.0.1", 49152);
    const CIPAddr destination = sdttest::Ipv4(-1, "127.0.0.2", 5568);
    std::vector<std::string> names;
    for (const sdttest::GoldenRow &row : sdttest::GoldenRows()) {
        if (row.parseOnly)
            continue;
        const std::vector<std::uint8_t> bytes = sdttest::Build(row.value());
        ASSERT_FALSE(bytes.empty()) << row.name;
        ASSERT_TRUE(pcap.Write(source, destination, bytes.data(), bytes.size()));
        names.push_back(row.name);
    }
    pcap.Close();
    ExpectCleanDecode(file.Path(), names);
}

} // namespace
