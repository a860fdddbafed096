#include "tests/acn_sdt/support/PcapWriter.h"

#include <vector>

namespace {

constexpr std::uint32_t kLinkTypeIPv4 = 228;

void Put32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    // The pcap headers are in the writer's byte order; the magic says which.
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&value);
    out.insert(out.end(), bytes, bytes + 4);
}

void Put16(std::vector<std::uint8_t> &out, std::uint16_t value)
{
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&value);
    out.insert(out.end(), bytes, bytes + 2);
}

void PutBE16(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void PutBE32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    PutBE16(out, value >> 16);
    PutBE16(out, value & 0xFFFF);
}

std::uint32_t Ipv4Of(const CIPAddr &address)
{
    return address.IsIPv4() ? address.GetIPv4() : 0;
}

} // namespace

PcapWriter::~PcapWriter()
{
    Close();
}

bool PcapWriter::Open(const std::string &path)
{
    Close();
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file)
        return false;
    std::vector<std::uint8_t> header;
    Put32(header, 0xa1b2c3d4);
    Put16(header, 2);
    Put16(header, 4);
    Put32(header, 0);
    Put32(header, 0);
    Put32(header, 65535);
    Put32(header, kLinkTypeIPv4);
    return std::fwrite(header.data(), 1, header.size(), m_file) == header.size();
}

bool PcapWriter::Write(const CIPAddr &source, const CIPAddr &destination,
                       const std::uint8_t *data, std::size_t size)
{
    if (!m_file || size > 65535 - 28)
        return false;
    std::vector<std::uint8_t> packet;
    const std::size_t total = 20 + 8 + size;
    // IPv4 header, checksum computed below.
    packet.push_back(0x45);
    packet.push_back(0);
    PutBE16(packet, static_cast<std::uint32_t>(total));
    PutBE16(packet, static_cast<std::uint32_t>(m_frames + 1));
    PutBE16(packet, 0x4000);
    packet.push_back(20);
    packet.push_back(17);
    PutBE16(packet, 0);
    PutBE32(packet, Ipv4Of(source));
    PutBE32(packet, Ipv4Of(destination));
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        sum += std::uint32_t(packet[i]) << 8 | packet[i + 1];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    packet[10] = static_cast<std::uint8_t>(~sum >> 8);
    packet[11] = static_cast<std::uint8_t>(~sum);
    // UDP header without a checksum (0: none, valid for IPv4).
    PutBE16(packet, source.GetPort());
    PutBE16(packet, destination.GetPort());
    PutBE16(packet, static_cast<std::uint32_t>(8 + size));
    PutBE16(packet, 0);
    packet.insert(packet.end(), data, data + size);

    std::vector<std::uint8_t> record;
    Put32(record, static_cast<std::uint32_t>(m_frames));
    Put32(record, 0);
    Put32(record, static_cast<std::uint32_t>(packet.size()));
    Put32(record, static_cast<std::uint32_t>(packet.size()));
    record.insert(record.end(), packet.begin(), packet.end());
    ++m_frames;
    return std::fwrite(record.data(), 1, record.size(), m_file) == record.size();
}

void PcapWriter::Close()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}
