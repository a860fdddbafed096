// tshark's own E1.17 dissector reads every datagram that the writers build:
// nothing it flags as malformed or warns about, and an SDT vector on every
// frame (an undecoded frame would pass the first check unseen).

#include "acn/sdt/CWinSDT.h"
#include "acn/sockets/IMulticastAlloc.h"
#include "acn/sockets/testing/FakeSocketServ.h"
#include "acn_base/RecordingLog.h"
#include "acn/discovery/testing/FakeDiscovery.h"
#include "tests/acn_sdt/support/GoldenRows.h"
#include "tests/acn_sdt/support/PcapSocketServ.h"
#include "tests/acn_sdt/support/PcapWriter.h"
#include "tests/acn_sdt/support/SdtNotifies.h"
#include "tests/acn_sdt/support/Tshark.h"
#include "tests/common/SkipOrFail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using tshark::Run;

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
    if (!tshark::Installed())
        VESK_SKIP_OR_FAIL("tshark not installed: ACN decode check skipped");
    tshark::TempPcap file("vesk-sdt");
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

    // And what the engine itself sends, through a recording socket server.
    FakeSocketServ fake({FakeSocketServ::MakeNetIntf("127.0.0.1", "255.0.0.0", "lo")});
    ASSERT_TRUE(fake.Startup(0));
    PcapSocketServ recording(fake, pcap);
    stacktest::RecordingLog log;
    std::unique_ptr<IWinMulticastAlloc> multicast(CreateMulticastAlloc());
    ASSERT_TRUE(multicast && multicast->Init(&log, &fake, 0, 0));
    stacktest::FakeDiscovery discovery;
    {
        CWinSDT sdt;
        RecordingSessionNotify sessions;
        QueueingProtocolNotify dmp(sdt);
        ASSERT_TRUE(sdt.Startup(&log, 0, multicast.get(), &discovery, &recording, nullptr, 0, 0, 0, -1, false));
        sdt.SetSessionNotify(&sessions, nullptr);
        sdt.SetProtocolNotify(1, &dmp);
        std::uint32_t local = 0;
        ASSERT_TRUE(sdt.CreateComponent(sdttest::CidFrom(0x40), 0, 1, nullptr, local));
        const std::uint32_t remote = discovery.AddRemote(sdttest::CidFrom(0x20));
        discovery.SetAddress(remote, 0, 1, sdttest::Ipv4(0, "127.0.0.2", 5568));
        sdt.SendGetSessions(remote, 0);
        sdt.Shutdown();
    }
    ASSERT_EQ(recording.Recorded(), 1u);
    names.push_back("engine's GET_SESSIONS");
    multicast->Shutdown();
    pcap.Close();
    ExpectCleanDecode(file.Path(), names);
}

} // namespace
