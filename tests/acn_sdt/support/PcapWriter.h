#pragma once

#include "acn/base/CIPAddr.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Writes UDP datagrams into a pcap file of raw IPv4 packets (link type
// 228), so a dissector can be pointed at exactly what was sent.
class PcapWriter
{
public:
    PcapWriter() = default;
    ~PcapWriter();
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;

    bool Open(const std::string &path);
    // IPv4 source and destination only; others are written as 0.0.0.0.
    bool Write(const CIPAddr &source, const CIPAddr &destination, const std::uint8_t *data,
               std::size_t size);
    void Close();

    std::size_t Frames() const { return m_frames; }

private:
    std::FILE *m_file = nullptr;
    std::size_t m_frames = 0;
};
