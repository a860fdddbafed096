#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace netiftest {

// IPv4 address in host byte order from dotted text.
inline std::uint32_t ip(const char *dotted)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
    return ntohl(a.s_addr);
}

// A host-order IPv4 address as dotted text, or "null", for comparisons whose
// failure message shows both sides.
inline std::string dotted(const std::optional<std::uint32_t> &address)
{
    if (!address)
        return "null";
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", *address >> 24, (*address >> 16) & 0xff,
                  (*address >> 8) & 0xff, *address & 0xff);
    return text;
}

// A directory tree standing in for "/", removed when the test ends.
class FixtureTree
{
public:
    FixtureTree()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vesk-netif-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_root = pattern;
        else
            ADD_FAILURE() << "mkdtemp failed";
    }
    ~FixtureTree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    FixtureTree(const FixtureTree &) = delete;
    FixtureTree &operator=(const FixtureTree &) = delete;

    const std::string &root() const { return m_root; }
    std::string path(const std::string &relative) const { return m_root + "/" + relative; }

    // Writes root/relative, making its directories; modified is the file's
    // mtime in seconds since 1970 when given.
    void write(const std::string &relative, const std::string &content,
               std::optional<std::int64_t> modified = std::nullopt) const
    {
        const std::filesystem::path file = path(relative);
        std::filesystem::create_directories(file.parent_path());
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << content;
            ASSERT_TRUE(out.good()) << relative;
        }
        if (modified) {
            const timespec times[2] = {{static_cast<time_t>(*modified), 0},
                                       {static_cast<time_t>(*modified), 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << relative;
        }
    }

private:
    std::string m_root;
};

inline const std::string kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
    "                                                       \n";

// One /proc/net/route row as the kernel prints it: addresses as the native
// number holding network-order bytes, the line padded to 127 columns.
inline std::string routeRow(const std::string &ifname, const char *destination, const char *gateway,
                            unsigned flags, unsigned metric, const char *mask)
{
    char row[256];
    std::snprintf(row, sizeof row, "%s\t%08X\t%08X\t%04X\t0\t0\t%u\t%08X\t0\t0\t0", ifname.c_str(),
                  htonl(ip(destination)), htonl(ip(gateway)), flags, metric, htonl(ip(mask)));
    std::string line(row);
    line.resize(std::max<std::size_t>(line.size(), 127), ' ');
    return line + "\n";
}

// A default route (RTF_UP | RTF_GATEWAY) through ifname.
inline std::string defaultRoute(const std::string &ifname, const char *gateway, unsigned metric)
{
    return routeRow(ifname, "0.0.0.0", gateway, 0x3, metric, "0.0.0.0");
}

inline const char *kUuid = "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03";

} // namespace netiftest
