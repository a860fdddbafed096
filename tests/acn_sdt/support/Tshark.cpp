#include "tests/acn_sdt/support/Tshark.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace tshark {

bool Installed()
{
    return std::system("command -v tshark >/dev/null 2>&1") == 0;
}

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

TempPcap::TempPcap(const std::string &prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX.pcap";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = mkstemps(path.data(), 5);
    if (fd >= 0) {
        close(fd);
        m_path = path.data();
    }
}

TempPcap::~TempPcap()
{
    if (!m_path.empty())
        unlink(m_path.c_str());
}

} // namespace tshark
