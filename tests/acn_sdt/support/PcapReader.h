#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads back what PcapWriter wrote (raw IPv4, link type 228, UDP only, in
// this machine's byte order), so a test can decode exactly the datagrams a
// stack sent, whether or not a dissector is installed.
class PcapReader
{
public:
    struct Datagram
    {
        std::uint32_t sourceIp = 0;
        std::uint16_t sourcePort = 0;
        std::uint32_t destinationIp = 0;
        std::uint16_t destinationPort = 0;
        std::vector<std::uint8_t> payload;
    };

    // Every datagram of the file in order; false, with the reason in error,
    // for a file PcapWriter did not write or one cut short.
    static bool ReadAll(const std::string &path, std::vector<Datagram> &datagrams, std::string &error);
};
