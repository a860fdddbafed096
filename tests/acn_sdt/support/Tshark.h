#pragma once

#include <string>

// Running tshark over pcap files the stack's tests write. No gtest, like
// the rest of this support library.
namespace tshark {

// Whether tshark is on PATH.
bool Installed();

// Runs command and returns what it printed on stdout; sets ok to whether it
// exited 0.
std::string Run(const std::string &command, bool &ok);

// A fresh empty /tmp/<prefix>-XXXXXX.pcap, removed again with this; Path()
// is empty when it could not be made.
class TempPcap
{
public:
    explicit TempPcap(const std::string &prefix);
    ~TempPcap();
    TempPcap(const TempPcap &) = delete;
    TempPcap &operator=(const TempPcap &) = delete;

    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace tshark
